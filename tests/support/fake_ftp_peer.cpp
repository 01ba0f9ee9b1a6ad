#include "support/fake_ftp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vistamat::test {

namespace {

int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("fake peer cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string FakeFtpPeer::Session::read_command() {
    for (;;) {
        if (const auto end = pending_.find("\r\n"); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return line;
        }
        char buffer[1024];
        const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void FakeFtpPeer::Session::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(control_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::uint16_t FakeFtpPeer::Session::listen_for_data() {
    std::uint16_t port = 0;
    data_listener_ = listen_on_loopback(port);
    return port;
}

std::string FakeFtpPeer::Session::receive_data(std::size_t limit) {
    data_ = ::accept4(data_listener_, nullptr, nullptr, SOCK_CLOEXEC);
    close_fd(data_listener_);
    std::string received;
    char buffer[16384];
    while (received.size() < limit) {
        const ssize_t n = ::recv(data_, buffer, std::min(sizeof buffer, limit - received.size()), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

void FakeFtpPeer::Session::close_data() {
    close_fd(data_);
    close_fd(data_listener_);
}

void FakeFtpPeer::Session::hang_up() {
    close_data();
    ::shutdown(control_, SHUT_RDWR);
}

void FakeFtpPeer::Session::reset_on_return() {
    close_data();
    const linger abort{1, 0};
    ::setsockopt(control_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

FakeFtpPeer::FakeFtpPeer(std::function<void(Session&)> script)
    : FakeFtpPeer([script = std::move(script)](Session& session, int index) {
          if (index == 0) script(session);
      }) {}

FakeFtpPeer::FakeFtpPeer(std::function<void(Session&, int)> script) {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this, script = std::move(script)] {
        for (int index = 0;; ++index) {
            int control = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (control < 0) return;
            Session session(control);
            script(session, index);
            session.close_data();
            close_fd(control);
        }
    });
}

FakeFtpPeer::~FakeFtpPeer() {
    // Wakes an accept that never got its client.
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close_fd(listener_);
}

}  // namespace vistamat::test
