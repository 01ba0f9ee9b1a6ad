// What publishing a very large picture costs in memory: a stream with the
// program's real timings, connected to pyftpdlib on loopback, publishes a
// sparse JPEG of the given size (1 GB unless told). The figure is the peak
// resident memory of this process (VmHWM) once the picture is out, beside
// the same figure while the stream sat connected and idle before it. The
// server is a child process: its memory is not counted.
//
//   build/bench/memory_bench [megabytes]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vistamat;
using namespace std::chrono_literals;

// VmHWM of this process, in kB; -1 when the system does not say.
long peak_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A JPEG of `size` bytes that takes no room on the disk: its start and end
// markers around a hole. Made under another name, so that the stream only
// ever sees it whole.
bool make_sparse_picture(const std::filesystem::path& path, std::uint64_t size) {
    const auto making = std::filesystem::path(path).replace_extension(".part");
    const int fd = ::open(making.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::pwrite(fd, "\xFF\xD8", 2, 0) == 2 &&
                      ::pwrite(fd, "\xFF\xD9", 2, static_cast<off_t>(size - 2)) == 2;
    if (::close(fd) != 0 || !made) return false;
    std::error_code error;
    std::filesystem::rename(making, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1024;
    const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;

    test::TempDir station;
    test::CurrentDir here(station.path());
    const auto incoming = station / "incoming";
    std::filesystem::create_directory(incoming);
    test::PyFtpServer server;
    test::StreamHarness harness;
    harness.use_station(station.path());
    harness.start(test::loopback_profile(server.port(), server.user(), server.password(), incoming, ""), 1,
                  StreamTimings{});
    harness.run();
    if (!harness.wait_for_line("FTP1: [SUCCÈS] Connecté") || !harness.wait_for_cycles(2)) {
        std::fprintf(stderr, "the stream did not connect\n");
        return 1;
    }
    const long idle = peak_kb();

    if (!make_sparse_picture(incoming / "big.jpg", size)) {
        std::fprintf(stderr, "cannot make the picture in %s\n", incoming.c_str());
        return 1;
    }
    const bool sent = harness.wait_until(
        [](const std::vector<StreamEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const StreamEvent& event) {
                return test::line_is(test::log_text(event), "FTP1: [OK] Image envoyée");
            });
        },
        std::chrono::seconds(600));
    const long peak = peak_kb();
    std::error_code error;
    const auto stored = std::filesystem::file_size(server.root() / "image1.jpg", error);
    harness.stop_and_join();
    if (!sent || error || stored != size) {
        std::fprintf(stderr, "the picture was not published whole (%s)\n",
                     sent ? "wrong size on the server" : "no publication line");
        for (const auto& line : harness.described()) std::fprintf(stderr, "  %s\n", line.c_str());
        return 1;
    }
    std::printf("| peak resident memory (VmHWM) of the process that publishes a %ld MB picture (sparse JPEG, "
                "pyftpdlib); reference: the same process connected and idle before it | %.0f MB | %.0f MB | %.2f |\n",
                megabytes, static_cast<double>(peak) / 1024.0, static_cast<double>(idle) / 1024.0,
                static_cast<double>(peak) / static_cast<double>(idle));
    return 0;
}
