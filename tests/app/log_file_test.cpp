// The station's log on disk: lines kept whole and in order, the file turned
// over at its limit, failures reported as values and left behind once their
// cause is gone; and the application writing every window line into it.

#include "app/log_file.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <asio/io_context.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;

::testing::AssertionResult appended(LogFile& log, const std::string& line) {
    const auto result = log.append(line);
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogFile, KeepsLinesWholeAndInOrderAcrossRuns) {
    test::TempDir dir;
    const auto path = dir / "vistamat.log";
    {
        LogFile log(path);
        ASSERT_TRUE(appended(log, "Démarrage de Vistamat..."));
        ASSERT_TRUE(appended(log, "FTP1: [OK] Image envoyée — été 📡🛰️"));
    }
    // The next run adds to what the last one left.
    LogFile next_run(path);
    ASSERT_TRUE(appended(next_run, "ÉTÉ: ✓ 👍🏽"));
    EXPECT_EQ(test::read_file(path),
              "Démarrage de Vistamat...\n"
              "FTP1: [OK] Image envoyée — été 📡🛰️\n"
              "ÉTÉ: ✓ 👍🏽\n");
}

TEST(LogFile, TurnsOverAtTheLimitKeepingOneOlderFile) {
    test::TempDir dir;
    const auto path = dir / "vistamat.log";
    const auto older = dir / "vistamat.log.1";
    LogFile log(path, 32);  // four lines of eight bytes

    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(appended(log, "ligne " + std::to_string(n)));
    EXPECT_EQ(test::read_file(path), "ligne 1\nligne 2\nligne 3\nligne 4\n") << "reaching the limit is not going over";
    EXPECT_FALSE(fs::exists(older));

    ASSERT_TRUE(appended(log, "ligne 5"));
    EXPECT_EQ(test::read_file(older), "ligne 1\nligne 2\nligne 3\nligne 4\n");
    EXPECT_EQ(test::read_file(path), "ligne 5\n");

    for (int n = 6; n <= 9; ++n) ASSERT_TRUE(appended(log, "ligne " + std::to_string(n)));
    EXPECT_EQ(test::read_file(older), "ligne 5\nligne 6\nligne 7\nligne 8\n") << "the second turn replaces the first";
    EXPECT_EQ(test::read_file(path), "ligne 9\n");

    // A line longer than the limit is not lost: it gets a file to itself.
    const std::string long_line(40, 'x');
    ASSERT_TRUE(appended(log, long_line));
    ASSERT_TRUE(appended(log, "ligne 10"));
    EXPECT_EQ(test::read_file(older), long_line + "\n");
    EXPECT_EQ(test::read_file(path), "ligne 10\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"vistamat.log", "vistamat.log.1"}));
}

TEST(LogFile, AFailureIsAValueNamingTheFileWithTheSystemsReason) {
    const struct {
        const char* what;
        fs::path (*place)(const test::TempDir&);
        const char* reason;
    } cases[] = {
        // Only a regular file of the folder is written: not a device, not
        // whatever a link would lead to.
        {"a device", [](const test::TempDir&) { return fs::path("/dev/full"); },
         "n'est pas un fichier ordinaire : refusé"},
        {"a directory in the file's place",
         [](const test::TempDir& dir) {
             fs::create_directory(dir / "vistamat.log");
             return dir / "vistamat.log";
         },
         "Is a directory (os error 21)"},
        {"a folder gone", [](const test::TempDir& dir) { return dir / "absent" / "vistamat.log"; },
         "No such file or directory (os error 2)"},
    };
    for (const auto& failing : cases) {
        SCOPED_TRACE(failing.what);
        test::TempDir dir;
        const auto path = failing.place(dir);
        LogFile log(path);
        // Twice: a failure leaves nothing behind that the next line trips on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto result = log.append("perdue");
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(path.string()), std::string::npos) << result.error();
            EXPECT_TRUE(result.error().ends_with(failing.reason)) << result.error();
        }
    }
}

// A disk that fills up mid-line: the part that went in is cut off again, so
// that the next line does not run on from it.
TEST(LogFile, AWriteCutShortLeavesNoHalfLine) {
    test::TempDir dir;
    const auto path = dir / "vistamat.log";
    LogFile log(path);
    ASSERT_TRUE(appended(log, "avant"));

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small {10, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = log.append("une ligne trop longue pour la place");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with("File too large (os error 27)")) << result.error();
    EXPECT_EQ(test::read_file(path), "avant\n");
    ASSERT_TRUE(appended(log, "après"));
    EXPECT_EQ(test::read_file(path), "avant\naprès\n");
}

