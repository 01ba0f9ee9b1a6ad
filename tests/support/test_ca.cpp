/*
 * Hands out the certificates and keys of a test CA that already lies on disk, and works out
 * fingerprints by running the openssl command. Nothing is generated for the CA here; its folder is
 * checked once, when the shared object is first made. Paths are kept in the form this process
 * opens and pass through host_path only on their way into openssl's arguments.
 */
#include "support/test_ca.hpp"

#include <stdlib.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/host_path.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"

namespace vistamat::test {

namespace {

// The base name shared by a certificate and its key: Localhost stands for localhost.pem and
// localhost.key. The names must match the files in the CA's folder.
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
    // The switch has no default, so a compiler that checks enum switches can point out a missing
    // name.
    return "unknown";
}

// For commands whose result goes to a file: what they print is used only in the error. Callers
// pass the arguments from the subcommand on.
void openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    const CommandResult result = run_command(arguments);
    if (result.exit_code != 0) {
        std::string command;
        for (const auto& argument : arguments) command += argument + " ";
        throw std::runtime_error("`" + command + "` failed:\n" + result.output);
    }
}

}  // namespace

const TestCa& TestCa::shared() {
    // The build gives the folder as Linux sees it; a Windows test process
    // opens it through wine's drive for the Linux file system.
    static const TestCa ca{local_path(VISTAMAT_TEST_CA_DIR)};
    // If the constructor throws, the static stays unmade and the next call tries again.
    return ca;
}

// ca_file_ is built from the member folder_, the parameter being moved from by then, so folder_
// must be declared first in the class.
TestCa::TestCa(std::filesystem::path folder) : folder_(std::move(folder)), ca_file_(folder_ / "ca.pem") {
    // The script writes this last, and only into a folder it then renames
    // into place, so its presence means every file is there.
    if (!std::filesystem::exists(folder_ / "made.stamp")) {
        throw std::runtime_error("test CA: " + path_text(folder_) +
                                 " holds no complete CA; build the vistamat_test_ca target, which runs "
                                 "tests/support/make_test_ca.sh");
    }
}

std::filesystem::path TestCa::cert_file(Name name) const { return folder_ / (std::string(stem(name)) + ".pem"); }

std::filesystem::path TestCa::key_file(Name name) const { return folder_ / (std::string(stem(name)) + ".key"); }

// OpenSSL looks at the variable when a context loads its default trust store, so this has to come
// before that. It replaces any earlier value and is not undone.
void TestCa::trust_for_this_process() const {
#ifdef _WIN32
    // OpenSSL reads it with getenv and opens it as UTF-8.
    ::_putenv_s("SSL_CERT_FILE", path_text(ca_file_).c_str());
#else
    ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
#endif
}

// openssl prints a label, '=' and the digest, as in "sha256 Fingerprint=AB:CD:..."; what follows
// the '=' is returned without its line end.
std::string sha256_fingerprint(const std::filesystem::path& certificate) {
    const auto printed =
        run_command({"openssl", "x509", "-in", host_path(certificate), "-noout", "-fingerprint", "-sha256"});
    const auto equals = printed.output.find('=');
    if (printed.exit_code != 0 || equals == std::string::npos) {
        throw std::runtime_error("openssl x509 -fingerprint: " + printed.output);
    }
    std::string fingerprint = printed.output.substr(equals + 1);
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
    return fingerprint;
}

// Hashes the public key in its DER form rather than the certificate, so a certificate renewed with
// the same key keeps its fingerprint.
std::string key_sha256_fingerprint(const std::filesystem::path& certificate) {
    const TempDir folder;
    const std::string key = host_path(folder / "key.pem");
    const std::string der = host_path(folder / "key.der");
    // The key comes out as PEM text and is converted to DER by the next command, since the digest
    // is taken over the binary form.
    openssl({"x509", "-in", host_path(certificate), "-noout", "-pubkey", "-out", key});
    openssl({"pkey", "-pubin", "-in", key, "-outform", "DER", "-out", der});
    const auto printed = run_command({"openssl", "dgst", "-sha256", "-c", der});
    // The line reads like "SHA256(/tmp/x/key.der)= ab:cd:..."; skipping both characters lands on
    // the first digit.
    const auto equals = printed.output.find("= ");
    if (printed.exit_code != 0 || equals == std::string::npos) throw std::runtime_error("openssl dgst: " + printed.output);
    std::string fingerprint;
    for (char c : printed.output.substr(equals + 2)) {
        if (c == '\n' || c == '\r') break;
        // dgst prints lower case and x509 upper case; this gives both fingerprint functions the
        // same form.
        fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return fingerprint;
}

}  // namespace vistamat::test
