// What a stream costs a station, with the program's real timings against a
// local FTP server:
//   - the time from a picture appearing in the folder to its complete
//     arrival as image1.jpg (median of N pictures);
//   - the CPU time an idle, connected stream uses, scaled to one hour;
//   - the cost of one look at a folder holding 10,000 files.
//
//   build/bench/stream_bench [pictures] [idle seconds]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "stream/pictures.hpp"
#include "stream/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vistamat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
        const std::string bytes = "\xFF\xD8 picture " + std::to_string(i) + std::string(200 * 1024, 'x');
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
    std::printf("| picture in folder to image1.jpg complete, median of %d | %.2f s (min %.2f, max %.2f) |\n", pictures,
                median(seconds), *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()));
}

void idle_cost(int idle_seconds) {
    ConnectedStream stream;
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds() - cpu_before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("| CPU time of an idle connected stream, per hour (measured over %d s) | %.2f s |\n", idle_seconds,
                cpu / elapsed * 3600.0);
}

void crowded_folder() {
    test::TempDir station;
    for (int i = 0; i < 10000; ++i) test::write_file(station / ("f" + std::to_string(i) + ".jpg"), "x");
    std::vector<double> ms;
    std::size_t found = 0;
    for (int run = 0; run < 20; ++run) {
        const auto start = Clock::now();
        const auto candidates = list_candidates(station.path(), CandidateFilter{0ns});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        found = candidates ? candidates->size() : 0;
    }
    std::printf("| one look at a folder of %zu pictures (list, one statx each, sort), median of 20 | %.1f ms |\n", found,
                median(ms));
}

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    std::printf("| measure | value |\n|---|---|\n");
    crowded_folder();
    latency(pictures);
    idle_cost(idle_seconds);
    return 0;
}
