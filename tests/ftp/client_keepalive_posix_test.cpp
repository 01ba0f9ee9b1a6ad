// The keep-alive timings of the control connection, read back from the
// socket: only POSIX lets a program read them (Windows sets them through an
// ioctl that has no reading counterpart).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ftp/client.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/run_async.hpp"

namespace vistamat::ftp {
namespace {

using asio::awaitable;
using test::FakeFtpPeer;
using test::run_async;

// The control connection's own socket in this process: the one whose peer
// is `port` on loopback.
int socket_connected_to(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

int option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
}

TEST(FtpClientKeepAlive, TheControlConnectionProbesAnIdlePeerAfterAMinuteEveryFifteenSecondsFourTimes) {
    FakeFtpPeer peer([](FakeFtpPeer::Session& session) {
        session.send("220 pret\r\n");
        session.read_command();  // waits until the client closes
    });
    const auto options = run_async([&](auto executor) -> awaitable<std::vector<int>> {
        Client client(executor);
        const std::string host = "127.0.0.1";
        const std::string port = std::to_string(peer.port());
        const auto connected = co_await client.connect(host, port);
        if (!connected) co_return std::vector<int>{};
        const int fd = socket_connected_to(peer.port());
        co_return std::vector<int>{option(fd, SOL_SOCKET, SO_KEEPALIVE), option(fd, IPPROTO_TCP, TCP_KEEPIDLE),
                                   option(fd, IPPROTO_TCP, TCP_KEEPINTVL), option(fd, IPPROTO_TCP, TCP_KEEPCNT)};
    });
    EXPECT_EQ(options, (std::vector<int>{1, 60, 15, 4}));
}

}  // namespace
}  // namespace vistamat::ftp
