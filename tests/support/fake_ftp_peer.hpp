#pragma once

// A scripted FTP peer on loopback for the faults no real server shows on
// demand: garbage or endless replies, a foreign PASV address, a connection
// dropped in the middle of an upload. Real behaviour is tested against real
// servers; this plays only what the script says.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vistamat::test {

class FakeFtpPeer {
public:
    // What the peer does with one accepted control connection.
    class Session {
    public:
        explicit Session(int control) : control_(control) {}
        // The next command line without its CRLF, or "" once the client closed.
        std::string read_command();
        void send(std::string_view bytes);
        // Listens on 127.0.0.1 for one data connection and gives its port.
        std::uint16_t listen_for_data();
        // Accepts the data connection, reads up to `limit` bytes, then closes it.
        std::string receive_data(std::size_t limit = static_cast<std::size_t>(-1));
        void close_data();
        // Drops the control connection at once.
        void hang_up();
        // Makes the control connection end with a reset, not an orderly
        // close, once the script returns: what a broken path looks like.
        void reset_on_return();

    private:
        int control_;
        int data_listener_ = -1;
        int data_ = -1;
        std::string pending_;
    };

    // The script plays one control connection.
    explicit FakeFtpPeer(std::function<void(Session&)> script);
    // The script plays each control connection in turn; `index` counts
    // them from 0. For clients that reconnect.
    explicit FakeFtpPeer(std::function<void(Session&, int index)> script);
    ~FakeFtpPeer();
    FakeFtpPeer(const FakeFtpPeer&) = delete;
    FakeFtpPeer& operator=(const FakeFtpPeer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vistamat::test
