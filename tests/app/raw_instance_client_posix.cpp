/*
 * Connects a test peer to an AF_UNIX stream socket and exchanges raw bytes with whatever listens
 * there. The constructor stores the descriptor only after connect succeeds, so send and receive
 * need a check of connected() first.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/raw_instance_client.hpp"

namespace vistamat::test {

// The tests' addresses are short enough for sun_path.
RawInstanceClient::RawInstanceClient(const std::string& address) {
    UniqueFile fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (!fd.valid() || address.size() >= sizeof to.sun_path) return;
    // The size check above leaves room for a closing zero, which the zeroed structure already
    // holds.
    std::memcpy(to.sun_path, address.data(), address.size());
    if (::connect(static_cast<int>(fd.get()), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        connection_ = std::move(fd);
    }
}

// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program.
bool RawInstanceClient::send(std::string_view text) {
    return ::send(static_cast<int>(connection_.get()), text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
}

std::string RawInstanceClient::receive_until_closed() {
    std::string received;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(static_cast<int>(connection_.get()), buffer, sizeof buffer, 0)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

}  // namespace vistamat::test
