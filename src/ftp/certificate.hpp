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
    bool operator==(const CertificateInfo&) const = default;
};

CertificateInfo describe_certificate(X509* certificate);

// The SHA-256 of the certificate's SubjectPublicKeyInfo, "AB:CD:…": what a
// pin holds, since it stays the same when a certificate is renewed with
// the same key.
std::string key_fingerprint(X509* certificate);

// Keeps the certificate the server presented on one TLS connection, whether
// or not verification accepts it: OpenSSL forgets a refused one.
class PeerCertificate {
public:
    PeerCertificate() = default;
    PeerCertificate(const PeerCertificate&) = delete;
    PeerCertificate& operator=(const PeerCertificate&) = delete;
    ~PeerCertificate();

    // Keeps here the certificate `ssl`'s peer presents.
    void watch(SSL* ssl);
    X509* certificate() const { return certificate_; }

    // Called by the context's verification with the leaf `ssl` received;
    // nothing happens for a connection no PeerCertificate watches.
    static void remember(SSL* ssl, X509* leaf);

private:
    X509* certificate_ = nullptr;
};

}  // namespace vistamat::ftp
