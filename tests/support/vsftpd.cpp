/*
 * Runs a real vsftpd as a child process for the length of a test. The constructor lays out a work
 * folder and calls start(), which picks a port, writes the configuration for it, launches the
 * server and polls until that very process listens. A restart goes through the same start() with
 * the port already known, so clients can reconnect to the same address. Folder, log and options
 * outlive each process, which is why the log stays readable between restarts.
 */
#include "support/vsftpd.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/host_path.hpp"
#include "support/sockets.hpp"
#include "support/test_ca.hpp"

namespace vistamat::test {

namespace {

using Clock = std::chrono::steady_clock;

// Counts for each attempt, not for all of them together. The failure text in start() spells out
// the 20 s, so change both together.
constexpr std::chrono::seconds START_LIMIT{20};
// Another process may take the port between our probe and vsftpd's bind.
constexpr int PORT_ATTEMPTS = 5;

// A file that cannot be opened gives an empty string, so the log can be asked for before vsftpd
// has written one.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool is_ipv6(const std::string& host) { return host.find(':') != std::string::npos; }

// Binds a probe socket to port 0 of the host, which makes the kernel choose a free port, then
// reads the choice back. The port is free again on return, so it is a good guess rather than a
// reservation; start() copes with losing it.
std::uint16_t unused_port(const std::string& host) {
    sockaddr_storage address{};
    sockets::Length size = 0;
    if (is_ipv6(host)) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
        size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
        size = sizeof *v4;
    }
    const int probe = sockets::open_stream(address.ss_family);
    if (probe < 0) throw std::runtime_error("vsftpd fixture: socket failed");
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The zeroed address still holds port 0 here; getsockname overwrites it with the port the
    // kernel gave, which port_of() reads below.
    const bool ok = ::bind(probe, raw, size) == 0 && ::getsockname(probe, raw, &size) == 0;
    // Closed before the result is looked at, so the throw below leaves no descriptor open and
    // vsftpd can bind the port.
    sockets::close(probe);
    if (!ok) throw std::runtime_error("vsftpd fixture: no free port");
    return sockets::port_of(address);
}

// Tls12Only sets a ceiling and anything else a floor of TLS 1.3, so Any must not be passed;
// start() sees to that. The sections form a chain, init to ssl to limits, which OpenSSL follows to
// reach the limit.
std::string openssl_limits(VsftpdOptions::TlsVersion version) {
    const char* limit = version == VsftpdOptions::TlsVersion::Tls12Only ? "MaxProtocol = TLSv1.2" : "MinProtocol = TLSv1.3";
    return std::string("openssl_conf = init\n"
                       "[init]\n"
                       "ssl_conf = ssl\n"
                       "[ssl]\n"
                       "system_default = limits\n"
                       "[limits]\n") +
           limit + "\n";
}

std::string configuration(const VsftpdOptions& options, std::uint16_t port, const std::filesystem::path& root,
                          const std::filesystem::path& empty, const std::filesystem::path& log) {
    std::ostringstream out;
    // vsftpd listens on one family: listen for IPv4, listen_ipv6 for IPv6.
    if (is_ipv6(options.listen_address)) {
        out << "listen=NO\n"
               "listen_ipv6=YES\n"
            << "listen_address6=" << options.listen_address << "\n";
    } else {
        out << "listen=YES\n"
               "listen_ipv6=NO\n"
            << "listen_address=" << options.listen_address << "\n";
    }
    out << "listen_port=" << port << "\n"
        << "background=NO\n"
           // Lets vsftpd run without root and never switch users; it then
           // serves the anonymous user from anon_root without chroot.
           "run_as_launching_user=YES\n"
           "ftp_username=nobody\n"
           "isolate=NO\n"
           "isolate_network=NO\n"
           "seccomp_sandbox=NO\n"
        << "secure_chroot_dir=" << host_path(empty) << "\n"
        << "allow_writeable_chroot=YES\n"
           "anonymous_enable=YES\n"
           "local_enable=NO\n"
           "write_enable=YES\n"
           "anon_upload_enable=YES\n"
           "anon_mkdir_write_enable=YES\n"
           "anon_other_write_enable=YES\n"
           "anon_umask=022\n"
        << "anon_root=" << host_path(root) << "\n"
        // Passive ports are left to the kernel unless a range is given, so
        // fixtures running side by side never compete for a fixed range.
        << "pasv_enable=YES\n";
    // Only passive_first decides: with 0 there, passive_last is ignored.
    if (options.passive_first != 0) {
        out << "pasv_min_port=" << options.passive_first << "\n"
            << "pasv_max_port=" << options.passive_last << "\n";
    }
    // The protocol lines that log_text() promises appear only in vsftpd's own log format, so
    // xferlog_std_format has to stay NO.
    out << "xferlog_enable=YES\n"
           "xferlog_std_format=NO\n"
           "log_ftp_protocol=YES\n"
           "syslog_enable=NO\n"
        << "vsftpd_log_file=" << host_path(log) << "\n";
    // The shared CA is touched only here, so a plain FTP server works without one. With
    // require_ssl_reuse, a data connection must resume the TLS session of its control connection
    // or vsftpd refuses it.
    if (options.tls) {
        const TestCa& ca = TestCa::shared();
        out << "ssl_enable=YES\n"
               "allow_anon_ssl=YES\n"
               "force_anon_logins_ssl=YES\n"
               "force_anon_data_ssl=YES\n"
               "force_local_logins_ssl=YES\n"
               "force_local_data_ssl=YES\n"
               "require_ssl_reuse=YES\n"
               "ssl_sslv2=NO\n"
               "ssl_sslv3=NO\n"
            << "rsa_cert_file=" << host_path(ca.cert_file(options.certificate)) << "\n"
            << "rsa_private_key_file=" << host_path(ca.key_file(options.certificate)) << "\n";
    } else {
        out << "ssl_enable=NO\n";
    }
    return out.str();
}

}  // namespace

