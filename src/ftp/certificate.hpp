#pragma once

// What a server's certificate says about itself, read once during the
// handshake so that a refused certificate can be shown to the operator.

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace vistamat::ftp {

struct CertificateInfo {
    std::string subject;  // one line, as "CN=ftp.example.org,O=Example"
    std::string issuer;
    std::string not_before;  // "2026-12-16 14:03:07 UTC"
    std::string not_after;
    std::string fingerprint;      // SHA-256 of the whole certificate, "AB:CD:…"
    std::string key_fingerprint;  // SHA-256 of its public key (SubjectPublicKeyInfo)
    std::vector<std::string> names;  // subjectAltName's DNS names and addresses, else the CN
};

CertificateInfo describe_certificate(X509* certificate);

// Keeps the certificate the server presented on one TLS connection, whether
// or not verification accepts it: OpenSSL forgets a refused one.
class PeerCertificate {
public:
    PeerCertificate() = default;
    PeerCertificate(const PeerCertificate&) = delete;
    PeerCertificate& operator=(const PeerCertificate&) = delete;
    ~PeerCertificate();

    // Verifies `ssl`'s peer as before, and keeps its certificate here.
    void watch(SSL* ssl);
    X509* certificate() const { return certificate_; }

private:
    static int on_verify(int preverified, X509_STORE_CTX* context);

    X509* certificate_ = nullptr;
};

}  // namespace vistamat::ftp
