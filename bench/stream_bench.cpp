// What a stream costs a station, with the program's real timings against a
// local FTP server, each beside a reference:
//   - the cost of one look at a folder holding 10,000 files, against a sort
//     that reads the attributes again at every comparison;
//   - the time from a picture appearing in the folder to its complete
//     arrival as image1.jpg (median of N pictures), against its floor;
//   - the CPU time an idle, connected stream uses, scaled to one hour,
//     against a bare loop that only wakes every 2 s to list the folder;
//   - the time a stream takes to get a picture out past a server that
//     stops answering in the middle of its upload, against its floor.
//
//   build/bench/stream_bench [pictures] [idle seconds] [silent-server runs]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/stat.h>

#include "median.hpp"
#include "publishing/memory_ftp.hpp"
#include "publishing/pictures.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vistamat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::median;

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One stream with the program's own timings, connected to a local server
// and watching an empty folder.
struct ConnectedStream {
    ConnectedStream() : here(station.path()) {
        std::filesystem::create_directory(incoming());
        FtpProfile p;
        p.FtpNom = "Relais";
        p.FtpActif = "true";
        p.FtpAdress = "127.0.0.1:" + std::to_string(server.port());
        p.FtpUser = server.user();
        p.FtpPassw = server.password();
        p.DossierLocal = incoming().string();
        harness.start(p, 1, StreamTimings{});
        harness.run();
        harness.wait_for_line("FTP1: [SUCCÈS] Connecté");
    }
    ~ConnectedStream() { harness.stop_and_join(); }

    std::filesystem::path incoming() const { return station / "incoming"; }

    test::TempDir station;
    test::CurrentDir here;
    test::PyFtpServer server;
    test::StreamHarness harness;
};

void latency(int pictures) {
    ConnectedStream stream;
    std::vector<double> seconds;
    std::minstd_rand random(12345);
    for (int i = 0; i < pictures; ++i) {
        // Pictures arrive at any moment of the stream's cycle, not just
        // after a publication.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2000));
        const std::string bytes = "\xFF\xD8 picture " + std::to_string(i) + std::string(200 * 1024, 'x') + "\xFF\xD9";
        const auto start = Clock::now();
        test::write_file(stream.incoming() / ("p" + std::to_string(i) + ".jpg"), bytes);
        const auto target = stream.server.root() / "image1.jpg";
        for (;;) {
            std::error_code error;
            if (std::filesystem::file_size(target, error) == bytes.size() && test::read_file(target) == bytes) break;
            std::this_thread::sleep_for(2ms);
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The floor: the settle time, then the wait for the next look, spread
    // evenly over one cycle; its median is half a cycle.
    const double floor = std::chrono::duration<double>(SETTLE_TIME + CYCLE_PAUSE / 2).count();
    const double ours = median(seconds);
    std::printf("| picture in folder to image1.jpg complete, median of %d (min %.2f, max %.2f) | %.2f s | %.2f s | %.2f |\n",
                pictures, *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()), ours, floor, ours / floor);
}

double cpu_per_hour(int idle_seconds) {
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds() - cpu_before;
    return cpu / std::chrono::duration<double>(Clock::now() - start).count() * 3600.0;
}

// The least any stream polling a folder every 2 s must spend: wake, list
// the empty folder, sleep again.
double bare_loop_per_hour(int idle_seconds) {
    test::TempDir folder;
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(context);
            for (;;) {
                timer.expires_after(CYCLE_PAUSE);
                co_await timer.async_wait(asio::use_awaitable);
                (void)list_candidates(folder.path(), CandidateFilter{SETTLE_TIME});
            }
        },
        asio::detached);
    std::thread runner([&] { context.run(); });
    const double per_hour = cpu_per_hour(idle_seconds);
    context.stop();  // the loop is dropped where it waits
    runner.join();
    return per_hour;
}

void idle_cost(int idle_seconds) {
    double ours = 0;
    {
        ConnectedStream stream;
        ours = cpu_per_hour(idle_seconds);
    }
    const double bare = bare_loop_per_hour(idle_seconds);
    std::printf("| CPU time of an idle connected stream per hour, over %d s; reference: a bare 2 s polling loop | %.2f s | "
                "%.2f s | %.2f |\n",
                idle_seconds, ours, bare, ours / bare);
}

std::int64_t birth_ns(const std::filesystem::path& path) {
    struct statx info {};
    ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info);
    const auto& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
}

// The naive way: the comparison asks the file system each time.
std::size_t sort_asking_each_comparison(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && is_picture_name(entry.path().filename().string())) {
            pictures.push_back(entry.path());
        }
    }
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const auto& a, const auto& b) { return birth_ns(a) < birth_ns(b); });
    return pictures.size();
}

template <class Look>
double median_ms(int runs, Look look) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        look();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(ms);
}

void crowded_folder() {
    test::TempDir station;
    for (int i = 0; i < 10000; ++i) test::write_file(station / ("f" + std::to_string(i) + ".jpg"), "x");
    std::size_t found = 0;
    const double ours = median_ms(20, [&] {
        const auto candidates = list_candidates(station.path(), CandidateFilter{0ns});
        found = candidates ? candidates->size() : 0;
    });
    const double naive = median_ms(5, [&] { sort_asking_each_comparison(station.path()); });
    std::printf("| one look at a folder of %zu pictures (list, one statx each, sort), median of 20; reference: statx at "
                "every comparison, median of 5 | %.1f ms | %.1f ms | %.2f |\n",
                found, ours, naive, ours / naive);
}

// The picture appears; the server answers everything but the first STOR,
// which it never answers. Until the stream has given up on it (the reply
// limit), paused one cycle and published on a new connection, the picture
// is not on the server. Floor: the settle time, the reply limit and one
// cycle's pause.
void silent_server(int runs) {
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        test::TempDir station;
        std::filesystem::create_directory(station / "incoming");
        test::MemoryFtp server({}, [](int connection, const std::string& command) {
            return connection == 0 && command == "STOR image1.jpg" ? test::FtpFault::Silent : test::FtpFault::None;
        });
        FtpProfile p;
        p.FtpNom = "Relais";
        p.FtpActif = "true";
        p.FtpAdress = "127.0.0.1:" + std::to_string(server.port());
        p.FtpUser = "station";
        p.FtpPassw = "secret";
        p.DossierLocal = (station / "incoming").string();
        test::StreamHarness harness;
        harness.use_station(station.path());
        harness.start(p, 1, StreamTimings{});
        harness.run();
        harness.wait_for_line("FTP1: [SUCCÈS] Connecté");
        const std::string bytes = "\xFF\xD8 une image\xFF\xD9";
        const auto start = Clock::now();
        test::write_file(station / "incoming" / "sstv.jpg", bytes);
        while (server.files()["image1.jpg"] != bytes && Clock::now() - start < std::chrono::minutes(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        harness.stop_and_join();
    }
    const StreamTimings defaults;
    const double floor =
        std::chrono::duration<double>(defaults.settle + defaults.server_limits.reply + defaults.cycle_pause).count();
    const double ours = median(seconds);
    std::printf("| picture in folder to image1.jpg past a server silent in the upload, median of %d; reference: settle "
                "+ reply limit + one cycle's pause | %.1f s | %.1f s | %.2f |\n",
                runs, ours, floor, ours / floor);
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const int silent_runs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1;
    std::printf("| measure | ours | reference | ratio |\n|---|---|---|---|\n");
    crowded_folder();
    latency(pictures);
    idle_cost(idle_seconds);
    if (silent_runs > 0) silent_server(silent_runs);
    return 0;
}
