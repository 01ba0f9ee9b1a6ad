#pragma once

// A throw-away certificate authority and the server certificates the FTPS
// tests present, made with the openssl command line in a temporary folder.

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

    // Made on first use and kept until the process ends: RSA keys take a
    // while to generate and every test can share them.
    static const TestCa& shared();

    // Throws std::runtime_error when openssl fails.
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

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
    // A forked child that calls exit() must not remove the parent's files.
    long owner_pid_;
};

// "AB:CD:…", the SHA-256 fingerprint of a PEM certificate as the openssl
// command line prints it.
std::string sha256_fingerprint(const std::filesystem::path& certificate);

// The same form for the SHA-256 of the certificate's public key (its DER
// SubjectPublicKeyInfo), as openssl pkey and dgst compute it.
std::string key_sha256_fingerprint(const std::filesystem::path& certificate);

}  // namespace vistamat::test
