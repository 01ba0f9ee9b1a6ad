// Publishes pictures with our FTP client and with curl against the same
// vsftpd, plain and with explicit TLS, on bare loopback and through a relay
// that adds a round trip of an internet path, then puts one large picture
// with each against pyftpdlib and vsftpd. Prints, per job, the median time
// of each client, their ratio, and the commands each sent.
//
//   build/bench/ftp_bench [iterations] [large]
//
// "large" runs only the 50 MB puts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "delay_proxy.hpp"
#include "median.hpp"
#include "publishing/ftp_connection.hpp"
#include "support/ftp_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace {

using namespace vistamat;
using Clock = std::chrono::steady_clock;
using asio::awaitable;

constexpr int HISTORY = 30;
constexpr std::chrono::milliseconds ONE_WAY_DELAY{20};

// The bytes depend on their index alone, so a given size yields the same content on every run.
std::string picture_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

std::string history_name(int i) { return "image" + std::to_string(i) + ".jpg"; }

// Every name of the history present, so each rename really happens.
void fill_history(const std::filesystem::path& root) {
    for (int i = 1; i <= HISTORY; ++i) test::write_file(root / history_name(i), "x");
}

// Counts over the whole log text; a single run's figure comes from the difference of two calls in
// measure().
std::size_t commands_in(const std::string& log) {
    std::size_t count = 0;
    for (std::size_t pos = 0; (pos = log.find("FTP command:", pos)) != std::string::npos; ++pos) ++count;
    return count;
}

// Borrows the picture, which must outlive the run. With rotate unset, only the put is made, onto
// image1.jpg.
struct Job {
    bool rotate;
    const std::string* picture;
};

// Strings are taken by value so that they live in the coroutine frame across suspensions. A failed
// connection yields false; afterwards only the put decides the result, as the outcomes of the
// delete, the renames and the quit are ignored.
awaitable<bool> ours(bool secure, std::string address, std::string user, std::string password, Job job) {
    const ftp::Limits limits;
    const std::string tls_name = "localhost";
    auto connection = co_await open_connection(limits, secure, address, tls_name, user, password);
    if (!connection) co_return false;
    if (job.rotate) {
        (void)co_await connection->delete_file(history_name(HISTORY));
        // Runs from the old end down so that each target name is already free: after the delete of
        // image30, image29 becomes image30, and so on until image1 becomes image2 and leaves its
        // name to the new picture.
        for (int i = HISTORY - 1; i >= 1; --i) (void)co_await connection->rename(history_name(i), history_name(i + 1));
    }
    const auto stored = co_await connection->put(history_name(1), *job.picture);
    (void)co_await connection->quit();
    co_return stored.ok();
}

// Builds the same job for curl: the quoted commands run before the transfer, in the order given.
// The upload is named image1.jpg whatever the local file is called.
std::vector<std::string> curl_command(bool secure, const std::string& host_port, const std::string& login,
                                      const std::filesystem::path& file, bool rotate) {
    std::vector<std::string> argv = {"curl", "-sS", "--user", login};
    // With --ssl-reqd curl fails rather than carry on in clear, so a TLS row cannot time a plain
    // transfer.
    if (secure) argv.insert(argv.end(), {"--ssl-reqd", "--cacert", test::TestCa::shared().ca_file().string()});
    if (rotate) {
        // '*' lets curl go on when a quoted command fails, as our client does.
        argv.insert(argv.end(), {"-Q", "*DELE " + history_name(HISTORY)});
        // The 29 renames take two commands each, which with the DELE makes 59 quoted commands.
        for (int i = HISTORY - 1; i >= 1; --i) {
            argv.insert(argv.end(), {"-Q", "*RNFR " + history_name(i), "-Q", "*RNTO " + history_name(i + 1)});
        }
    }
    argv.insert(argv.end(), {"-T", file.string(), "ftp://" + host_port + "/" + history_name(1)});
    return argv;
}

bool run_curl(const std::vector<std::string>& argv) {
    const auto result = test::run_command(argv);
    if (result.exit_code != 0) std::fprintf(stderr, "curl: %s\n", result.output.c_str());
    return result.exit_code == 0;
}

// The command count is that of the last run, while the median covers all runs, failed ones
// included.
struct Measure {
    double median_ms = 0;
    std::size_t commands = 0;
    int runs = 0;
    int failed = 0;  // runs whose job did not succeed
};

// `commands` counts what the server has received so far.
template <class Commands, class Run>
Measure measure(int iterations, const std::filesystem::path& root, Commands commands, Run run) {
    std::vector<double> times;
    Measure result;
    for (int i = 0; i < iterations; ++i) {
        // Done before the clock starts, because a rotating run shifts the names. Neither this nor
        // the command counts enter the timing.
        fill_history(root);
        const std::size_t before = commands();
        const auto start = Clock::now();
        ++result.runs;
        if (!run()) ++result.failed;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        result.commands = commands() - before;
    }
    // median() indexes its sorted values, so at least one iteration is needed; 20 runs give the
    // eleventh smallest time.
    result.median_ms = bench::median(times);
    return result;
}

template <class Run>
Measure measure(int iterations, const test::Vsftpd& server, Run run) {
    return measure(iterations, server.root(), [&] { return commands_in(server.log_text()); }, run);
}

