/*
 * Plays the server end of FTP from a background thread: each accepted control connection is
 * wrapped in a Session and handed to the script, which blocks in its reads until the client sends
 * something or leaves. Data connections go through listen_for_data, accept_data, a transfer and
 * close_data, in that order. A descriptor of -1 or a null SSL pointer marks what is not open, and
 * the SSL pointer also decides whether bytes travel plain or through TLS. The thread closes the
 * control socket; the Session frees the rest.
 */
#include "support/fake_ftp_peer.hpp"

#include <signal.h>

#include <algorithm>
#include <stdexcept>

#include "support/sockets.hpp"
#include "support/test_ca.hpp"
#include "util/path_text.hpp"

namespace vistamat::test {

namespace {

int listen_on_loopback(int family, std::uint16_t& port) {
    const int fd = sockets::open_stream(family);
    sockaddr_storage address{};
    sockets::Length size = 0;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *v4;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The address still has port 0, so bind picks a free port and getsockname writes the chosen
    // one back into the same address.
    if (fd < 0 || ::bind(fd, raw, size) != 0 || ::listen(fd, 4) != 0 || ::getsockname(fd, raw, &size) != 0) {
        throw std::runtime_error("fake peer cannot listen");
    }
    port = sockets::port_of(address);
    return fd;
}

// Leaves -1 behind through the reference, so calling it again on the same descriptor does nothing.
void close_fd(int& fd) {
    if (fd >= 0) sockets::close(fd);
    fd = -1;
}

// SSL_set_fd does not pass on ownership of the descriptor: SSL_free leaves the socket open and its
// owner must still close it.
void free_tls(SSL*& tls) {
    if (tls != nullptr) SSL_free(tls);
    tls = nullptr;
}

// One context for every peer of the process; sessions it issues on a control
// connection resume on the data connections, as real servers allow.
SSL_CTX* server_context() {
    // A local static is initialised once even when several peer threads arrive together; if the
    // initialiser throws, the next call tries again.
    static SSL_CTX* const context = [] {
#ifndef _WIN32
        // OpenSSL writes with write(2): a client that hangs up must end a
        // script, not the test process.
        ::signal(SIGPIPE, SIG_IGN);
#endif
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        const TestCa& ca = TestCa::shared();
        const auto name = TestCa::Name::Localhost;
        // The array has 14 bytes with its final NUL; sizeof id - 1 passes on the 13 of the text.
        static const unsigned char id[] = "fake ftp peer";
        if (made == nullptr ||
            SSL_CTX_use_certificate_chain_file(made, path_text(ca.cert_file(name)).c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(made, path_text(ca.key_file(name)).c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_set_session_id_context(made, id, sizeof id - 1) != 1) {
            throw std::runtime_error("fake peer cannot set up TLS");
        }
        return made;
    }();
    return context;
}

// A blocking handshake on `fd`; nullptr when the client gave up.
SSL* accept_tls(int fd) {
    SSL* tls = SSL_new(server_context());
    SSL_set_fd(tls, fd);
    // free_tls resets the pointer through its reference, which is how a failed handshake comes to
    // return nullptr.
    if (SSL_accept(tls) != 1) free_tls(tls);
    return tls;
}

// Plain or TLS, whichever the connection speaks; <= 0 at its end.
long receive_some(int fd, SSL* tls, char* buffer, std::size_t size) {
    if (tls == nullptr) return sockets::receive(fd, buffer, size);
    return SSL_read(tls, buffer, static_cast<int>(size));
}

// A timeout of -1 waits without limit, until there are bytes to read or the connection ends.
void await_readable(int fd) {
    pollfd readable = sockets::watch(fd, POLLIN);
    sockets::poll(&readable, 1, -1);
}

}  // namespace

// The control descriptor is left alone here, because the accept loop that made the Session closes
// it.
FakeFtpPeer::Session::~Session() {
    free_tls(control_tls_);
    close_data();
}

std::string FakeFtpPeer::Session::read_command() {
    for (;;) {
        // Bytes after the first CRLF stay in pending_ for later calls. If "USER a\r\nPASS b\r\n"
        // arrives in one read, this call gives "USER a" and the next gives "PASS b" without
        // touching the socket.
        if (const auto end = pending_.find("\r\n"); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return line;
        }
        char buffer[1024];
        const long n = receive_some(control_, control_tls_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void FakeFtpPeer::Session::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = control_tls_ != nullptr ? SSL_write(control_tls_, bytes.data(), static_cast<int>(bytes.size()))
                                               : sockets::send(control_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FakeFtpPeer::Session::start_tls() { control_tls_ = accept_tls(control_); }

std::string FakeFtpPeer::Session::server_name() const {
    const char* name = control_tls_ != nullptr ? SSL_get_servername(control_tls_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name != nullptr ? name : "";
}

std::uint16_t FakeFtpPeer::Session::listen_for_data() {
    std::uint16_t port = 0;
    data_listener_ = listen_on_loopback(family_, port);
    return port;
}

void FakeFtpPeer::Session::accept_data(bool tls) {
    data_ = sockets::accept_from(data_listener_);
    // One listener serves one data connection. Closing it resets data_listener_, and the next
    // transfer needs a new listen_for_data.
    close_fd(data_listener_);
    if (tls && data_ >= 0) data_tls_ = accept_tls(data_);
}

// Looks at the socket alone: commands that read_command has already taken into pending_ do not end
// this wait.
void FakeFtpPeer::Session::await_control() { await_readable(control_); }

void FakeFtpPeer::Session::await_data() { await_readable(data_); }

std::string FakeFtpPeer::Session::receive_data(std::size_t limit) {
    if (data_ < 0) accept_data();
    std::string received;
    char buffer[16384];
    while (received.size() < limit) {
        // Never asks for more than the limit still allows: with a limit of 20000 and 16384 bytes
        // received, the next read asks for at most 3616.
        const long n = receive_some(data_, data_tls_, buffer, std::min(sizeof buffer, limit - received.size()));
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

void FakeFtpPeer::Session::send_data(std::string_view bytes) {
    if (data_ < 0) accept_data();
    while (!bytes.empty()) {
        const long n = data_tls_ != nullptr ? SSL_write(data_tls_, bytes.data(), static_cast<int>(bytes.size()))
                                            : sockets::send(data_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// May be called at any time and more than once, since each step skips what is not open. The TLS
// state goes before the socket it runs on.
void FakeFtpPeer::Session::close_data() {
    free_tls(data_tls_);
    close_fd(data_);
    close_fd(data_listener_);
}

// shutdown ends the connection for both sides but keeps the descriptor valid, so the accept loop
// can still close it after the script.
void FakeFtpPeer::Session::hang_up() {
    close_data();
    ::shutdown(control_, sockets::SHUT_BOTH);
}

void FakeFtpPeer::Session::reset_on_return() {
    close_data();
    // Lingering switched on with a time of 0 makes the later close drop unsent data and send a
    // reset. That close is the accept loop's close_fd, so nothing happens on the wire until the
    // script returns.
    const linger abort{1, 0};
    sockets::set_option(control_, SOL_SOCKET, SO_LINGER, abort);
}

FakeFtpPeer::FakeFtpPeer(std::function<void(Session&)> script, Loopback on)
    : FakeFtpPeer(
          [script = std::move(script)](Session& session, int index) {
              // Later connections, from index 1 on, are accepted and then closed without a
              // greeting.
              if (index == 0) script(session);
          },
          on) {}

FakeFtpPeer::FakeFtpPeer(std::function<void(Session&, int)> script, Loopback on) {
    const int family = on == Loopback::V6 ? AF_INET6 : AF_INET;
    // Listening starts before the thread does, so port() is valid once the constructor returns and
    // an early client waits in the backlog.
    listener_ = listen_on_loopback(family, port_);
    thread_ = std::thread([this, family, script = std::move(script)] {
        for (int index = 0;; ++index) {
            int control = sockets::accept_from(listener_);
            if (control < 0) return;
            // Tells the destructor's wake-up connection from a real client, for which the script
            // would run.
            if (closing_) {
                close_fd(control);
                return;
            }
            Session session(control, family);
            script(session, index);
            session.close_data();
            // The Session is destroyed after this close. That works because SSL_free only releases
            // memory and sends nothing.
            close_fd(control);
        }
    });
}

FakeFtpPeer::~FakeFtpPeer() {
    // Must be set before the thread is woken, or it would play the script to the wake-up
    // connection.
    closing_ = true;
    // Wakes an accept that never got its client. Linux makes it fail when
    // the listener is shut down; Winsock does not, so a connection of our
    // own wakes it there.
#ifdef _WIN32
    sockaddr_storage address{};
    sockets::Length size = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        const int wake = sockets::open_stream(address.ss_family);
        ::connect(wake, reinterpret_cast<const sockaddr*>(&address), size);
        thread_.join();
        sockets::close(wake);
    }
#else
    ::shutdown(listener_, sockets::SHUT_BOTH);
#endif
    // Waits for a script still running, so a script has to end once its client is gone. The
    // listener is closed only after the thread has stopped using it.
    if (thread_.joinable()) thread_.join();
    close_fd(listener_);
}

bool log_in_then_stall(FakeFtpPeer::Session& session) {
    session.send("220 Bienvenue\r\n");
    session.read_command();
    session.send("331 Mot de passe ?\r\n");
    session.read_command();
    session.send("230 Entrez\r\n");
    session.read_command();
    session.send("200 Binaire\r\n");
    session.read_command();  // never answered
    return session.read_command().empty();
}

}  // namespace vistamat::test
