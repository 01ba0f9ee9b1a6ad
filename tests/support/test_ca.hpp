#pragma once

// The throw-away certificate authority and the server certificates the FTPS
// tests present. tests/support/make_test_ca.sh makes them once per build
// folder, as a build step; the tests only read them.

#include <filesystem>
#include <string>

namespace vistamat::test {

class TestCa {
public:
    enum class Name {
        Localhost,  // signed by the CA, valid for localhost and 127.0.0.1
        WrongName,  // signed by the CA, valid for wrong.example only
        Ipv6Loopback,  // signed by the CA, valid for the IP address ::1 only
        Untrusted,  // valid for localhost and 127.0.0.1, signed by itself
        // As Untrusted, with a key of its own: that server's certificate
        // once it has been replaced.
        UntrustedNewKey,
    };

    // The CA the build made in its own folder (the vistamat_test_ca
    // target). RSA keys take a while to generate, so every test process of
    // the build shares the same ones rather than making its own.
    static const TestCa& shared();

    // A CA that make_test_ca.sh made in `folder`, for a test that needs one
    // of its own. Nothing is generated here and nothing removed later.
    // Throws std::runtime_error when the folder holds no complete CA.
    explicit TestCa(std::filesystem::path folder);

    // Paths as this process opens them (under wine, on drive Z:); a
    // server or command gets them through host_path().
    const std::filesystem::path& ca_file() const { return ca_file_; }
    std::filesystem::path cert_file(Name name) const;
    std::filesystem::path key_file(Name name) const;

    // Points SSL_CERT_FILE at the CA, which is where OpenSSL's default
    // verify paths look, so the client under test trusts it with no option
    // of its own. Call it before starting threads that may read the
    // environment.
    void trust_for_this_process() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
};

// "AB:CD:…", the SHA-256 fingerprint of a PEM certificate as the openssl
// command line prints it.
std::string sha256_fingerprint(const std::filesystem::path& certificate);

// The same form for the SHA-256 of the certificate's public key (its DER
// SubjectPublicKeyInfo), as openssl pkey and dgst compute it.
std::string key_sha256_fingerprint(const std::filesystem::path& certificate);

}  // namespace vistamat::test
