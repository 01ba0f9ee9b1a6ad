/*
 * Turns replies, socket errors and TLS verdicts into Failures: a Cause the program can branch on
 * and a French sentence for the operator. Server text reaches a message through quote or clean,
 * which repair its encoding, blank control characters and cut its length; socket errors go through
 * describe. A refused handshake takes the longest path, since OpenSSL's verdict and the expected
 * peer together decide the cause. without_secret works on a finished Failure, so it has to run
 * after the message is built.
 */
#include "ftp/outcomes.hpp"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include "util/utf8.hpp"

namespace vistamat::ftp::outcomes {

namespace {

// A refused certificate's names, enough of them to recognise it.
constexpr std::size_t NAMES_SHOWN = 5;

// Words a verification code for the end of "certificat non reconnu, ". Several codes share one
// text because they all mean that no known authority could be reached from the certificate. A code
// without a case here gets OpenSSL's own wording, which is not French. A name mismatch is handled
// by handshake_failure before it gets here.
std::string why_untrusted(long code, const CertificateInfo& info) {
    switch (code) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return "auto-signé";
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "autorité inconnue";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "expiré depuis le " + info.not_after;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "valable seulement à partir du " + info.not_before;
        default:
            return X509_verify_cert_error_string(code);
    }
}

std::string names_list(const std::vector<std::string>& names) {
    if (names.empty()) return "aucun nom";
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < NAMES_SHOWN; ++i) {
        if (i > 0) text += ", ";
        text += clean(names[i], 80);
    }
    // Seven names show as the first five followed by ", …"; exactly five show without the mark.
    if (names.size() > NAMES_SHOWN) text += ", …";
    return text;
}

}  // namespace

// `limit` counts characters, not bytes, and a multibyte character is copied whole or left out. The
// limit is tested only once a further character has been decoded, so with a limit of 4 "abcd"
// comes back unchanged and "abcde" becomes "abcd…".
std::string clean(std::string_view text, std::size_t limit) {
    const std::string valid = utf8::replace_invalid(text);
    std::string out;
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        const auto c = utf8::decode(valid, pos);
        if (!c) break;  // cannot happen after replace_invalid
        if (characters == limit) {
            out += "…";
            break;
        }
        ++characters;
        // C0 controls, DEL and the C1 range each become one space, so server text cannot break the
        // message's line or send terminal control codes; a CR LF pair leaves two spaces.
        if (*c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c < 0xA0)) {
            out += ' ';
        } else {
            out.append(valid, start, pos - start);
        }
    }
    return out;
}

std::string quote(const Reply& reply) {
    // A reply without text still leaves something between the parentheses: its number.
    if (!reply.text.empty()) return clean(reply.text);
    return std::to_string(reply.code);
}

std::string describe(const asio::error_code& error) {
    if (error == asio::error::connection_refused) return "connexion refusée";
    if (error == asio::error::eof) return "fermée par le serveur";
    if (error == asio::error::connection_reset) return "coupée par le serveur";
    if (error == asio::error::connection_aborted || error == asio::error::broken_pipe) return "coupée";
    if (error == asio::error::host_unreachable) return "hôte injoignable";
    if (error == asio::error::network_unreachable || error == asio::error::network_down) return "réseau injoignable";
    if (error == asio::error::timed_out) return "délai dépassé";
    // The TCP connection ended without TLS close_notify, which Asio reports apart from a plain
    // eof.
    if (error == asio::ssl::error::stream_truncated) return "fermée par le serveur sans fin TLS";
    return clean(error.message());
}

// `verb` names the step that failed and picks the cause; GREETING stands for the welcome reply,
// which answers no command. A verb not tested here falls through to Cause::Refused with its name
// in the message.
Failure refused(std::string_view verb, const Reply& reply) {
    if (verb == STOR) return failure(Cause::UploadRefused, "envoi refusé (" + quote(reply) + ")");
    if (verb == USER || verb == PASS) {
        return failure(Cause::LoginRefused, "identifiant ou mot de passe refusé (" + quote(reply) + ")");
    }
    if (verb == AUTH) return failure(Cause::TlsRefused, "le serveur refuse TLS (" + quote(reply) + ")");
    if (verb == GREETING) return failure(Cause::Unexpected, "accueil inattendu du serveur (" + quote(reply) + ")");
    if (verb == PASV) return failure(Cause::Refused, "mode passif refusé (" + quote(reply) + ")");
    if (verb == EPSV) return failure(Cause::Refused, "mode passif étendu (EPSV) refusé (" + quote(reply) + ")");
    return failure(Cause::Refused, "commande " + std::string(verb) + " refusée (" + quote(reply) + ")");
}