// root_ and log_file_ are built from work_, which works because work_ is declared before them.
Vsftpd::Vsftpd(VsftpdOptions options) : options_(std::move(options)), root_(work_ / "root"), log_file_(work_ / "vsftpd.log") {
    std::filesystem::create_directory(root_);
    // vsftpd insists this exists even when it never chroots into it.
    std::filesystem::create_directory(work_ / "empty");
    if (const std::string failure = start(0); !failure.empty()) throw std::runtime_error(failure);
}

// Tries up to PORT_ATTEMPTS times. With fixed_port 0 each try takes a new port, so the
// configuration is written anew inside the loop; with a fixed port the same one is tried again,
// which gives a port still in use time to come free.
std::string Vsftpd::start(std::uint16_t fixed_port) {
    namespace fs = std::filesystem;
    const fs::path config = work_ / "vsftpd.conf";
    const fs::path output = work_ / "vsftpd.out";

    ChildProcess::Options child{.killed_with_parent = true, .output_file = output};
    if (options_.tls && options_.version != VsftpdOptions::TlsVersion::Any) {
        const fs::path limits = work_ / "openssl.cnf";
        // Binary: Windows would end the lines with CR LF, which vsftpd and
        // OpenSSL on the Linux side take as part of the values.
        std::ofstream(limits, std::ios::binary) << openssl_limits(options_.version);
        child.environment.push_back("OPENSSL_CONF=" + host_path(limits));
    }

    std::string failure;
    for (int attempt = 0; attempt < PORT_ATTEMPTS; ++attempt) {
        const std::uint16_t port = fixed_port != 0 ? fixed_port : unused_port(options_.listen_address);
        std::ofstream(config, std::ios::binary | std::ios::trunc) << configuration(options_, port, root_, work_ / "empty", log_file_);
        // Emptied before each try, so the search for "could not bind" below sees only what the
        // current process wrote.
        std::ofstream(output, std::ios::trunc).close();
        process_.emplace(std::vector<std::string>{VISTAMAT_VSFTPD, host_path(config)}, child);

        const auto deadline = Clock::now() + START_LIMIT;
        // Asks about this process's pid, not merely whether the port answers: another program that
        // took the port first would otherwise pass for vsftpd.
        while (!process_listens(process_->pid(), options_.listen_address, port) && !process_->has_exited() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The loop also ends on exit or timeout, so the reason is settled by asking once more.
        // port_ changes only on success.
        if (process_listens(process_->pid(), options_.listen_address, port)) {
            port_ = port;
            return {};
        }
        const bool ended = process_->has_exited();
        failure = "vsftpd " + (ended ? process_->describe_exit() : "did not listen within 20 s") + ": " + slurp(output);
        process_.reset();
        // Only a lost race for the port is worth another try. A server that hung, or that ended
        // for another reason such as a bad option, would do the same again.
        if (!ended || failure.find("could not bind") == std::string::npos) break;
    }
    return failure;
}

// The old process has to go first, since the new one binds the same port_. If the start fails,
// this throws and no server is left running.
void Vsftpd::restart_with(TestCa::Name certificate) {
    process_.reset();
    options_.certificate = certificate;
    if (const std::string failure = start(port_); !failure.empty()) throw std::runtime_error(failure);
}

Vsftpd::~Vsftpd() = default;

std::string Vsftpd::log_text() const { return slurp(log_file_); }

}  // namespace vistamat::test