// A ratio below 1 means our client was faster: 10 ms against 20 ms prints 0.50. Failures read as
// failed over total runs, such as 0/20.
void report(const std::string& name, const Measure& mine, const Measure& theirs) {
    const auto failures = [](const Measure& m) { return std::to_string(m.failed) + "/" + std::to_string(m.runs); };
    std::printf("| %-34s | %9.1f | %9.1f | %5.2f | %8zu | %8zu | %6s | %6s |\n", name.c_str(), mine.median_ms,
                theirs.median_ms, mine.median_ms / theirs.median_ms, mine.commands, theirs.commands,
                failures(mine).c_str(), failures(theirs).c_str());
    std::fflush(stdout);
}

// Our client sends the picture from memory and curl reads it from a file, so both come from the
// same string.
void run_jobs(bool secure, int iterations, const test::TempDir& files) {
    test::Vsftpd server(test::VsftpdOptions{.tls = secure});
    const std::string kind = secure ? "TLS" : "plain";
    const std::string small = picture_of(200 * 1024);
    const std::string large = picture_of(100 * 1024 * 1024);
    test::write_file(files / "small.jpg", small);
    test::write_file(files / "large.jpg", large);
    const std::string user = server.user();
    const std::string password = server.password();

    // Only the port tells a direct job from a delayed one; the history and the command counts
    // still go through the server itself.
    auto compare = [&](const std::string& name, std::uint16_t port, const std::string& picture,
                       const std::filesystem::path& file, bool rotate, int runs) {
        const std::string host_port = "localhost:" + std::to_string(port);
        const Job job{rotate, &picture};
        const Measure mine = measure(runs, server, [&] {
            return test::run_async([&](auto) { return ours(secure, host_port, user, password, job); });
        });
        // The arguments are built once, outside the timing, but each timed run includes starting a
        // curl process.
        const auto argv = curl_command(secure, host_port, user + ":" + password, file, rotate);
        const Measure theirs = measure(runs, server, [&] { return run_curl(argv); });
        report(kind + ", " + name, mine, theirs);
    };

    compare("publication, loopback", server.port(), small, files / "small.jpg", true, iterations);
    {
        // Adds 40 ms to a round trip. The inner scope ends the relay before the next job, which
        // goes straight to the server.
        vistamat::bench::DelayProxy proxy(server.port(), ONE_WAY_DELAY);
        compare("publication, +20 ms each way", proxy.port(), small, files / "small.jpg", true,
                std::max(3, iterations / 4));
    }
    compare("100 MB put, loopback", server.port(), large, files / "large.jpg", false, std::max(3, iterations / 4));
}

// One large picture, plain FTP, the only job on the connection: what the
// data connection's own speed decides, against each kind of server.
void run_large_puts(int runs, const test::TempDir& files) {
    const std::string picture = picture_of(50 * 1024 * 1024);
    test::write_file(files / "50mb.jpg", picture);
    const Job job{false, &picture};

    // Takes the root and a command counter as arguments because the two servers report received
    // commands differently: one as a list, the other in its log.
    auto compare = [&](const std::string& name, std::uint16_t port, const std::filesystem::path& root,
                       const std::string& user, const std::string& password, auto commands) {
        const std::string host_port = "localhost:" + std::to_string(port);
        const Measure mine = measure(runs, root, commands, [&] {
            return test::run_async([&](auto) { return ours(false, host_port, user, password, job); });
        });
        const auto argv = curl_command(false, host_port, user + ":" + password, files / "50mb.jpg", false);
        const Measure theirs = measure(runs, root, commands, [&] { return run_curl(argv); });
        report(name, mine, theirs);
    };

    {
        test::PyFtpServer server;
        compare("plain, 50 MB put, pyftpdlib", server.port(), server.root(), server.user(), server.password(),
                [&] { return server.commands().size(); });
    }
    {
        test::Vsftpd server(test::VsftpdOptions{.tls = false});
        compare("plain, 50 MB put, vsftpd", server.port(), server.root(), server.user(), server.password(),
                [&] { return commands_in(server.log_text()); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the lower bound turns into one run.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bool only_large = argc > 2 && std::string(argv[2]) == "large";
    // Done before the TLS jobs open a connection; curl is given the test authority through its own
    // --cacert option.
    test::TestCa::shared().trust_for_this_process();
    test::TempDir files;
    // These counts repeat the expressions in run_jobs and in the last call below, and must change
    // with them; 20 iterations give 5 and 10.
    std::printf("Median of %d runs (%d on the delayed path and for 100 MB, %d for 50 MB); time in ms; "
                "ratio = ours / curl.\n",
                iterations, std::max(3, iterations / 4), std::max(5, iterations / 2));
    std::printf("| %-34s | %9s | %9s | %5s | %8s | %8s | %6s | %6s |\n", "job", "ours", "curl", "ratio", "cmds ours",
                "cmds curl", "failed ours", "failed curl");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(7, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(8, '-').c_str(), std::string(8, '-').c_str());
    if (!only_large) {
        run_jobs(false, iterations, files);
        run_jobs(true, iterations, files);
    }
    run_large_puts(std::max(5, iterations / 2), files);
    return 0;
}
