#include "publishing/supervisor.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "publishing/stream_harness.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

int count_of(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

class Supervisor : public ::testing::Test {
protected:
    Supervisor() {
        for (int slot : {1, 3}) {
            FtpProfile& p = config_.profile(Slot(slot));
            p.FtpActif = "true";
            p.FtpAdress = "localhost:" + std::to_string(server_.port());
            p.FtpUser = server_.user();
            p.FtpPassw = server_.password();
            p.DossierLocal = path_text(station_ / ("in" + std::to_string(slot)));
            std::filesystem::create_directory(p.DossierLocal);
        }
        config_.FTP2.FtpActif = "false";
    }

    StationFiles files() const { return {station_ / "Status", station_ / "LastImage", {}, station_ / "state"}; }

    test::TempDir station_;
    test::PyFtpServer server_;
    Config config_;
    test::StreamHarness harness_;  // its context and channel; streams come from the supervisor
};

TEST_F(Supervisor, TwoRestartsWithinTheDelayLeaveOnlyTheLastGenerationRunning) {
    StopSignal stop_sender = start_streams(harness_.context().get_executor(), config_, harness_.sender(), files(),
                                           test::fast_timings());
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP3: [SUCCÈS] Connecté") && harness_.wait_for_line("FTP1: [SUCCÈS] Connecté"));

    // Posted so that both restarts happen on the context's thread before
    // the first one's delay runs out.
    asio::post(harness_.context(), [&] {
        restart_streams(harness_.context().get_executor(), stop_sender, config_, harness_.sender(), files(),
                        test::fast_timings());
        restart_streams(harness_.context().get_executor(), stop_sender, config_, harness_.sender(), files(),
                        test::fast_timings());
    });
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [SUCCÈS] Connecté", 2) && harness_.wait_for_line("FTP3: [SUCCÈS] Connecté", 2));

    // Every task runs to its end before the lines are counted: a
    // generation that missed its stop would connect again, or never end
    // and time the test out.
    asio::post(harness_.context(), [&] { stop_streams(stop_sender); });
    harness_.stop_and_join();

    const auto lines = harness_.described();
    for (const char* stream : {"FTP1", "FTP3"}) {
        const std::string name(stream);
        EXPECT_EQ(count_of(lines, name + ": [SUCCÈS] Connecté"), 2) << name << ": first and last generation only";
        EXPECT_EQ(count_of(lines, name + ": Connexion à localhost:" + std::to_string(server_.port()) + "..."), 2);
    }
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("FTP2") || line.starts_with("FTP4")) << "inactive slots say nothing: " << line;
    }
}

// Throws the first `failures` times it is started, then runs the real stream.
asio::awaitable<void> throw_then_run(std::shared_ptr<std::atomic<int>> starts, int failures, StreamTask task) {
    if (++*starts <= failures) throw std::runtime_error("disque plein");
    co_await run_stream(std::move(task));
}

StreamBody throwing_body(std::shared_ptr<std::atomic<int>> starts, int failures) {
    // Not a coroutine lambda: its captures would die before the body runs.
    return [starts, failures](StreamTask task) { return throw_then_run(starts, failures, std::move(task)); };
}

TEST_F(Supervisor, AStreamThatThrowsIsLoggedAndStartedAgainAfterTheReconnectionDelay) {
    auto starts = std::make_shared<std::atomic<int>>(0);
    spawn_stream(harness_.context().get_executor(),
                 StreamTask{config_.FTP1, Slot(1), harness_.sender(), harness_.signal().watcher(), files(),
                            test::fast_timings(), nullptr, nullptr, {}},
                 throwing_body(starts, 1));
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [SUCCÈS] Connecté"));
    harness_.stop_and_join();

    const auto lines = harness_.described();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "FTP1: [ERREUR] Flux interrompu : disque plein");
    EXPECT_EQ(lines[1], "FTP1: Connexion à localhost:" + std::to_string(server_.port()) + "...");
    EXPECT_EQ(starts->load(), 2);
}

