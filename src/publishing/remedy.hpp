#pragma once

// What the operator can do about a failure, in their words: one line per
// cause, so that the log and the connection test say the same. Empty where
// the cause alone says nothing useful about a fix.

#include <string>
#include <string_view>

#include "ftp/failure.hpp"

namespace vistamat {

constexpr std::string_view remedy(ftp::Cause cause) {
    switch (cause) {
        case ftp::Cause::NameNotFound: return "vérifiez le nom du serveur dans « Hôte »";
        case ftp::Cause::ConnectionRefused:
            return "vérifiez le port dans « Hôte » (21 s'il n'est pas écrit) et que le serveur est en marche";
        case ftp::Cause::Unreachable: return "vérifiez que ce PC est relié au réseau";
        case ftp::Cause::NoAnswer: return "le serveur ne répond pas : réessayez plus tard, ou vérifiez « Hôte »";
        case ftp::Cause::ConnectionLost:
            return "le serveur a coupé la connexion : réessayez ; s'il recommence, voyez son hébergeur";
        case ftp::Cause::Unexpected: return "vérifiez que « Hôte » désigne bien un serveur FTP (et son port)";
        case ftp::Cause::TlsRefused: return "ce serveur ne parle pas FTPS : décochez « Secure »";
        case ftp::Cause::CertificateUntrusted:
            return "si c'est bien votre serveur, approuvez sa clé (bouton sous le test)";
        case ftp::Cause::CertificateWrongName: return "écrivez dans « Hôte » un nom que porte le certificat";
        case ftp::Cause::CertificateChanged:
            return "demandez à l'hébergeur si sa clé a changé avant d'approuver la nouvelle";
        case ftp::Cause::TlsFailed: return "essayez sans « Secure », ou voyez l'hébergeur";
        case ftp::Cause::LoginRefused: return "vérifiez « User » et « Pass »";
        case ftp::Cause::DataPortUnreachable:
            return "un pare-feu bloque les connexions de données : voyez celui de ce PC ou l'hébergeur";
        case ftp::Cause::UploadRefused:
            return "vérifiez que le compte peut écrire dans « Distant » et qu'il reste de la place";
        case ftp::Cause::Refused:
        case ftp::Cause::Cancelled:
        case ftp::Cause::BadArgument: break;
    }
    return {};
}

// The failure's message, then what to do about it after " — ".
inline std::string with_remedy(const ftp::Failure& failure) {
    const std::string_view fix = remedy(failure.cause);
    return fix.empty() ? failure.message : failure.message + " — " + std::string(fix);
}

}  // namespace vistamat
