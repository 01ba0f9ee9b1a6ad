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
#include <stdexcept>
#include <vector>
#include <sstream>
#include <thread>

#include "median.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace {

using namespace vistamat;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::median;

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

// The program started in a station folder of its own under a private
// Xvfb; closed when this goes out of scope.
class Running {
public:
    explicit Running(bool streams) : here_(station_.path()) {
        test::write_file(station_ / "Config.xml", config_with_four_profiles(server_, streams));
        start_ = Clock::now();
        program_.emplace(std::vector<std::string>{VISTAMAT_BINARY},
                         test::ChildProcess::Options{.environment = {"DISPLAY=" + x_.name()},
                                                     .output_file = station_ / "output.txt"});
        window_ = x_.find_window("Vistamat v1.3.8");
        if (!window_) throw std::runtime_error("no window: " + program_->describe_exit());
    }
    ~Running() {
        if (window_) x_.ask_to_close(*window_);
    }

    // Seconds from start until the top panel's red quit cross shows.
    double first_frame() {
        while (Clock::now() - start_ < 30s) {
            const auto top = x_.screenshot(*window_, 550, 80);
            const bool drawn = std::any_of(top.begin(), top.end(), [](const auto& row) {
                return std::any_of(row.begin(), row.end(),
                                   [](const test::Rgb& p) { return p.r > 180 && p.g < 90 && p.b < 90; });
            });
            if (drawn) return std::chrono::duration<double>(Clock::now() - start_).count();
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    pid_t pid() const { return program_->pid(); }

private:
    test::TempDir station_;
    test::CurrentDir here_;
    test::PyFtpServer server_;
    test::XServer x_;
    Clock::time_point start_;
    std::optional<test::ChildProcess> program_;
    std::optional<test::WindowId> window_;
};

struct Idle {
    double cpu_per_minute = -1;  // seconds
    long peak_kb = -1;
};

Idle idle(bool streams, int idle_seconds) {
    Running running(streams);
    running.first_frame();
    std::this_thread::sleep_for(5s);  // the streams connect and go idle
    const double cpu_before = cpu_seconds(running.pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu = cpu_seconds(running.pid()) - cpu_before;
    return Idle{cpu / (std::chrono::duration<double>(Clock::now() - idle_start).count() / 60.0),
                std::atol(status_field(running.pid(), "VmHWM").c_str())};
}

}  // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    constexpr int starts = 5;
    std::vector<double> ours_first, bare_first;
    // Alternated, so that caches warm both alike.
    for (int i = 0; i < starts; ++i) {
        ours_first.push_back(Running(true).first_frame());
        bare_first.push_back(Running(false).first_frame());
    }
    const Idle ours = idle(true, idle_seconds);
    const Idle bare = idle(false, idle_seconds);

    std::printf("| measure | four streams | no stream (reference) | ratio |\n|---|---|---|---|\n");
    std::printf("| start to first frame (window mapped, top panel drawn), Xvfb, median of %d | %.2f s | %.2f s | %.2f |\n",
                starts, median(ours_first), median(bare_first), median(ours_first) / median(bare_first));
    std::printf("| CPU time while idle (over %d s), per minute | %.2f s | %.2f s | %.2f |\n", idle_seconds,
                ours.cpu_per_minute, bare.cpu_per_minute, ours.cpu_per_minute / bare.cpu_per_minute);
    std::printf("| peak resident memory (VmHWM) | %.0f MB | %.0f MB | %.2f |\n", ours.peak_kb / 1024.0,
                bare.peak_kb / 1024.0, static_cast<double>(ours.peak_kb) / static_cast<double>(bare.peak_kb));
    return 0;
}
