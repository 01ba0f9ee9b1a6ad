// Names that Windows would read as another file or as a device are never
// opened, whoever put them in a folder or typed them in the settings.

#include <gtest/gtest.h>

#include <string>

#include "util/folder.hpp"

namespace vistamat {
namespace {

TEST(WindowsNames, NamesWindowsWouldRewriteOrSendToADeviceAreRefused) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"image.jpg", true},     {"été ελληνικά.jpg", true}, {"con2.jpg", true},   {"COM10.jpg", true},
        {"nul0", true},          {".vistamat-published", true},
        {"x.", false},           {"x ", false},              {"x...", false},      {"a\\b.jpg", false},
        {"C:x.jpg", false},      {"x.jpg:stream", false},    {"NUL", false},       {"nul.png", false},
        {"Con", false},          {"COM1.jpg", false},        {"lpt9", false},      {"aux .txt", false},
        {"CONOUT$", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_name(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace vistamat
