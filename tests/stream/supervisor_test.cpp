#include "stream/supervisor.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "stream/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

int count_of(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

class Supervisor : public ::testing::Test {
protected:
    Supervisor() {
        for (int slot : {1, 3}) {
            FtpProfile& p = config_.profile(slot);
            p.FtpActif = "true";
            p.FtpAdress = "localhost:" + std::to_string(server_.port());
            p.FtpUser = server_.user();
            p.FtpPassw = server_.password();
            p.DossierLocal = (station_ / ("in" + std::to_string(slot))).string();
        }
        config_.FTP2.FtpActif = "false";
    }

    StationFiles files() const { return {station_ / "Status", station_ / "LastImage"}; }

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
