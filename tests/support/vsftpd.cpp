#include "support/vsftpd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

bool is_ipv6(const std::string& host) { return host.find(':') != std::string::npos; }

// `host` and `port` as the socket calls take them, IPv4 or IPv6.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

SocketAddress socket_address(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    if (is_ipv6(host)) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
        address.size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
        address.size = sizeof *v4;
    }
    return address;
}

std::uint16_t unused_port(const std::string& host) {
    SocketAddress address = socket_address(host, 0);
    const int probe = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error("vsftpd fixture: socket failed");
    auto* raw = reinterpret_cast<sockaddr*>(&address.storage);
    const bool ok = ::bind(probe, raw, address.size) == 0 && ::getsockname(probe, raw, &address.size) == 0;
    ::close(probe);
    if (!ok) throw std::runtime_error("vsftpd fixture: no free port");
    const auto* port = address.storage.ss_family == AF_INET6 ? &reinterpret_cast<sockaddr_in6*>(raw)->sin6_port
                                                               : &reinterpret_cast<sockaddr_in*>(raw)->sin_port;
    return ntohs(*port);
}

// The local address column of /proc/net/tcp or tcp6 for host:port: the raw
// address words in hexadecimal, each as the machine stores it.
std::string proc_net_address(const std::string& host, std::uint16_t port) {
    const SocketAddress address = socket_address(host, port);
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (address.storage.ss_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr.s6_addr;
        length = 16;
    } else {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr);
        length = 4;
    }
    std::string text;
    char word[9];
    for (std::size_t at = 0; at < length; at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + at, 4);
        std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(value));
        text += word;
    }
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, ":%04X", static_cast<unsigned>(port));
    return text + port_text;
}

// True once `pid` itself holds a socket listening on host:port. Asking
// the kernel rather than connecting leaves no probe session in the log and
// cannot mistake another server that took the port for ours.
bool listens(pid_t pid, const std::string& host, std::uint16_t port) {
    const std::string local = proc_net_address(host, port);
    std::ifstream table(is_ipv6(host) ? "/proc/net/tcp6" : "/proc/net/tcp");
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
