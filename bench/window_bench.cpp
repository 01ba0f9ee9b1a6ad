// The running program as a station leaves it: under Xvfb, four profiles
// connected to a local FTP server and idle. Prints the time from start to
// the first drawn frame, the CPU time per minute of idling, and the peak
// memory, each beside the same program with no active profile, which is
// what the window alone costs.
//
//   build/bench/window_bench [idle seconds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace {

using namespace vistamat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
    }
    return "?";
}

std::string config_with_four_profiles(const test::PyFtpServer& server, bool active) {
    std::string xml = "<Config>";
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string n = std::to_string(slot);
        xml += "<FTP" + n + "><FtpNom>Relais" + n + "</FtpNom><FtpActif>" + (active ? "true" : "false") +
               "</FtpActif><FtpAdress>127.0.0.1:" +
               std::to_string(server.port()) + "</FtpAdress><FtpUser>" + server.user() + "</FtpUser><FtpPassw>" +
               server.password() + "</FtpPassw><DossierLocal>in" + n + "</DossierLocal></FTP" + n + ">";
    }
    return xml + "</Config>";
}

struct Figures {
    double first_frame = -1;      // seconds
    double cpu_per_minute = -1;   // seconds
    long peak_kb = -1;
};

std::optional<Figures> measure(bool streams, int idle_seconds) {
    test::TempDir station;
    ::chdir(station.path().c_str());
    test::PyFtpServer server;
    test::write_file(station / "Config.xml", config_with_four_profiles(server, streams));
    test::XServer x;

    const auto start = Clock::now();
    test::ChildProcess program({VISTAMAT_BINARY}, test::ChildProcess::Options{.environment = {"DISPLAY=" + x.name()},
                                                                             .output_file = station / "output.txt"});
    const auto window = x.find_window("Vistamat v1.3.8");
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", program.describe_exit().c_str());
        return std::nullopt;
    }
    Figures figures;
    // The first frame is there once the top panel's red quit cross shows.
    while (Clock::now() - start < 30s) {
        const auto top = x.screenshot(*window, 550, 80);
        const bool drawn = std::any_of(top.begin(), top.end(), [](const auto& row) {
            return std::any_of(row.begin(), row.end(), [](const test::Rgb& p) { return p.r > 180 && p.g < 90 && p.b < 90; });
        });
        if (drawn) {
            figures.first_frame = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(5ms);
    }

    std::this_thread::sleep_for(5s);  // the streams connect and go idle
    const double cpu_before = cpu_seconds(program.pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds(program.pid()) - cpu_before;
    figures.cpu_per_minute = cpu / (std::chrono::duration<double>(Clock::now() - idle_start).count() / 60.0);
    figures.peak_kb = std::atol(status_field(program.pid(), "VmHWM").c_str());
    x.ask_to_close(*window);
    ::chdir("/");
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const auto ours = measure(true, idle_seconds);
    const auto bare = measure(false, idle_seconds);
    if (!ours || !bare) return 1;

    std::printf("| measure | four streams | no stream (reference) | ratio |\n|---|---|---|---|\n");
    std::printf("| start to first frame (window mapped, top panel drawn), Xvfb | %.2f s | %.2f s | %.2f |\n",
                ours->first_frame, bare->first_frame, ours->first_frame / bare->first_frame);
    std::printf("| CPU time while idle (over %d s), per minute | %.2f s | %.2f s | %.2f |\n", idle_seconds,
                ours->cpu_per_minute, bare->cpu_per_minute, ours->cpu_per_minute / bare->cpu_per_minute);
    std::printf("| peak resident memory (VmHWM) | %.0f MB | %.0f MB | %.2f |\n", ours->peak_kb / 1024.0,
                bare->peak_kb / 1024.0, static_cast<double>(ours->peak_kb) / static_cast<double>(bare->peak_kb));
    return 0;
}
