/*
 * Runs a Python FTP server as a child process for the lifetime of the object. The constructor
 * creates the root directory and an empty command log, turns the options into arguments and waits
 * for the child to print its port. After that the two sides share only files: the child appends
 * the commands it receives to the log, which commands reads and clear_commands empties.
 */
#include "support/ftp_server.hpp"

#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace vistamat::test {

namespace {

// Generous: python3 and its modules may load slowly on a busy CI machine.
constexpr std::chrono::seconds START_LIMIT{20};

}  // namespace

PyFtpServer::PyFtpServer(FtpServerOptions options)
    : options_(std::move(options)), root_(work_ / "root"), commands_log_(work_ / "commands.log") {
    std::filesystem::create_directory(root_);
    std::ofstream(commands_log_).close();

    std::vector<std::string> argv = {
        "/usr/bin/python3",  std::string(VISTAMAT_TEST_SUPPORT_DIR) + "/ftp_server.py",
        "--root",            host_path(root_),
        "--user",            options_.user,
        "--password",        options_.password,
        "--commands-log",    host_path(commands_log_),
        "--listen-address",  options_.listen_address,
        "--exit-on-stdin-eof",
    };
    if (!options_.user_without_password.empty()) {
        argv.insert(argv.end(), {"--user-without-password", options_.user_without_password});
    }
    if (options_.tls) {
        const TestCa& ca = TestCa::shared();
        argv.insert(argv.end(), {"--tls", "--cert", host_path(ca.cert_file(options_.certificate)), "--key",
                                 host_path(ca.key_file(options_.certificate))});
    }
    if (!options_.permissions.empty()) argv.insert(argv.end(), {"--permissions", options_.permissions});
    if (options_.idle_timeout.count() > 0) {
        // Dividing by 1000.0 keeps fractions of a second: a count of 1500 is passed as "1.500000".
        // A count of 0 leaves the option out.
        argv.insert(argv.end(), {"--idle-timeout", std::to_string(options_.idle_timeout.count() / 1000.0)});
    }
    if (options_.command_delay.count() > 0) {
        argv.insert(argv.end(), {"--command-delay", std::to_string(options_.command_delay.count() / 1000.0)});
    }
    // The open standard input goes with --exit-on-stdin-eof: the server ends when that pipe
    // closes.
    process_.emplace(argv, ChildProcess::Options{.capture_stdout = true, .stdin_lifeline = true});

    const auto line = process_->read_line(START_LIMIT);
    process_->close_stdout();
    int port = 0;
    try {
        port = line ? std::stoi(*line) : 0;
    } catch (const std::exception&) {
        // Text that is no number, or one too large for int, ends up as 0 and fails the range check
        // below along with a missing line.
        port = 0;
    }
    if (port <= 0 || port > 65535) {
        // The message is put together before process_ is reset, because describe_exit needs the
        // process object.
        const std::string how = line ? "printed \"" + *line + "\" instead of its port"
                                     : "gave no port within " + std::to_string(START_LIMIT.count()) + " s (" +
                                           process_->describe_exit() + "; its errors are above)";
        process_.reset();
        throw std::runtime_error("the pyftpdlib test server " + how);
    }
    port_ = static_cast<std::uint16_t>(port);
}

PyFtpServer::~PyFtpServer() = default;

std::vector<std::string> PyFtpServer::commands() const {
    std::vector<std::string> lines;
    // A log that cannot be opened gives an empty list, not an error.
    std::ifstream in(commands_log_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void PyFtpServer::clear_commands() {
    // The server appends with O_APPEND, so it goes on writing at the new end.
    std::error_code ignored;
    std::filesystem::resize_file(commands_log_, 0, ignored);
}

}  // namespace vistamat::test
