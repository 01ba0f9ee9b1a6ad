#pragma once

// Debian's vsftpd, unpacked into the build folder (never installed), run in
// the foreground on loopback with anonymous users allowed to write: a
// widespread real-world FTPS server for the client's tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat::test {

struct VsftpdOptions {
    // Explicit FTPS required for login and data, with TestCa's localhost
    // certificate; plain FTP when false.
    bool tls = true;
    // vsftpd 3.0.3 has no option for TLS 1.2 or 1.3; the limit is set in
    // an OpenSSL configuration given to it through OPENSSL_CONF.
    enum class TlsVersion { Any, Tls12Only, Tls13Only };
    TlsVersion version = TlsVersion::Any;
    // Another loopback address lets a relay take the same port numbers on
    // 127.0.0.1; "::1" serves IPv6 alone.
    std::string listen_address = "127.0.0.1";
    // Passive ports from this range; 0 leaves them to the kernel.
    std::uint16_t passive_first = 0;
    std::uint16_t passive_last = 0;
    // The certificate presented under TLS, one of TestCa's.
    TestCa::Name certificate = TestCa::Name::Localhost;
};

class Vsftpd {
public:
    // Waits until the server listens; throws std::runtime_error if it
    // does not start.
    explicit Vsftpd(VsftpdOptions options = {});
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    std::uint16_t port() const { return port_; }
    // Where uploads land. vsftpd shows the client this absolute path, not
    // "/", since it cannot chroot when run as the launching user.
    const std::filesystem::path& root() const { return root_; }
    const std::string& user() const { return user_; }
    // Any password does for the anonymous user, but vsftpd asks for one.
    const std::string& password() const { return password_; }

    // vsftpd's own log: connections, every command and reply, transfers.
    std::string log_text() const;

    // Stops the server and starts it again on the same port and folder,
    // presenting `certificate` from then on: vsftpd reads it only at start.
    void restart_with(TestCa::Name certificate);

private:
    // Starts vsftpd on `port` (0: a free one); an error text, empty once it
    // listens.
    std::string start(std::uint16_t port);

    VsftpdOptions options_;
    TempDir work_;
    std::filesystem::path root_;
    std::filesystem::path log_file_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::string user_ = "anonymous";
    std::string password_ = "station@example.org";
};

}  // namespace vistamat::test
