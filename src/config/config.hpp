#pragma once

// The whole configuration of the program, held as the texts found in
// Config.xml: nothing here is parsed into numbers or validated.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/slot.hpp"
#include "util/result.hpp"

namespace vistamat {

// One publishing slot. Member names are the element names of Config.xml.
struct FtpProfile {
    std::string FtpNom;        // profile name, also the archive folder's name
    std::string FtpActif;      // yes/no: see config_flag
    std::string FtpSecure;     // yes/no: explicit TLS on the control connection
    std::string FtpAdress;     // host or host:port
    std::string FtpUser;
    std::string FtpPassw;      // always the plain password in memory
    std::string FtpDossier;    // folder on the server; empty for none
    std::string DossierLocal;  // folder scanned for received pictures
    std::string ImageLocale;   // carried and written back only
    std::string LastImage;     // carried and written back only

    // Not an element of its own: the stored FtpPassw text when it could not
    // be opened (key missing, refused or another one). FtpPassw is then
    // empty, and while it stays so a save writes this text back unchanged,
    // so that the password is there again once the key is. Typing in the
    // field clears it.
    std::string unreadable_password;

    // The password cannot be used: it is stored, but could not be opened
    // and nothing was typed in its place.
    bool password_unreadable() const { return FtpPassw.empty() && !unreadable_password.empty(); }

    bool operator==(const FtpProfile&) const = default;
};

// Kept only so that a save preserves what the file held.
struct GeneralConfig {
    std::string Transparence;
    std::string AppHeight;
    std::string AppWidth;
    std::string Yserveur;
    std::string Ylogin;
    std::string Ypass;
    std::string Ydossier;
    std::string Yidvideo;
    std::string Ycheck;

    bool operator==(const GeneralConfig&) const = default;
};

struct Config {
    FtpProfile FTP1;
    FtpProfile FTP2;
    FtpProfile FTP3;
    FtpProfile FTP4;
    GeneralConfig General;

    bool operator==(const Config&) const = default;

    FtpProfile& profile(Slot slot);
    const FtpProfile& profile(Slot slot) const;
};

// True exactly when the text, trimmed of Unicode white space, is "true" in any
// ASCII letter case.
bool config_flag(std::string_view text);

// The settings file's name inside a station folder.
inline constexpr std::string_view CONFIG_FILE_NAME = "Config.xml";

// Reads Config.xml from `folder`. Never fails: a missing, unreadable or
// malformed file gives the all-empty Config, silently; so does anything but
// a regular file, or one over CONFIG_SIZE_LIMIT, which is never waited on.
inline constexpr std::size_t CONFIG_SIZE_LIMIT = std::size_t{100} * 1024 * 1024;
Config load_config(const std::filesystem::path& folder);

// Why the passwords that could not be opened at load stay shut: what is
// wrong with the user's key, or that it is not the one they were
// protected with.
std::string password_key_trouble();

// The document that a save writes, with passwords in protected form. Fails
// only when a password is to be protected and the key cannot be had; with
// no password typed, no key (nor account entry) is looked up.
Result<std::string> config_to_xml(const Config& config);

// Replaces Config.xml in `folder` with config_to_xml's document, so that the
// old file stays whole until the new one is complete on disk; once it is,
// the temporary files earlier saves left behind (killed half-way) are
// removed. The error is the text shown after "[ERREUR] Échec sauvegarde : ".
// Blocks on the disk.
Result<void> write_config(const std::filesystem::path& folder, const Config& config);

}  // namespace vistamat
