#include "support/test_ca.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/ftp_server.hpp"

namespace vistamat::test {

namespace {

// Our own configuration, so the machine's openssl.cnf changes nothing, and
// one extension section per certificate.
constexpr const char* OPENSSL_CONFIG = R"(
[req]
distinguished_name = subject
prompt = no

[subject]
CN = unused

[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1

[wrong]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong.example

[ipv6]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = IP:::1

[untrusted]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost, IP:127.0.0.1
)";

const char* stem(TestCa::Name name) {
    switch (name) {
        case TestCa::Name::Localhost:
            return "localhost";
        case TestCa::Name::WrongName:
            return "wrong";
        case TestCa::Name::Ipv6Loopback:
            return "ipv6";
        case TestCa::Name::Untrusted:
            return "untrusted";
        case TestCa::Name::UntrustedNewKey:
            return "untrusted-new-key";
    }
    return "unknown";
}

void openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    const CommandResult result = run_command(arguments);
    if (result.exit_code != 0) {
        std::string command;
        for (const auto& argument : arguments) command += argument + " ";
        throw std::runtime_error("test CA: `" + command + "` failed:\n" + result.output);
    }
}

std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistamat-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test CA: mkdtemp failed");
    return pattern;
}

}  // namespace

const TestCa& TestCa::shared() {
    static const TestCa ca;
    return ca;
}

TestCa::TestCa() : folder_(make_folder()), ca_file_(folder_ / "ca.pem"), owner_pid_(::getpid()) {
    try {
        namespace fs = std::filesystem;
        const fs::path config = folder_ / "openssl.cnf";
        std::ofstream(config) << OPENSSL_CONFIG;
        const std::string days = "3650";

        openssl({"req", "-x509", "-config", config, "-extensions", "ca", "-newkey", "rsa:2048", "-noenc", "-keyout",
                 folder_ / "ca.key", "-out", ca_file_, "-days", days, "-subj", "/CN=Vistamat test CA"});
        int serial = 1;
        for (const auto& [name, subject] : {std::pair{Name::Localhost, "/CN=localhost"},
                                            std::pair{Name::WrongName, "/CN=wrong.example"},
                                            std::pair{Name::Ipv6Loopback, "/CN=::1"}}) {
            const fs::path request = folder_ / (std::string(stem(name)) + ".csr");
            openssl({"req", "-new", "-config", config, "-newkey", "rsa:2048", "-noenc", "-keyout", key_file(name),
                     "-out", request, "-subj", subject});
            openssl({"x509", "-req", "-in", request, "-CA", ca_file_, "-CAkey", folder_ / "ca.key", "-set_serial",
                     std::to_string(++serial), "-days", days, "-extfile", config, "-extensions", stem(name), "-out",
                     cert_file(name)});
        }
        for (const Name name : {Name::Untrusted, Name::UntrustedNewKey}) {
            openssl({"req", "-x509", "-config", config, "-extensions", "untrusted", "-newkey", "rsa:2048", "-noenc",
                     "-keyout", key_file(name), "-out", cert_file(name), "-days", days, "-subj", "/CN=localhost"});
        }

        // Readable by everyone, so a client run as another user (see
        // run_unprivileged) can still trust the CA; the keys stay private.
        const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
        fs::permissions(folder_, readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(ca_file_, readable);
        for (const Name name : {Name::Localhost, Name::WrongName, Name::Ipv6Loopback, Name::Untrusted,
                                Name::UntrustedNewKey}) {
            fs::permissions(cert_file(name), readable);
        }
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

TestCa::~TestCa() {
    if (::getpid() != owner_pid_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path TestCa::cert_file(Name name) const { return folder_ / (std::string(stem(name)) + ".pem"); }

std::filesystem::path TestCa::key_file(Name name) const { return folder_ / (std::string(stem(name)) + ".key"); }

void TestCa::trust_for_this_process() const { ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1); }

std::string sha256_fingerprint(const std::filesystem::path& certificate) {
    const auto printed =
        run_command({"openssl", "x509", "-in", certificate.string(), "-noout", "-fingerprint", "-sha256"});
    const auto equals = printed.output.find('=');
    if (printed.exit_code != 0 || equals == std::string::npos) {
        throw std::runtime_error("openssl x509 -fingerprint: " + printed.output);
    }
    std::string fingerprint = printed.output.substr(equals + 1);
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return fingerprint;
}

std::string key_sha256_fingerprint(const std::filesystem::path& certificate) {
    namespace fs = std::filesystem;
    const fs::path folder = make_folder();
    const fs::path key = folder / "key.pem";
    const fs::path der = folder / "key.der";
    openssl({"x509", "-in", certificate.string(), "-noout", "-pubkey", "-out", key.string()});
    openssl({"pkey", "-pubin", "-in", key.string(), "-outform", "DER", "-out", der.string()});
    const auto printed = run_command({"openssl", "dgst", "-sha256", "-c", der.string()});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    const auto equals = printed.output.find("= ");
    if (printed.exit_code != 0 || equals == std::string::npos) throw std::runtime_error("openssl dgst: " + printed.output);
    std::string fingerprint;
    for (char c : printed.output.substr(equals + 2)) {
        if (c == '\n' || c == '\r') break;
        fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return fingerprint;
}

}  // namespace vistamat::test