TEST(LogFile, WritesAgainOnceTheDirectoryInItsPlaceIsGone) {
    test::TempDir dir;
    const auto path = dir / "vistamat.log";
    LogFile log(path);
    ASSERT_TRUE(appended(log, "avant"));

    // The file is taken away while open, and a directory put in its place:
    // the lines must not go on into the nameless file.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_FALSE(log.append("perdue"));

    fs::remove(path);
    ASSERT_TRUE(appended(log, "après"));
    EXPECT_EQ(test::read_file(path), "après\n");
}

// Each line of the station's log split into its time of day and its text;
// a line without the date and time in front fails the test.
std::vector<std::pair<std::string, std::string>> stamped_lines(const fs::path& path) {
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} (\d{2}:\d{2}:\d{2}) )");
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream content(test::read_file(path));
    for (std::string line; std::getline(content, line);) {
        std::smatch parts;
        if (!std::regex_search(line, parts, stamp, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "no date and time in front: " << line;
            continue;
        }
        lines.emplace_back(parts[1].str(), parts.suffix().str());
    }
    return lines;
}

// Takes the events in as frames would, until the log's writer has written
// every line so far, including those its own news gave.
void settle(Application& core) {
    for (int round = 0; round < 2; ++round) {
        core.apply_events();
        core.wait_for_log_file();
    }
    core.apply_events();
}

// The window's lines after the start-up one, without their time.
std::vector<std::string> window_texts(const Application& core) {
    std::vector<std::string> texts;
    // After the start-up line, leaving out the one naming the station.
    for (std::size_t i = 1; i < core.log_lines().size(); ++i) {
        std::string text = core.log_lines()[i].text.substr(11);
        if (!text.starts_with("Dossier de la station : ")) texts.push_back(std::move(text));
    }
    return texts;
}

TEST(ApplicationLog, EveryWindowLineGoesToTheStationLogWithItsDate) {
    test::TempDir station;
    asio::io_context runtime;
    Application core(Station::at(station.path()).value(), runtime.get_executor());
    settle(core);
    core.event_sender().send(event::Log{std::nullopt, Severity::Info, "FTP1: [OK] Image envoyée 📡"});
    settle(core);

    const auto lines = stamped_lines(station / "vistamat.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, "Démarrage de Vistamat...");
    EXPECT_EQ(lines[1].second, "Dossier de la station : " + station.path().string());
    EXPECT_EQ(lines[2].second, "FTP1: [OK] Image envoyée 📡");
    ASSERT_EQ(core.log_lines().size(), 3u);
    EXPECT_EQ(core.log_lines()[2].text, lines[2].first + " - FTP1: [OK] Image envoyée 📡") << "the same moment in both";
}

TEST(ApplicationLog, AFileThatCannotBeWrittenIsToldOnceAndTheWindowGoesOn) {
    test::TempDir station;
    const auto path = station / "vistamat.log";
    fs::create_directory(path);
    asio::io_context runtime;
    Application core(Station::at(station.path()).value(), runtime.get_executor());
    settle(core);
    core.event_sender().send(event::Log{std::nullopt, Severity::Info, "première"});
    core.event_sender().send(event::Log{std::nullopt, Severity::Info, "seconde"});
    settle(core);

    EXPECT_EQ(core.log_lines().front().text, "Démarrage de Vistamat...");
    EXPECT_EQ(window_texts(core),
              (std::vector<std::string>{
                  "[ERREUR] Journal non écrit : ouverture de « " + path.string() + " »: Is a directory (os error 21)",
                  "première", "seconde"}));

    fs::remove(path);
    core.event_sender().send(event::Log{std::nullopt, Severity::Info, "troisième"});
    settle(core);
    EXPECT_EQ(window_texts(core).back(), "Journal de nouveau écrit : " + path.string());
    const auto lines = stamped_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "troisième");
    EXPECT_EQ(lines[1].second, "Journal de nouveau écrit : " + path.string());
}

