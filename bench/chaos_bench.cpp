// The full chaos run: 200 pictures through relays that reset connections
// at random bytes, hold replies back and refuse connections in bursts,
// with harsher faults than the test's short run. Prints what was broken and
// whether every promise held; exits 1 if one did not.
//
//   build/bench/chaos_bench [pictures] [seed] [limit in seconds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "publishing/chaos_run.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    vistamat::test::ChaosRunOptions options;
    options.pictures = argc > 1 ? std::atoi(argv[1]) : 200;
    options.faults.seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                   : static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    options.faults.drop_chance = 0.5;
    options.faults.delay_chance = 0.1;
    options.faults.max_delay = 300ms;
    options.faults.burst_period = 3000ms;
    options.faults.burst_length = 800ms;
    options.timings = vistamat::test::chaos_timings();
    options.writer_gap = 150ms;
    options.limit = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 600);

    const auto report = vistamat::test::run_chaos(options);
    std::printf("seed %u, %d pictures\n%s", options.faults.seed, options.pictures, report.summary().c_str());
    for (const auto& failure : report.failures) std::printf("FAILED: %s\n", failure.c_str());
    if (report.failures.empty()) std::printf("every picture archived once, each reached its server whole, none left, both streams publishing after the faults, log within the catalogue\n");
    return report.failures.empty() ? 0 : 1;
}