TEST_F(Supervisor, AStreamThatThrowsIsNotStartedAgainOnceItsGenerationStops) {
    auto starts = std::make_shared<std::atomic<int>>(0);
    StreamTimings timings = test::fast_timings();
    timings.reconnect_delay = std::chrono::hours(1);  // only the stop can end the wait
    spawn_stream(harness_.context().get_executor(),
                 StreamTask{config_.FTP1, Slot(1), harness_.sender(), harness_.signal().watcher(), files(), timings, nullptr, nullptr, {}},
                 throwing_body(starts, 100));
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [ERREUR] Flux interrompu : disque plein"));
    harness_.stop_and_join();  // returns only once the pending restart has given up
    EXPECT_EQ(starts->load(), 1);
    EXPECT_EQ(harness_.described(), std::vector<std::string>{"FTP1: [ERREUR] Flux interrompu : disque plein"});
}

TEST_F(Supervisor, ARestartAbandonsAStalledStreamBeforeTheNewGenerationConnects) {
    // The first generation's server logs in, then never answers the on-air
    // picture's CWD: a stream stuck there would wake later and put its
    // off-air picture over the new generation's.
    std::atomic<bool> abandoned{false};
    test::FakeFtpPeer stalled([&](test::FakeFtpPeer::Session& session, int) {
        if (test::log_in_then_stall(session)) abandoned = true;
    });
    std::filesystem::create_directories(station_ / "Status");
    test::write_file(station_ / "Status" / "OnAir.gif", "GIF89a on air");
    test::write_file(station_ / "Status" / "OffAir.gif", "GIF89a off air");
    Config second;
    second.FTP1 = config_.FTP1;
    Config first = second;
    first.FTP1.FtpAdress = "127.0.0.1:" + std::to_string(stalled.port());

    StopSignal stop_sender =
        start_streams(harness_.context().get_executor(), first, harness_.sender(), files(), test::fast_timings());
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [SUCCÈS] Connecté"));
    asio::post(harness_.context(), [&] {
        restart_streams(harness_.context().get_executor(), stop_sender, second, harness_.sender(), files(),
                        test::fast_timings());
    });
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [STATUS] OnAir.gif")) << "the new generation goes on air";
    EXPECT_TRUE(abandoned) << "the stalled connection was closed before the new generation started";
    asio::post(harness_.context(), [&] { stop_streams(stop_sender); });
    harness_.stop_and_join();

    const auto lines = harness_.described();
    const std::string server = "localhost:" + std::to_string(server_.port());
    std::vector<std::string> ftp1;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ftp1),
                 [](const std::string& line) { return line.starts_with("FTP1"); });
    const std::vector<std::string> expected = {
        "FTP1: Connexion à 127.0.0.1:" + std::to_string(stalled.port()) + "...",
        "FTP1: [SUCCÈS] Connecté",
        // Nothing more from the abandoned stream: no on-air line for an
        // upload that never happened, no off-air picture.
        "FTP1: Connexion à " + server + "...",
        "FTP1: [SUCCÈS] Connecté",
        "FTP1: [STATUS] OnAir.gif",
        "FTP1: [STATUS] OffAir.gif",
    };
    EXPECT_EQ(ftp1, expected);
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", "GIF89a off air")) << "the newest generation's";
}

TEST_F(Supervisor, StopWithNoStreamLeftDoesNothing) {
    Config idle;
    StopSignal stop_sender = start_streams(harness_.context().get_executor(), idle, harness_.sender(), files());
    harness_.run();
    harness_.stop_and_join();  // the four inactive streams have ended
    EXPECT_EQ(stop_sender.watcher_count(), 0u);
    stop_streams(stop_sender);
    EXPECT_EQ(stop_sender.version(), 0u);
    EXPECT_TRUE(harness_.events().empty());
}

}  // namespace
}  // namespace vistamat