// The window never waits on the disk: with the file's writer stuck (a
// network home folder that stopped answering), every frame still takes its
// lines in at once; once the disk answers, the file gets them all, in order.
TEST(ApplicationLog, AStuckDiskNeverHoldsTheFramesAndTheFileGetsEveryLineInOrder) {
    test::TempDir station;
    asio::io_context runtime;
    std::mutex mutex;
    std::condition_variable answered;
    bool disk_answers = false;
    std::vector<std::string> written;
    LogSink stuck = [&](const std::string& line) -> Result<void> {
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return disk_answers; });
        written.push_back(line);
        return {};
    };
    Application core(Station::at(station.path()).value(), runtime.get_executor(), {}, QUIT_LIMIT, stuck);
    constexpr int FRAMES = 50;
    for (int frame = 0; frame < FRAMES; ++frame) {
        core.event_sender().send(
            event::Log{Slot(1), Severity::Success, "[OK] Image envoyée : " + std::to_string(frame) + ".jpg"});
        core.apply_events();
    }
    ASSERT_EQ(core.log_lines().size(), 2u + FRAMES);
    EXPECT_TRUE(core.log_lines().back().text.ends_with(" - FTP1: [OK] Image envoyée : 49.jpg"));
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(written.empty()) << "the disk has not answered yet";
        disk_answers = true;
    }
    answered.notify_all();
    core.wait_for_log_file();
    std::lock_guard lock(mutex);
    ASSERT_EQ(written.size(), 2u + FRAMES);
    EXPECT_TRUE(written[0].ends_with(" Démarrage de Vistamat..."));
    for (int frame = 0; frame < FRAMES; ++frame) {
        EXPECT_TRUE(written[2 + static_cast<std::size_t>(frame)].ends_with(
            " FTP1: [OK] Image envoyée : " + std::to_string(frame) + ".jpg"))
            << written[2 + static_cast<std::size_t>(frame)];
    }
}

// A file name, a folder or a server's reply quoted in a line must not forge
// a line of its own, nor drive the terminal that reads standard error.
TEST(ApplicationLog, ControlCharactersInQuotedTextAreEscapedSoOneLineIsOneEvent) {
    const std::pair<std::string, std::string> cases[] = {
        {"FTP1: [OK] Image envoyée : a\n2026-01-01 00:00:00 FTP1: [OK] Image envoyée : forged.jpg",
         "FTP1: [OK] Image envoyée : a\\n2026-01-01 00:00:00 FTP1: [OK] Image envoyée : forged.jpg"},
        {"FTP1: Dossier distant « a\r\nb »", "FTP1: Dossier distant « a\\r\\nb »"},
        {"esc\x1B]0;retitled\x07 bel", "esc\\x1B]0;retitled\\x07 bel"},
        {"del\x7F tab\t nul" + std::string(1, '\0') + "!", "del\\x7F tab\\t nul\\x00!"},
        {"c1 \xC2\x9B csi \xC2\x85 nel", "c1 \\u009B csi \\u0085 nel"},
        {"latin1 caf\xE9", "latin1 caf\xEF\xBF\xBD"},
        {"été 📡 € \\ ordinary", "été 📡 € \\ ordinary"},
    };
    test::TempDir station;
    asio::io_context runtime;
    Application core(Station::at(station.path()).value(), runtime.get_executor());
    settle(core);
    for (const auto& [sent, shown] : cases) core.event_sender().send(event::Log{std::nullopt, Severity::Info, sent});
    settle(core);

    const auto lines = stamped_lines(station / "vistamat.log");
    ASSERT_EQ(lines.size(), 2 + std::size(cases));
    const auto window = window_texts(core);
    ASSERT_EQ(window.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[2 + i].second, cases[i].second);
        EXPECT_EQ(window[i], cases[i].second);
    }
}

// Someone who can write the station folder must not aim the log at a file
// of the owner's.
TEST(ApplicationLog, ALinkInPlaceOfTheLogIsRefusedAndNothingIsWrittenThroughIt) {
    test::TempDir station;
    test::TempDir elsewhere;
    test::write_file(elsewhere / ".bashrc", "# login script\n");
    fs::create_symlink(elsewhere / ".bashrc", station / "vistamat.log");
    asio::io_context runtime;
    Application core(Station::at(station.path()).value(), runtime.get_executor());
    settle(core);
    core.event_sender().send(event::Log{std::nullopt, Severity::Info, "FTP1: [OK] Image envoyée : x;touch${IFS}pwned;.jpg"});
    settle(core);

    EXPECT_EQ(test::read_file(elsewhere / ".bashrc"), "# login script\n");
    EXPECT_EQ(window_texts(core).front(), "[ERREUR] Journal non écrit : ouverture de « " +
                                              (station / "vistamat.log").string() +
                                              " » est un lien symbolique : refusé");

    // Its rotation does not write through a link at the older name either.
    fs::remove(station / "vistamat.log");
    fs::create_symlink(elsewhere / ".bashrc", station / "vistamat.log.1");
    LogFile log(station / "vistamat.log", 16);
    ASSERT_TRUE(appended(log, "first line"));
    ASSERT_TRUE(appended(log, "second line"));
    EXPECT_EQ(test::read_file(elsewhere / ".bashrc"), "# login script\n");
    EXPECT_EQ(test::read_file(station / "vistamat.log.1"), "first line\n");
}

}  // namespace
}  // namespace vistamat
