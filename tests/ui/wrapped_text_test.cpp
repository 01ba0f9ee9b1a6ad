// Where the window breaks a long line: the words an operator reads as one
// (an address, a file name, a number) stay whole; a fingerprint breaks only
// between its pairs.

#include "ui/wrapped_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistamat {
namespace {

// One unit per character, as a monospaced font would measure.
float characters(std::string_view text) {
    float count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

std::vector<std::string> wrapped(std::string_view text, float width) {
    const auto lines = ui::wrap_lines(text, width, characters);
    return {lines.begin(), lines.end()};
}

using Lines = std::vector<std::string>;

TEST(WrapLines, BreaksOnlyWhereAReaderExpects) {
    const struct {
        const char* name;
        std::string text;
        float width;
        Lines lines;
    } cases[] = {
        {"fits", "Connecté", 20, {"Connecté"}},
        {"at spaces", "connexion refusée par le serveur", 16, {"connexion", "refusée par le", "serveur"}},
        {"an address stays whole", "connexion refusée par 127.0.0.1:27399", 20,
         {"connexion refusée", "par 127.0.0.1:27399"}},
        {"a file name stays whole", "Image envoyée : photo.2026.12.18.jpg", 22,
         {"Image envoyée :", "photo.2026.12.18.jpg"}},
        {"a fingerprint between pairs", "clé AB:CD:EF:01:23:45:67:89 au lieu", 13,
         {"clé AB:CD:EF:", "01:23:45:67:", "89 au lieu"}},
        {"a fingerprint in brackets", "(SHA-256 AB:CD:EF:01:23:45)", 13, {"(SHA-256 AB:", "CD:EF:01:23:", "45)"}},
        {"two pairs are no fingerprint", "hôte cafe:2121 ab:cd", 9, {"hôte", "cafe:2121", "ab:cd"}},
        {"a no-break space joins", "à 10\u00A0min", 7, {"à", "10\u00A0min"}},
        {"a word wider than the line is cut", "abcdefghij klm", 4, {"abcd", "efgh", "ij", "klm"}},
        {"accents are one character", "éééééé", 3, {"ééé", "ééé"}},
        {"new lines always break", "dernier échec :\nrefusé", 40, {"dernier échec :", "refusé"}},
        {"empty", "", 10, {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.name;
    }
}

// Whatever the width, nothing is lost but the spaces broken at, and no line
// is wider than asked unless it is a single character.
TEST(WrapLines, AtEveryWidthEveryLineFitsAndTheTextIsKept) {
    const std::string text = "FTP1: [ERREUR] Échec connexion : certificat changé : clé SHA-256 "
                             "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89 au lieu de 127.0.0.1:2121";
    std::string without_spaces;
    for (const char c : text) {
        if (c != ' ') without_spaces += c;
    }
    for (float width = 1; width <= 120; ++width) {
        std::string joined;
        for (const std::string& line : wrapped(text, width)) {
            EXPECT_TRUE(characters(line) <= width || characters(line) == 1) << width << ": " << line;
            EXPECT_FALSE(line.empty()) << width;
            for (const char c : line) {
                if (c != ' ') joined += c;
            }
        }
        EXPECT_EQ(joined, without_spaces) << width;
    }
}

}  // namespace
}  // namespace vistamat