Failure lost(const asio::error_code& error) {
    return failure(Cause::ConnectionLost, "connexion perdue (" + describe(error) + ")");
}

Failure cancelled(std::string_view what) {
    return failure(Cause::Cancelled, "abandonné pendant " + std::string(what));
}

namespace {

// Letters, digits and any byte of a multibyte UTF-8 character carry a word
// on; whatever else stands next to the secret ends it.
bool word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte >= 0x80;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" is one character
// although it takes two bytes.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Masks the secret where it stands as a word of its own. An empty secret has zero characters and
// returns at the length test, so the search below never runs with an empty pattern, which would
// match everywhere.
Failure without_secret(Failure failure, std::string_view secret) {
    // A short password turns up inside ordinary words ("p" in "mot de
    // passe") far more often than a server echoes it, and masking those
    // would garble the very message that explains the refusal; the echo
    // of a short password is the lesser evil.
    if (characters(secret) < 4) return failure;
    std::string& text = failure.message;
    for (auto at = text.find(secret); at != std::string::npos;) {
        const std::size_t end = at + secret.size();
        // Both neighbours must be a text edge or a non-word byte. With the secret "pass", "(pass)"
        // becomes "(***)", while "passe" stays as it is because the "e" carries the word on.
        const bool alone = (at == 0 || !word_byte(text[at - 1])) && (end == text.size() || !word_byte(text[end]));
        if (alone) {
            text.replace(at, secret.size(), "***");
            // Resumes after the three asterisks, so the mask itself is not searched again.
            at = text.find(secret, at + 3);
        } else {
            // Moves on by one byte only, so a match overlapping the rejected one is still tested.
            at = text.find(secret, at + 1);
        }
    }
    return failure;
}

Failure connect_failure(std::string_view where, const asio::error_code& error) {
    if (error == asio::error::connection_refused) {
        return failure(Cause::ConnectionRefused, "connexion refusée par " + std::string(where));
    }
    return failure(Cause::Unreachable, "serveur " + std::string(where) + " injoignable (" + describe(error) + ")");
}

Failure handshake_failure(SSL* ssl, const PeerCertificate& peer, const TlsPeer& expected,
                          const asio::error_code& error) {
    const long verdict = SSL_get_verify_result(ssl);
    // OpenSSL also reports X509_V_OK when the peer presented no certificate, so this verdict does
    // not prove one was accepted. Either way there is no certificate to blame, and the socket or
    // protocol error explains the failure.
    if (verdict == X509_V_OK || peer.certificate() == nullptr) {
        return failure(Cause::TlsFailed, "échec de la négociation TLS (" + describe(error) + ")");
    }
    CertificateInfo info = describe_certificate(peer.certificate());
    const std::string fingerprint = " (SHA-256 " + info.fingerprint + ")";
    const std::string_view server_name = expected.name;
    Failure refused_certificate{Cause::CertificateUntrusted, {}, {}};
    // The pin is looked at before the verdict's code: with a pinned key the operator needs to
    // compare two key fingerprints, whatever code the verification left. Without one, the code
    // separates a wrong name from an untrusted certificate, the cause set above.
    if (!expected.pinned_key.empty()) {
        refused_certificate.cause = Cause::CertificateChanged;
        refused_certificate.message = "certificat changé depuis qu'il a été approuvé : clé SHA-256 " +
                                      info.key_fingerprint + " au lieu de " + expected.pinned_key;
    } else if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        refused_certificate.cause = Cause::CertificateWrongName;
        refused_certificate.message = "certificat établi pour un autre nom que " + clean(server_name, 80) + " : " +
                                      names_list(info.names) + fingerprint;
    } else {
        refused_certificate.message = "certificat non reconnu, " + why_untrusted(verdict, info) + fingerprint;
    }
    // Moved last, because the branches above still read the names, dates and fingerprints from
    // `info`.
    refused_certificate.certificate = std::move(info);
    return refused_certificate;
}

}  // namespace vistamat::ftp::outcomes
