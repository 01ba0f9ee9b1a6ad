#pragma once

// The element names of Config.xml beside the members they fill, in the
// order in which the file is written. The reader and the writer both walk
// these tables, so a member cannot be known to one and missing from the other.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"

namespace vistamat::config_fields {

template <class Record>
using Field = std::pair<std::string_view, std::string Record::*>;

inline constexpr std::array<Field<FtpProfile>, 10> PROFILE{{
    {"FtpNom", &FtpProfile::FtpNom},
    {"FtpActif", &FtpProfile::FtpActif},
    {"FtpSecure", &FtpProfile::FtpSecure},
    {"FtpAdress", &FtpProfile::FtpAdress},
    {"FtpUser", &FtpProfile::FtpUser},
    {"FtpPassw", &FtpProfile::FtpPassw},
    {"FtpDossier", &FtpProfile::FtpDossier},
    {"DossierLocal", &FtpProfile::DossierLocal},
    {"ImageLocale", &FtpProfile::ImageLocale},
    {"LastImage", &FtpProfile::LastImage},
}};

inline constexpr std::array<Field<GeneralConfig>, 9> GENERAL{{
    {"Transparence", &GeneralConfig::Transparence},
    {"AppHeight", &GeneralConfig::AppHeight},
    {"AppWidth", &GeneralConfig::AppWidth},
    {"Yserveur", &GeneralConfig::Yserveur},
    {"Ylogin", &GeneralConfig::Ylogin},
    {"Ypass", &GeneralConfig::Ypass},
    {"Ydossier", &GeneralConfig::Ydossier},
    {"Yidvideo", &GeneralConfig::Yidvideo},
    {"Ycheck", &GeneralConfig::Ycheck},
}};

inline constexpr std::array<std::string_view, PROFILE_COUNT> PROFILE_ELEMENTS{"FTP1", "FTP2", "FTP3",
                                                                              "FTP4"};
inline constexpr std::string_view GENERAL_ELEMENT = "General";

}  // namespace vistamat::config_fields
