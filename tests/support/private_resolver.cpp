/*
 * Lets a test decide what the system's resolver reads, by running its work in a forked child with
 * two files mounted over the machine's. The parent writes the files, entering the namespace is the
 * child's setup step, and the way the child ended is turned into an answer or a failure. The
 * lookup at the end is an ordinary getaddrinfo call, which sees the replaced files when it is made
 * inside such work.
 */
#include "support/private_resolver.hpp"

#ifndef _WIN32
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

#include "support/forked.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace vistamat::test {

#ifdef _WIN32

Result<std::string, ResolverFailure> run_with_resolver_files(const ResolverFiles&, const std::function<std::string()>&) {
    return ResolverFailure{"no private resolver files: they need a mount namespace, which only Linux has", true};
}

#else

namespace {

// In the child: its own view of the file system, with the files in place.
std::string enter_private_namespace(const std::string& hosts, const std::string& gai_conf) {
    // Must come before the mounts: they would otherwise cover the files for every process in the
    // machine's namespace.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Without this a bind mount could travel back to the machine's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
    }
    // A bind mount needs an existing target, so a machine without /etc/gai.conf stops here with
    // mount's error. Mounts already made go away with the child's namespace.
    for (const auto& [file, target] : {std::pair{&hosts, "/etc/hosts"}, std::pair{&gai_conf, "/etc/gai.conf"}}) {
        if (::mount(file->c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
            return std::string("bind mount over ") + target + ": " + std::strerror(errno);
        }
    }
    // Empty means ready; the other returns name the step that failed.
    return {};
}

}  // namespace

Result<std::string, ResolverFailure> run_with_resolver_files(const ResolverFiles& files,
                                                             const std::function<std::string()>& work) {
    // Written before the fork: the child only mounts them.
    TempDir folder;
    const std::string hosts = (folder / "hosts").string();
    const std::string gai_conf = (folder / "gai.conf").string();
    write_file(hosts, files.hosts);
    write_file(gai_conf, files.gai_conf);

    // `folder` lives until this function returns, so both files are still there when the child
    // mounts them.
    const Forked forked = run_forked([&] { return enter_private_namespace(hosts, gai_conf); }, work);
    switch (forked.ending) {
        case Forked::Ending::Done:
            return forked.answer;
        case Forked::Ending::SetupFailed:
            return ResolverFailure{"no private resolver files: " + forked.answer, true};
        case Forked::Ending::Failed:
            break;
    }
    // The setup had worked by now, so this failure is not marked unavailable and the test should
    // not be skipped for it.
    return ResolverFailure{
        "child with private resolver files failed, status " + std::to_string(forked.status) + ": " + forked.answer,
        false};
}

#endif

std::string resolved_addresses(const std::string& name) {
    sockets::start();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With one socket type each address comes once; left open, getaddrinfo may list it again for
    // datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The error's text takes the place of the addresses, so a failed comparison in a test shows
    // the reason.
    if (const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0) return ::gai_strerror(error);
    std::string addresses;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = at->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr);
        ::inet_ntop(at->ai_family, raw, text, sizeof text);
        if (!addresses.empty()) addresses += ' ';
        addresses += text;
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace vistamat::test
