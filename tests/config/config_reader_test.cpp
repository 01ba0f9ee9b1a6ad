/*
 * Checks how XML text becomes a Config, from the parser up to the loading of a folder's
 * Config.xml. Tables pair a document with the Config it must give, and the whole Config is
 * compared, so a value landing in the wrong member fails as well. A fault in the document gives
 * back a Config with nothing set, never a partly filled one. The fixture reads from memory with
 * its own key vault, while the last test goes through real folders.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

// A Config with one value set, which is what most cases expect.
Config with(int slot, std::string FtpProfile::*member, std::string value) {
    // The member pointer picks the field and the slot picks the record: with(2,
    // &FtpProfile::FtpUser, "u") sets FTP2.FtpUser to "u" and leaves the rest at its defaults.
    Config config;
    config.profile(Slot(slot)).*member = std::move(value);
    return config;
}

Config nom2(std::string value) { return with(2, &FtpProfile::FtpNom, std::move(value)); }

// Equal to a default Config, so the value alone can't tell a refused file from one that sets
// nothing. Accepting cases therefore set at least one member.
const Config REJECTED{};

// The text goes in as raw markup without escaping, which lets cases pass entities, nested elements
// or broken XML.
std::string in_ftp2(const std::string& members) { return "<Config><FTP2>" + members + "</FTP2></Config>"; }
std::string nom(const std::string& content) { return in_ftp2("<FtpNom>" + content + "</FtpNom>"); }

struct ReaderCase {
    const char* name;
    std::string file;
    Config expected;
};

// A new fixture is built for each test, so no test sees another's folder or vault.
class ConfigReader : public ::testing::Test {
protected:
    Config read(std::string_view file) const { return config_from_xml(file, vault_); }

    // Must stay declared before vault_, whose initializer takes its key path from this folder;
    // members are built in declaration order.
    TempDir dir_;
    PasswordVault vault_{dir_ / "key"};
};

// Names match exactly and only at their own level. In the unknown-elements row, the FTP2 inside
// Extra and the FtpNom inside Autre are both passed over, so "B" is the only value kept. Repeats
// are allowed for unknown elements, though a known one may appear once only.
TEST_F(ConfigReader, MapsElementsByExactNameAtBothLevelsWhateverTheRootOrOrder) {
    Config both;
    both.FTP1.FtpUser = "u";
    both.FTP1.LastImage = "l";
    both.FTP4.FtpDossier = "d";
    both.General.Ycheck = "c";
    both.General.Transparence = "t";

    const ReaderCase cases[] = {
        {"one member", nom("B"), nom2("B")},
        {"any root name, root attributes",
         "<Racine version=\"2\"><FTP2><FtpNom>B</FtpNom></FTP2></Racine>", nom2("B")},
        {"reverse order",
         "<Config><General><Ycheck>c</Ycheck><Transparence>t</Transparence></General>"
         "<FTP4><FtpDossier>d</FtpDossier></FTP4>"
         "<FTP1><LastImage>l</LastImage><FtpUser>u</FtpUser></FTP1></Config>",
         both},
        {"unknown elements skipped with their content",
         "<Config><Extra><FTP2><FtpNom>x</FtpNom></FTP2></Extra>"
         "<FTP2><Autre><FtpNom>y</FtpNom></Autre><FtpNom>B</FtpNom></FTP2><FTP5/></Config>",
         nom2("B")},
        {"unknown elements may repeat",
         in_ftp2("<Note>1</Note><Note>2</Note><FtpNom>B</FtpNom>"), nom2("B")},
        {"attributes never give values",
         "<Config><FTP2 FtpNom=\"attr\"><FtpNom FtpUser=\"u\">B</FtpNom></FTP2></Config>", nom2("B")},
        {"stray text beside members", "<Config>x<FTP2>y<FtpNom>B</FtpNom>z</FTP2>w</Config>", nom2("B")},
        {"other letter case is unknown", in_ftp2("<ftpnom>x</ftpnom><FtpNom>B</FtpNom>") , nom2("B")},
        {"lower-case record is unknown",
         "<Config><ftp2><FtpNom>x</FtpNom></ftp2><FTP2><FtpNom>B</FtpNom></FTP2></Config>", nom2("B")},
        {"namespace prefix makes another name",
         "<Config xmlns:v=\"urn:v\"><v:FTP2><FtpNom>x</FtpNom></v:FTP2><FTP2><FtpNom>B</FtpNom></FTP2></Config>",
         nom2("B")},
        {"same member in two records",
         "<Config><FTP1><FtpUser>u</FtpUser></FTP1><FTP2><FtpUser>u</FtpUser></FTP2></Config>",
         [] {
             // Both records get the same member, which shows that duplicates are counted per
             // record and not across the file.
             Config c;
             c.FTP1.FtpUser = c.FTP2.FtpUser = "u";
             return c;
         }()},
        {"general members", "<Config><General><AppWidth>550</AppWidth></General></Config>",
         [] {
             Config c;
             c.General.AppWidth = "550";
             return c;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.file), c.expected) << c.name;
    }
}

// Trimming comes after references are decoded: "&#32;x&#9;" becomes a space, x and a tab, then
// "x". Only space, tab, CR and LF are trimmed, so a no-break space stays here even though
// config_flag ignores it. Bytes are taken as UTF-8 whatever encoding the declaration names.
TEST_F(ConfigReader, DecodesReferencesAndTrimsOnlyXmlWhiteSpace) {
    const ReaderCase cases[] = {
        {"five predefined entities", nom("&lt;&gt;&amp;&apos;&quot;"), nom2("<>&'\"")},
        {"numeric references", nom("&#233;&#xE9;&#x1F4E1;"), nom2("éé\xF0\x9F\x93\xA1")},
        {"CDATA is text", nom("a<![CDATA[<b&c>]]>d"), nom2("a<b&c>d")},
        {"comments and instructions inside a value", nom("a<!-- c -->b<?pi x?>c"), nom2("abc")},
        {"markup inside a value is dropped with its content", nom("a<i>x</i>c"), nom2("ac")},
        {"white space around", nom(" \t\r\n host \r\n\t "), nom2("host")},
        {"white space inside kept", nom(" a  b\nc "), nom2("a  b\nc")},
        {"referenced spaces trimmed too", nom("&#32;x&#9;"), nom2("x")},
        {"CR by reference kept inside", nom("a&#13;b"), nom2("a\rb")},
        {"only white space", in_ftp2("<FtpNom> \n\t </FtpNom><FtpUser>u</FtpUser>"),
         with(2, &FtpProfile::FtpUser, "u")},
        {"self-closing member", in_ftp2("<FtpNom/><FtpUser>u</FtpUser>"),
         with(2, &FtpProfile::FtpUser, "u")},
        {"no-break space is not trimmed", nom("\xC2\xA0x\xC2\xA0"), nom2("\xC2\xA0x\xC2\xA0")},
        {"byte-order mark inside a value is text", nom("\xEF\xBB\xBFx"), nom2("\xEF\xBB\xBFx")},
        {"declaration's encoding is not consulted",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + nom("\xC3\xA9"), nom2("é")},
        {"leading byte-order mark skipped", "\xEF\xBB\xBF" + nom("B"), nom2("B")},
        {"predefined entity redeclared as itself", "<!DOCTYPE Config [<!ENTITY lt \"&#38;#60;\">]>" + nom("&lt;"),
         nom2("<")},
        {"document type without entities", "<!DOCTYPE Config [<!ELEMENT Config ANY>]>" + nom("B"), nom2("B")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.file), c.expected) << c.name;
    }
}

// Each case starts with a complete document that sets FTP2.FtpNom to "B". What follows the root is
// not parsed, so a second root, broken markup or a late byte-order mark changes nothing. It must
// still be valid UTF-8, as a rejected case in the next test shows.
TEST_F(ConfigReader, ReadsOnlyUpToTheEndOfTheRoot) {
    const std::string cases[] = {
        nom("B") + "<Config><FTP1><FtpNom>A</FtpNom></FTP1></Config>",
        nom("B") + " <<< ceci n'est pas du XML &nbsp; </FTP2>",
        nom("B") + "<FTP2><FtpNom>B</FtpNom></FTP2>",
        nom("B") + "\xEF\xBB\xBF",
    };
    for (const auto& file : cases) {
        EXPECT_EQ(read(file), nom2("B")) << file;
    }
}

// One fault discards values that were read correctly too: in the duplicate-record case FTP1
// already holds "A", yet the result is empty. Declaring an entity is enough for refusal even when
// nothing uses it; the one accepted declaration, in the decoding test, gives a predefined entity
// its own meaning.
TEST_F(ConfigReader, RejectsTheWholeFileForAnyFault) {
    // The control-character row splits its literal after \x01, because a hex escape would
    // otherwise take in the following b as another digit.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"only white space and a comment", " \n<!-- rien -->\n"},
        {"root never closed", "<Config><FTP2><FtpNom>B</FtpNom></FTP2>"},
        {"mismatched end tag", "<Config><FTP2><FtpNom>B</FtpUser></FTP2></Config>"},
        {"duplicate record", "<Config><FTP2/><FTP1><FtpNom>A</FtpNom></FTP1><FTP2/></Config>"},
        {"duplicate general", "<Config><General><Ylogin>x</Ylogin></General><General/></Config>"},
        {"duplicate member", in_ftp2("<FtpNom>B</FtpNom><FtpUser/><FtpNom>B</FtpNom>")},
        {"duplicate empty member", in_ftp2("<FtpUser>u</FtpUser><FtpNom/><FtpNom/>")},
        {"bare ampersand", nom("R&D")},
        {"unknown named entity", nom("a&nbsp;b")},
        {"character not allowed in XML", nom("a&#1;b")},
        {"raw control character", nom("a\x01" "b")},
        {"latin-1 accent", nom("caf\xE9")},
        {"latin-1 accent after the root", nom("B") + "caf\xE9"},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + nom("B")},
        {"declared entity used",
         "<!DOCTYPE Config [<!ENTITY h \"hote\">]><Config><FTP2><FtpNom>&h;</FtpNom></FTP2></Config>"},
        {"declared entity unused", "<!DOCTYPE Config [<!ENTITY h \"hote\">]>" + nom("B")},
        {"external entity",
         "<!DOCTYPE Config [<!ENTITY x SYSTEM \"/etc/passwd\">]><Config><FTP2><FtpNom>&x;</FtpNom></FTP2></Config>"},
        {"external subset with undeclared entity",
         "<!DOCTYPE Config SYSTEM \"config.dtd\"><Config><FTP2><FtpNom>&x;</FtpNom></FTP2></Config>"},
        {"parameter entity",
         "<!DOCTYPE Config [<!ENTITY % p SYSTEM \"/etc/passwd\"> %p;]>" + nom("B")},
        {"exponential entities",
         "<!DOCTYPE Config [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
             nom("&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;")},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(read(file), REJECTED) << name;
    }
}

// Writes a Config out and cuts the text at successive lengths, so a file whose writing stopped
// partway never loads as a shorter but plausible configuration.
TEST_F(ConfigReader, EveryTruncationBeforeTheRootEndsRejects) {
    Config full;
    full.FTP3.FtpNom = "Relais";
    full.FTP3.FtpAdress = "ftp.example.org:2121";
    full.General.Ypass = "x";
    const auto document = config_to_xml(full, vault_);
    ASSERT_TRUE(document) << document.error();
    const std::string& text = document.value();
    // The uncut text must read back in full first; without this, a reader that refused everything
    // would pass the loop. Writing and reading share the same vault_.
    ASSERT_EQ(read(text), full);
    // For a text of 100 bytes the cuts keep 0 to 98 bytes; the one that loses only the last byte
    // is left out. Adding 1 on the left also avoids a wrapped-around subtraction if the text were
    // empty.
    for (std::size_t length = 0; length + 1 < text.size(); ++length) {
        ASSERT_EQ(read(text.substr(0, length)), REJECTED) << "cut after " << length << " bytes";
    }
}

// load_config returns a plain Config and no error, so a missing or unreadable file has to show up
// as the default one.
TEST(LoadConfig, ReadsConfigXmlFromTheGivenFolderNeverTheCurrentOneAndNeverFails) {
    TempDir dir;
    TempDir elsewhere;
    // The current folder holds a valid file naming "ici", so a fallback to it would give that name
    // instead of the empty Config expected first.
    test::CurrentDir here(elsewhere.path());
    test::write_file(elsewhere / "Config.xml", nom("ici"));

    EXPECT_EQ(load_config(dir.path()), REJECTED) << "no file";

    test::write_file(dir / "Config.xml", nom("B"));
    EXPECT_EQ(load_config(dir.path()), nom2("B"));

    // The file has to go before a directory can take its name. This covers a path that exists but
    // can't be read as a file, unlike the first check, where nothing is there.
    std::filesystem::remove(dir / "Config.xml");
    std::filesystem::create_directory(dir / "Config.xml");
    EXPECT_EQ(load_config(dir.path()), REJECTED) << "a folder named Config.xml";
}

}  // namespace
}  // namespace vistamat
