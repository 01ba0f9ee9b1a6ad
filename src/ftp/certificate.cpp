/*
 * Turns an X.509 certificate into display strings and SHA-256 fingerprints, and holds on to the
 * leaf seen on a TLS connection. A field that OpenSSL cannot produce is left empty, so the others
 * are still filled in. To capture a leaf, watch has to run first: it stores the object's address
 * in the SSL's extra data, and remember, which receives only the SSL, finds the object again
 * through that slot.
 */
#include "ftp/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <array>
#include <asio/ip/address.hpp>
#include <cstdio>
#include <ctime>
#include <memory>

namespace vistamat::ftp {

namespace {

int witness_index() {
    // Reserved on first use, once per process, so watch and remember share one slot; C++ makes
    // this initialisation thread-safe.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string hex_pairs(const unsigned char* bytes, unsigned size) {
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        // Room for a colon, two digits and the terminator: bytes 0x0A, 0xFF give "0A", then ":FF".
        std::array<char, 4> pair{};
        std::snprintf(pair.data(), pair.size(), i == 0 ? "%02X" : ":%02X", bytes[i]);
        text += pair.data();
    }
    return text;
}

std::string one_line(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // Without ESC_MSB, bytes above 127 are not escaped, so accented letters stay readable UTF-8.
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char* data = nullptr;
    // The BIO still owns these bytes, so they are copied before it is freed on return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string utc_text(const ASN1_TIME* time) {
    std::tm moment{};
    // The null test matters: ASN1_TIME_to_tm reads a null time as the current time.
    if (time == nullptr || ASN1_TIME_to_tm(time, &moment) != 1) return {};
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &moment);
    return text.data();
}

// The length alone picks the family: 4 bytes for IPv4, 16 for IPv6. Another length gives empty
// text, which names_of skips.
std::string address_text(const ASN1_OCTET_STRING* address) {
    const auto* bytes = ASN1_STRING_get0_data(address);
    const int size = ASN1_STRING_length(address);
    if (size == 4) {
        asio::ip::address_v4::bytes_type v4{};
        std::copy(bytes, bytes + 4, v4.begin());
        return asio::ip::address_v4(v4).to_string();
    }
    if (size == 16) {
        asio::ip::address_v6::bytes_type v6{};
        std::copy(bytes, bytes + 16, v6.begin());
        return asio::ip::address_v6(v6).to_string();
    }
    return {};
}

std::vector<std::string> names_of(X509* certificate) {
    std::vector<std::string> names;
    // Null when the extension is absent or cannot be decoded. Otherwise the decoded list is owned
    // here and must be freed.
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (alternatives != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
            if (name->type == GEN_DNS) {
                const auto* text = ASN1_STRING_get0_data(name->d.dNSName);
                names.emplace_back(reinterpret_cast<const char*>(text),
                                   static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
            } else if (name->type == GEN_IPADD) {
                if (auto text = address_text(name->d.iPAddress); !text.empty()) names.push_back(std::move(text));
            }
        }
        GENERAL_NAMES_free(alternatives);
    }
    // Still empty when the extension holds only other kinds, such as e-mail addresses; the common
    // name then serves too.
    if (!names.empty()) return names;
    // Without alternative names, the common name is what older clients check.
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // Starting from -1 searches from the first entry, so only the first common name is used.
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, data);
        if (size >= 0) names.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
        OPENSSL_free(utf8);
    }
    return names;
}

}  // namespace

CertificateInfo describe_certificate(X509* certificate) {
    CertificateInfo info;
    if (certificate == nullptr) return info;
    info.subject = one_line(X509_get_subject_name(certificate));
    info.issuer = one_line(X509_get_issuer_name(certificate));
    info.not_before = utc_text(X509_get0_notBefore(certificate));
    info.not_after = utc_text(X509_get0_notAfter(certificate));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &size) == 1) {
        info.fingerprint = hex_pairs(digest.data(), size);
    }
    info.key_fingerprint = key_fingerprint(certificate);
    info.names = names_of(certificate);
    return info;
}

std::string key_fingerprint(X509* certificate) {
    // The whole DER SubjectPublicKeyInfo, algorithm included, as curl's
    // --pinnedpubkey and openssl pkey | dgst hash it; X509_pubkey_digest
    // hashes only the key's bits.
    const X509_PUBKEY* key = certificate == nullptr ? nullptr : X509_get_X509_PUBKEY(certificate);
    // Starting from null makes i2d_X509_PUBKEY allocate the buffer, which is freed once hashed.
    unsigned char* der = nullptr;
    const int length = key == nullptr ? -1 : i2d_X509_PUBKEY(key, &der);
    if (length <= 0) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return hashed ? hex_pairs(digest.data(), size) : std::string();
}

PeerCertificate::~PeerCertificate() {
    if (certificate_ != nullptr) X509_free(certificate_);
}

// Only the raw address is stored, so this object must outlive any handshake on `ssl` that may call
// remember.
void PeerCertificate::watch(SSL* ssl) { SSL_set_ex_data(ssl, witness_index(), this); }

void PeerCertificate::remember(SSL* ssl, X509* leaf) {
    auto* self = ssl == nullptr ? nullptr : static_cast<PeerCertificate*>(SSL_get_ex_data(ssl, witness_index()));
    // The first leaf is kept; later calls for the same connection change nothing.
    if (self == nullptr || leaf == nullptr || self->certificate_ != nullptr) return;
    // The extra reference lets the certificate outlive the SSL; the destructor gives it back.
    if (X509_up_ref(leaf) == 1) self->certificate_ = leaf;
}

}  // namespace vistamat::ftp
