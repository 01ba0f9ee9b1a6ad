// Starting with the Windows session: the user's Run key names this program
// and the station so that Windows' own split of the command gives both back
// whole, whatever the folders are called.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/autostart.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

// A key of the test's own, so that the user's real Run key is never touched.
class RunKey : public ::testing::Test {
protected:
    // Runs after a test that an ASSERT ended early as well, so no test starts with the value
    // another one left. The result is ignored, as a test that wrote nothing has no key to delete.
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }

    // The registry value spelled as a path: hive, key, then the value's name last. value() reads
    // the same place, so the two must change together.
    std::filesystem::path entry() const {
        return std::filesystem::path(L"HKEY_CURRENT_USER\\" + root_ + L"\\Run\\Vistamat");
    }

    // Reads the registry directly rather than through Autostart, so a test sees what is really
    // stored. A value that is absent, not a plain string or longer than the buffer gives an empty
    // string.
    std::wstring value() const {
        std::wstring text(4096, L'\0');
        // RegGetValueW counts bytes, not characters, both in and out.
        DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (::RegGetValueW(HKEY_CURRENT_USER, (root_ + L"\\Run").c_str(), L"Vistamat", RRF_RT_REG_SZ, nullptr,
                           text.data(), &size) != ERROR_SUCCESS) {
            return {};
        }
        // The size includes the closing null: "abc" comes back as 8 bytes, 8 / 2 - 1 = 3
        // characters.
        text.resize(size / sizeof(wchar_t) - 1);
        return text;
    }

    // The process id keeps two runs at the same time out of each other's keys.
    std::wstring root_ = L"Software\\VistamatTests\\" + std::to_wstring(::GetCurrentProcessId());
};

// How Windows splits a command line into arguments.
std::vector<std::wstring> split(const std::wstring& command) {
    int count = 0;
    // Pointers and strings share one block, released by a single LocalFree; the vector has copied
    // the strings before that happens.
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> arguments(::CommandLineToArgvW(command.c_str(), &count),
                                                                      &::LocalFree);
    if (!arguments) return {};
    return std::vector<std::wstring>(arguments.get(), arguments.get() + count);
}

TEST_F(RunKey, TheValueStartsThisProgramOnTheStationWhateverTheirNames) {
    // The folders ending in a backslash are the hard rows: in "D:\" the backslash would escape the
    // closing quote, so it has to be doubled before that quote. All rows write the same value, so
    // each enable() must also replace the previous one.
    const struct {
        const wchar_t* program;
        const wchar_t* station;
    } cases[] = {
        {L"C:\\Program Files\\Vistamat\\vistamat.exe", L"C:\\Users\\Zoé\\Vistamat"},
        {L"C:\\Vistamat\\vistamat.exe", L"D:\\"},
        {L"C:\\a b\\vistamat.exe", L"\\\\serveur\\partage\\Station SSTV d'été"},
        {L"C:\\Ü\\vistamat.exe", L"C:\\Станция\\Σταθμός\\"},
    };
    for (const auto& c : cases) {
        const Autostart autostart(entry(), c.program, c.station);
        ASSERT_TRUE(autostart.enable().ok()) << path_text(c.station);
        EXPECT_TRUE(autostart.enabled()) << path_text(c.station);
        const auto arguments = split(value());
        ASSERT_EQ(arguments.size(), 3u) << path_text(c.station);
        EXPECT_EQ(arguments[0], c.program);
        EXPECT_EQ(arguments[1], L"--station");
        EXPECT_EQ(arguments[2], c.station);
    }
}

// Both objects share one entry and differ only in the station, so enabled() has to compare the
// stored command, not just find a value there.
TEST_F(RunKey, AnotherStationsValueIsNotOursAndDisablingRemovesIt) {
    const Autostart ours(entry(), L"C:\\Vistamat\\vistamat.exe", L"C:\\Stations\\A");
    const Autostart other(entry(), L"C:\\Vistamat\\vistamat.exe", L"C:\\Stations\\B");
    EXPECT_FALSE(ours.enabled());
    ASSERT_TRUE(other.enable().ok());
    EXPECT_FALSE(ours.enabled());

    ASSERT_TRUE(ours.enable().ok());
    EXPECT_TRUE(ours.enabled());
    ASSERT_TRUE(ours.disable().ok());
    EXPECT_FALSE(ours.enabled());
    EXPECT_EQ(value(), L"");
    EXPECT_TRUE(ours.disable().ok()) << "already gone is fine";
}

TEST(AutostartLocation, IsTheUsersRunKeyAndRefusesAnythingElse) {
    const auto entry = user_autostart_file();
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry.value().wstring(), L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vistamat");

    const Autostart elsewhere(L"HKEY_LOCAL_MACHINE\\Software\\Vistamat", L"C:\\v.exe", L"C:\\s");
    EXPECT_FALSE(elsewhere.enable().ok());
    EXPECT_FALSE(elsewhere.enabled());
}

}  // namespace
}  // namespace vistamat
