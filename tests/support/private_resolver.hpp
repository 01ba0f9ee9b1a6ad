#pragma once

// What the system's resolver reads, changed for one child process only:
// for tests that need a name with addresses of both families, in an order
// of their choosing, while the machine's /etc/hosts stays as it is.

#include <functional>
#include <string>

#include "util/result.hpp"

namespace vistamat::test {

struct ResolverFiles {
    std::string hosts;     // in place of /etc/hosts
    std::string gai_conf;  // in place of /etc/gai.conf, which orders the answers (RFC 6724)
};

struct ResolverFailure {
    std::string message;
    // The namespace could not be made (that needs root, and a kernel or
    // emulator that has mount namespaces) or the machine has no
    // /etc/gai.conf to cover: the test cannot run here, which is no failure
    // of the code under test.
    bool unavailable = false;
};

// Runs `work` in a child process with a mount namespace of its own, in which
// these files are bind-mounted over the machine's, and gives back what it
// returned. On Windows always an unavailable failure.
Result<std::string, ResolverFailure> run_with_resolver_files(const ResolverFiles& files,
                                                             const std::function<std::string()>& work);

// getaddrinfo's answers for `name`, as "::1 127.0.0.1", in its order.
std::string resolved_addresses(const std::string& name);

}  // namespace vistamat::test
