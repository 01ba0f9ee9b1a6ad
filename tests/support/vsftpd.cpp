#include "support/vsftpd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace vistamat::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds START_LIMIT{20};
// Another process may take the port between our probe and vsftpd's bind.
constexpr int PORT_ATTEMPTS = 5;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::uint16_t unused_port(const std::string& host) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error("vsftpd fixture: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    const bool ok = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(probe);
    if (!ok) throw std::runtime_error("vsftpd fixture: no free port");
    return ntohs(address.sin_port);
}

// True once `pid` itself holds a socket listening on host:port. Asking
// the kernel rather than connecting leaves no probe session in the log and
// cannot mistake another server that took the port for ours.
bool listens(pid_t pid, const std::string& host, std::uint16_t port) {
    in_addr address{};
    ::inet_pton(AF_INET, host.c_str(), &address);
    char local[32];
    // /proc/net/tcp prints the address as the raw network-order word.
    std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(address.s_addr),
                  static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::set<std::string> inodes;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (local_address == local && state == "0A") inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored);
        if (inodes.count(target.string()) != 0) return true;
    }
    return false;
}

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
    out << "listen=YES\n"
           "listen_ipv6=NO\n"
        << "listen_address=" << options.listen_address << "\n"
        << "listen_port=" << port << "\n"
        << "background=NO\n"
           // Lets vsftpd run without root and never switch users; it then
           // serves the anonymous user from anon_root without chroot.
           "run_as_launching_user=YES\n"
           "ftp_username=nobody\n"
           "isolate=NO\n"
           "isolate_network=NO\n"
           "seccomp_sandbox=NO\n"
        << "secure_chroot_dir=" << empty.string() << "\n"
        << "allow_writeable_chroot=YES\n"
           "anonymous_enable=YES\n"
           "local_enable=NO\n"
           "write_enable=YES\n"
           "anon_upload_enable=YES\n"
           "anon_mkdir_write_enable=YES\n"
           "anon_other_write_enable=YES\n"
           "anon_umask=022\n"
        << "anon_root=" << root.string() << "\n"
        // Passive ports are left to the kernel unless a range is given, so
        // fixtures running side by side never compete for a fixed range.
        << "pasv_enable=YES\n";
    if (options.passive_first != 0) {
        out << "pasv_min_port=" << options.passive_first << "\n"
            << "pasv_max_port=" << options.passive_last << "\n";
    }
    out << "xferlog_enable=YES\n"
           "xferlog_std_format=NO\n"
           "log_ftp_protocol=YES\n"
           "syslog_enable=NO\n"
        << "vsftpd_log_file=" << log.string() << "\n";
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
            << "rsa_cert_file=" << ca.cert_file(options.certificate).string() << "\n"
            << "rsa_private_key_file=" << ca.key_file(options.certificate).string() << "\n";
    } else {
        out << "ssl_enable=NO\n";
    }
    return out.str();
}

}  // namespace

Vsftpd::Vsftpd(VsftpdOptions options) : options_(std::move(options)), root_(work_ / "root"), log_file_(work_ / "vsftpd.log") {
    std::filesystem::create_directory(root_);
    // vsftpd insists this exists even when it never chroots into it.
    std::filesystem::create_directory(work_ / "empty");
    if (const std::string failure = start(0); !failure.empty()) throw std::runtime_error(failure);
}

std::string Vsftpd::start(std::uint16_t fixed_port) {
    namespace fs = std::filesystem;
    const fs::path config = work_ / "vsftpd.conf";
    const fs::path output = work_ / "vsftpd.out";

    ChildProcess::Options child{.killed_with_parent = true, .output_file = output};
    if (options_.tls && options_.version != VsftpdOptions::TlsVersion::Any) {
        const fs::path limits = work_ / "openssl.cnf";
        std::ofstream(limits) << openssl_limits(options_.version);
        child.environment.push_back("OPENSSL_CONF=" + limits.string());
    }

    std::string failure;
    for (int attempt = 0; attempt < PORT_ATTEMPTS; ++attempt) {
        const std::uint16_t port = fixed_port != 0 ? fixed_port : unused_port(options_.listen_address);
        std::ofstream(config, std::ios::trunc) << configuration(options_, port, root_, work_ / "empty", log_file_);
        std::ofstream(output, std::ios::trunc).close();
        process_.emplace(std::vector<std::string>{VISTAMAT_VSFTPD, config.string()}, child);

        const auto deadline = Clock::now() + START_LIMIT;
        while (!listens(process_->pid(), options_.listen_address, port) && !process_->has_exited() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (listens(process_->pid(), options_.listen_address, port)) {
            port_ = port;
            return {};
        }
        const bool ended = process_->has_exited();
        failure = "vsftpd " + (ended ? process_->describe_exit() : "did not listen within 20 s") + ": " + slurp(output);
        process_.reset();
        if (!ended || failure.find("could not bind") == std::string::npos) break;
    }
    return failure;
}

void Vsftpd::restart_with(TestCa::Name certificate) {
    process_.reset();
    options_.certificate = certificate;
    if (const std::string failure = start(port_); !failure.empty()) throw std::runtime_error(failure);
}

Vsftpd::~Vsftpd() = default;

std::string Vsftpd::log_text() const { return slurp(log_file_); }

}  // namespace vistamat::test
