#pragma once

// A scripted FTP peer on loopback for the faults no real server shows on
// demand: garbage or endless replies, a foreign PASV address, a connection
// dropped in the middle of an upload, a server that goes silent at any
// step, over TLS too. Real behaviour is tested against real servers; this
// plays only what the script says.

#include <openssl/ssl.h>

#include <atomic>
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
        Session(int control, int family) : control_(control), family_(family) {}
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // The next command line without its CRLF, or "" once the client closed.
        std::string read_command();
        void send(std::string_view bytes);
        // The server's side of the handshake that follows "234", with
        // TestCa's localhost certificate; commands and replies go through
        // TLS from then on.
        void start_tls();
        // The name the client sent in that handshake (SNI), "" for none.
        std::string server_name() const;
        // Listens on the peer's loopback address for one data connection
        // and gives its port.
        std::uint16_t listen_for_data();
        // Accepts the data connection, and its TLS handshake when `tls`;
        // reads nothing.
        void accept_data(bool tls = false);
        // Return once bytes wait unread on the control connection, or on
        // the accepted data connection: the client is then past sending
        // them, in the wait that follows.
        void await_control();
        void await_data();
        // Reads up to `limit` bytes from the data connection (accepted
        // without TLS first if need be), or until the client ends it. Over
        // TLS, the client's close_notify is read and not answered.
        std::string receive_data(std::size_t limit = static_cast<std::size_t>(-1));
        // Writes `bytes` on the data connection (accepted without TLS first
        // if need be).
        void send_data(std::string_view bytes);
        void close_data();
        // Drops the control connection at once.
        void hang_up();
        // Makes the control connection end with a reset, not an orderly
        // close, once the script returns: what a broken path looks like.
        void reset_on_return();

    private:
        int control_;
        int family_;
        int data_listener_ = -1;
        int data_ = -1;
        SSL* control_tls_ = nullptr;
        SSL* data_tls_ = nullptr;
        std::string pending_;
    };

    // 127.0.0.1, or ::1 for a server reached over IPv6.
    enum class Loopback { V4, V6 };

    // The script plays one control connection.
    explicit FakeFtpPeer(std::function<void(Session&)> script, Loopback on = Loopback::V4);
    // The script plays each control connection in turn; `index` counts
    // them from 0. For clients that reconnect.
    explicit FakeFtpPeer(std::function<void(Session&, int index)> script, Loopback on = Loopback::V4);
    ~FakeFtpPeer();
    FakeFtpPeer(const FakeFtpPeer&) = delete;
    FakeFtpPeer& operator=(const FakeFtpPeer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

// A server that greets, logs in and takes TYPE, then never answers the
// next command (a stream's CWD / for its on-air picture): what a server
// that hangs mid-session looks like. Returns once the client gives up on
// it: true when the client closed the connection, false when it sent
// another command instead.
bool log_in_then_stall(FakeFtpPeer::Session& session);

}  // namespace vistamat::test
