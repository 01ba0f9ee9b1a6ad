// The engine under a hostile network path: connections reset at random
// bytes, replies held back, connections that go silent, bursts of refused
// connections, data ports that refuse for a while.

#include <gtest/gtest.h>

#include "publishing/chaos_run.hpp"

namespace vistamat {
namespace {

TEST(ChaosTest, NoPictureLostOrArchivedTwiceThroughABrokenPath) {
    test::ChaosRunOptions options;
    options.pictures = 60;
    options.faults.seed = 20261215;
    options.faults.drop_chance = 0.5;
    options.faults.burst_period = std::chrono::milliseconds(2000);
    options.faults.burst_length = std::chrono::milliseconds(500);
    options.faults.stall_chance = 0.25;
    options.faults.data_refusal_period = std::chrono::milliseconds(3000);
    options.faults.data_refusal_length = std::chrono::milliseconds(1000);
    options.timings = test::chaos_timings();
    const auto report = test::run_chaos(options);
    std::cout << report.summary();
    EXPECT_TRUE(report.failures.empty()) << testing::PrintToString(report.failures);
    // A stall needs a connection that carries enough bytes to reach it:
    // counted over both streams.
    EXPECT_GT(report.faults[0].stalled + report.faults[1].stalled, 0u);
    for (int i = 0; i < 2; ++i) {
        // Proof that the run broke things rather than passing cleanly.
        EXPECT_GT(report.faults[i].dropped, 0u) << "stream " << i + 1;
        EXPECT_GT(report.faults[i].bursts, 0u) << "stream " << i + 1;
        EXPECT_GT(report.faults[i].data_refusals, 0u) << "stream " << i + 1;
    }
}

}  // namespace
}  // namespace vistamat
