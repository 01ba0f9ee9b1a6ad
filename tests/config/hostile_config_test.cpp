// Config.xml files made to hurt: huge, deeply nested, exponential entities.
// The reader must give an answer, bounded in memory, without crashing.

#include <gtest/gtest.h>

#include <string>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

TEST(HostileConfig, FiftyMegabyteValueIsReadWhole) {
    const std::string value(50 * 1024 * 1024, 'x');
    // FtpUser comes after the huge value to show that reading goes on past it.
    const std::string file = "<Config><FTP1><FtpNom>" + value + "</FtpNom><FtpUser>u</FtpUser></FTP1></Config>";
    test::TempDir dir;
    const Config config = config_from_xml(file, PasswordVault(dir / "key"));
    EXPECT_EQ(config.FTP1.FtpNom.size(), value.size());
    EXPECT_EQ(config.FTP1.FtpUser, "u");
}

TEST(HostileConfig, DeepNestingAndEntityBombsAreRefusedNotExpanded) {
    std::string deep = "<Config><FTP1><FtpNom>a";
    // A reader that called itself once per level could run out of stack at this depth.
    for (int i = 0; i < 200000; ++i) deep += "<n>";
    for (int i = 0; i < 200000; ++i) deep += "</n>";
    deep += "b</FtpNom></FTP1></Config>";

    std::string laughs = "<!DOCTYPE Config [<!ENTITY l0 \"ha\">";
    // Each entity names the one before it ten times: l1 is 10 times ha, l2 is 100 times, and l30
    // would be 10 to the power 30 copies.
    for (int i = 1; i <= 30; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><Config><FTP1><FtpNom>&l30;</FtpNom></FTP1></Config>";

    test::TempDir dir;
    const PasswordVault vault(dir / "key");
    EXPECT_EQ(config_from_xml(deep, vault).FTP1.FtpNom, "ab") << "nested markup inside a value is skipped";
    // The refused file gives an empty Config, with no part of the entity text in it.
    EXPECT_EQ(config_from_xml(laughs, vault), Config{});
}

}  // namespace
}  // namespace vistamat
