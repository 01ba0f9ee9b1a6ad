/*
 * Checks how a Config becomes XML text and how that text reads back, without writing Config.xml
 * itself. Apart from one test that starts from hand-typed XML, the tests build a Config, pass it
 * through the fixture's document() and then compare the text, or feed it to config_from_xml and
 * compare the result. The same vault serves both ways, since a protected password opens with the
 * key that sealed it. Its key file appears once there is a password to protect, so an empty Config
 * leaves none behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

// Compared byte for byte. It has 62 lines: the declaration, two for Config, four FTP blocks of 12
// and General with 11, so 1 + 2 + 48 + 11. Nothing follows the last tag, which leaves 61 line
// breaks.
constexpr std::string_view EMPTY_DOCUMENT = R"(<?xml version="1.0" encoding="utf-8"?>
<Config>
  <FTP1>
    <FtpNom></FtpNom>
    <FtpActif></FtpActif>
    <FtpSecure></FtpSecure>
    <FtpAdress></FtpAdress>
    <FtpUser></FtpUser>
    <FtpPassw></FtpPassw>
    <FtpDossier></FtpDossier>
    <DossierLocal></DossierLocal>
    <ImageLocale></ImageLocale>
    <LastImage></LastImage>
  </FTP1>
  <FTP2>
    <FtpNom></FtpNom>
    <FtpActif></FtpActif>
    <FtpSecure></FtpSecure>
    <FtpAdress></FtpAdress>
    <FtpUser></FtpUser>
    <FtpPassw></FtpPassw>
    <FtpDossier></FtpDossier>
    <DossierLocal></DossierLocal>
    <ImageLocale></ImageLocale>
    <LastImage></LastImage>
  </FTP2>
  <FTP3>
    <FtpNom></FtpNom>
    <FtpActif></FtpActif>
    <FtpSecure></FtpSecure>
    <FtpAdress></FtpAdress>
    <FtpUser></FtpUser>
    <FtpPassw></FtpPassw>
    <FtpDossier></FtpDossier>
    <DossierLocal></DossierLocal>
    <ImageLocale></ImageLocale>
    <LastImage></LastImage>
  </FTP3>
  <FTP4>
    <FtpNom></FtpNom>
    <FtpActif></FtpActif>
    <FtpSecure></FtpSecure>
    <FtpAdress></FtpAdress>
    <FtpUser></FtpUser>
    <FtpPassw></FtpPassw>
    <FtpDossier></FtpDossier>
    <DossierLocal></DossierLocal>
    <ImageLocale></ImageLocale>
    <LastImage></LastImage>
  </FTP4>
  <General>
    <Transparence></Transparence>
    <AppHeight></AppHeight>
    <AppWidth></AppWidth>
    <Yserveur></Yserveur>
    <Ylogin></Ylogin>
    <Ypass></Ypass>
    <Ydossier></Ydossier>
    <Yidvideo></Yidvideo>
    <Ycheck></Ycheck>
  </General>
</Config>)";

class ConfigWriter : public ::testing::Test {
protected:
    std::string document(const Config& config) const {
        auto text = config_to_xml(config, vault_);
        EXPECT_TRUE(text) << text.error();
        return text ? text.value() : std::string();
    }

    TempDir dir_;
    PasswordVault vault_{dir_ / "keys" / "password.key"};
};

TEST_F(ConfigWriter, EmptyConfigGivesTheFixedSixtyTwoLineDocument) {
    const std::string text = document(Config{});
    EXPECT_EQ(text, EMPTY_DOCUMENT);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 61);
    EXPECT_FALSE(std::filesystem::exists(vault_.key_file())) << "no password, no key";
}

TEST_F(ConfigWriter, EscapesMarkupCharactersAndWritesEverythingElseAsIs) {
    Config config;
    config.FTP3.FtpNom = "R&D <Nord> \"q\" 'a' é\tfin ";
    config.General.Ycheck = " TRUE ";
    const std::string text = document(config);
    // Looked for with the line break, the indent and the next tag around it, so that the tab and
    // the trailing space are pinned as well.
    EXPECT_NE(text.find("\n    <FtpNom>R&amp;D &lt;Nord&gt; \"q\" 'a' é\tfin </FtpNom>\n    <FtpActif>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    <Ycheck> TRUE </Ycheck>\n  </General>\n</Config>"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(ConfigWriter, AwkwardValuesReadBackUnchanged) {
    // The first value ends in text that looks like an entity; its ampersand must be escaped too,
    // or five characters would come back as one. By the XML standard a literal CR LF is read as
    // LF, so that carriage return has to be written in another form.
    const std::pair<const char*, std::string> values[] = {
        {"ampersands and brackets", "a&b<c>d&amp;"},
        {"entity-like text", "&lt; &#233; ]]>"},
        {"accents and emoji", "Élève à l'hôtel 📡"},
        {"line breaks inside", "ligne 1\nligne 2"},
        {"carriage return inside", "a\r\nb"},
        {"quotes", "\"'"},
    };
    for (const auto& [name, value] : values) {
        Config config;
        config.FTP1.FtpNom = value;
        config.FTP2.DossierLocal = value;
        config.FTP4.LastImage = value;
        config.General.Yidvideo = value;
        EXPECT_EQ(config_from_xml(document(config), vault_), config) << name;
    }
}

TEST_F(ConfigWriter, WhatXmlCannotCarryNeverBreaksTheFile) {
    Config config;
    config.FTP1.FtpNom = "  espaces  ";
    // The literals are split because a hex escape takes in the hex digits that follow it: \x01b
    // would be one character, not two.
    config.FTP1.FtpUser = "a\x01" "b\x1F" "c";
    config.FTP1.FtpDossier = "d\xFF" "e";

    Config expected;
    expected.FTP1.FtpNom = "espaces";     // trimmed on reading
    expected.FTP1.FtpUser = "abc";        // control characters left out
    expected.FTP1.FtpDossier = "d\xEF\xBF\xBD" "e";  // a stray byte becomes U+FFFD
    EXPECT_EQ(config_from_xml(document(config), vault_), expected);
}

TEST_F(ConfigWriter, PasswordIsStoredProtectedAndReadsBack) {
    const std::string mark(PROTECTED_PASSWORD_MARK);
    Config config;
    config.FTP1.FtpPassw = "s3cr&t <pass>";
    config.FTP2.FtpPassw = "s3cr&t <pass>";
    config.FTP3.FtpPassw = mark;  // a password that looks like the mark
    const std::string text = document(config);

    // The password must show neither plain nor merely escaped; the last needle is the third
    // password written as it stands, with nothing sealed behind the mark.
    for (const std::string& needle : {std::string("s3cr"), std::string("&amp;t"), std::string("&lt;pass&gt;"),
                                     "<FtpPassw>" + mark + "</FtpPassw>"}) {
        EXPECT_EQ(text.find(needle), std::string::npos) << needle << " in\n" << text;
    }
    EXPECT_NE(text.find("<FtpPassw>" + mark), std::string::npos);
    EXPECT_EQ(config_from_xml(text, vault_), config);
    EXPECT_NE(document(config), text) << "each save draws a fresh nonce";
}

TEST_F(ConfigWriter, HandTypedPasswordIsTakenAsItIs) {
    const std::string file = "<Config><FTP1><FtpPassw> motdepasse </FtpPassw></FTP1></Config>";
    // Without the mark the text is taken as plain, once its outer spaces are trimmed; the elements
    // absent from this short file do no harm.
    EXPECT_EQ(config_from_xml(file, vault_).FTP1.FtpPassw, "motdepasse");
}

}  // namespace
}  // namespace vistamat
