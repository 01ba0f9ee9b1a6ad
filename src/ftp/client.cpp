#include "ftp/client.hpp"

#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ftp/command.hpp"

namespace vistamat::ftp {

namespace {

using asio::awaitable;
using asio::ip::tcp;

auto with(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

Error failure(std::string_view what, const asio::error_code& ec) {
    return Error{std::string(what) + ": " + ec.message()};
}

Error unexpected(std::string_view what, const Reply& reply) {
    return Error{std::string(what) + ": " + reply.text.substr(0, reply.text.find('\n'))};
}

bool accepted(const Reply& reply, int code, int also = 0) {
    return reply.code == code || (also != 0 && reply.code == also);
}

// A silently vanished peer is noticed in the end instead of never.
void keep_alive(tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
}

}  // namespace

Client::Client(asio::any_io_executor executor) : executor_(executor), socket_(executor) {}

Client::~Client() = default;

tcp::socket& Client::control_socket() { return tls_ ? tls_->next_layer() : socket_; }

// Asio 1.22 can leave a write on a socket that already failed waiting for
// an epoll edge that has passed (the reset was reported to an earlier
// operation), which hangs the task for good; and after a broken reply the
// exchanges are out of step anyway. So the first failure is final.
Error Client::broken(Error error) {
    if (!broken_) broken_ = error;
    return error;
}

awaitable<Result<void>> Client::connect(std::string host, std::string port) {
    asio::error_code ec;
    tcp::resolver resolver(executor_);
    const auto endpoints = co_await resolver.async_resolve(host, port, with(ec));
    if (ec) co_return failure("resolve " + host, ec);
    co_await asio::async_connect(socket_, endpoints, with(ec));
    if (ec) co_return failure("connect " + host + ":" + port, ec);
    // Each upload costs some sixty short exchanges; Nagle would hold every one.
    socket_.set_option(tcp::no_delay(true), ec);
    keep_alive(socket_);

    auto greeting = co_await read_reply();
    if (!greeting) co_return Error{greeting.error()};
    if (!accepted(greeting.value(), 220)) co_return unexpected("greeting", greeting.value());
    co_return Result<void>{};
}

awaitable<Result<void>> Client::start_tls(std::string server_name) {
    auto auth = co_await command("AUTH", "TLS", 234);
    if (!auth) co_return Error{auth.error()};

    tls_context_.emplace(make_client_context());
    tls_ = std::make_unique<TlsStream>(std::move(socket_), *tls_context_);
    server_name_ = std::move(server_name);
    if (auto prepared = prepare_client(tls_->native_handle(), server_name_); !prepared) co_return prepared;
    sessions_.watch(tls_->native_handle());

    asio::error_code ec;
    co_await tls_->async_handshake(asio::ssl::stream_base::client, with(ec));
    if (ec) co_return broken(failure("TLS handshake", ec));

    for (auto [verb, argument] : {std::pair{"PBSZ", "0"}, std::pair{"PROT", "P"}}) {
        auto reply = co_await command(verb, argument, 200);
        if (!reply) co_return Error{reply.error()};
    }
    co_return Result<void>{};
}

awaitable<Result<void>> Client::login(std::string user, std::string password) {
    const auto user_line = encode_command("USER", user);
    auto reply = co_await exchange(user_line);
    if (!reply) co_return Error{reply.error()};
    if (reply.value().code == 331) {
        const auto password_line = encode_command("PASS", password);
        reply = co_await exchange(password_line);
        if (!reply) co_return Error{reply.error()};
        if (reply.value().code != 230) co_return unexpected("PASS", reply.value());
        co_return Result<void>{};
    }
    if (reply.value().code != 230) co_return unexpected("USER", reply.value());
    co_return Result<void>{};
}

awaitable<Result<Reply>> Client::command(std::string verb, std::string argument, int code, int also) {
    const auto line = encode_command(verb, argument);
    auto reply = co_await exchange(line);
    if (reply && !accepted(reply.value(), code, also)) co_return unexpected(verb, reply.value());
    co_return reply;
}

awaitable<Result<Reply>> Client::command(std::string verb, int code) {
    const auto line = encode_command(verb);
    auto reply = co_await exchange(line);
    if (reply && !accepted(reply.value(), code)) co_return unexpected(verb, reply.value());
    co_return reply;
}

awaitable<Result<void>> Client::rename(std::string from, std::string to) {
    // Checked before RNFR so that a refused target never leaves a rename half-begun.
    const auto rnto = encode_command("RNTO", to);
    if (!rnto) co_return Error{rnto.error()};
    auto reply = co_await command("RNFR", std::move(from), 350);
    if (!reply) co_return Error{reply.error()};
    reply = co_await exchange(rnto);
    if (!reply) co_return Error{reply.error()};
    if (!accepted(reply.value(), 250)) co_return unexpected("RNTO", reply.value());
    co_return Result<void>{};
}

awaitable<Result<void>> Client::put(std::string name, std::string_view data) {
    const auto stor = encode_command("STOR", name);
    if (!stor) co_return Error{stor.error()};

    auto pasv = co_await command("PASV", 227);
    if (!pasv) co_return Error{pasv.error()};
    const auto port = parse_pasv_port(pasv.value().text);
    if (!port) co_return unexpected("PASV", pasv.value());

    // The address in the reply is ignored: behind NAT it is often private,
    // and following it would let the server aim us at any host.
    asio::error_code ec;
    const auto peer = control_socket().remote_endpoint(ec);
    if (ec) co_return failure("control connection", ec);
    tcp::socket channel(executor_);
    co_await channel.async_connect(tcp::endpoint(peer.address(), *port), with(ec));
    if (ec) co_return failure("data connection", ec);
    keep_alive(channel);
    // As large as the kernel would grow it on its own, from the start: a
    // picture is one burst, over before autotuning has caught up.
    channel.set_option(asio::socket_base::send_buffer_size(4 << 20), ec);

    // STOR goes first: servers start the data connection's TLS only after
    // answering it, so a handshake awaited before would never end.
    auto started = co_await exchange(stor);
    if (!started) co_return Error{started.error()};
    if (!accepted(started.value(), 150, 125)) co_return unexpected("STOR", started.value());

    // (GCC 12 mis-destroys a co_await inside ?: , hence the plain if.)
    Result<void> sent;
    if (tls_) {
        sent = co_await send_tls(channel, data);
    } else {
        sent = co_await send_plain(channel, data);
    }
    // Closed whatever happened, so the server sees the end of the data; it
    // answers a failed transfer too, and reading that answer keeps the next
    // command paired with its own reply.
    channel.close(ec);
    auto done = co_await read_reply();
    if (!sent) co_return sent;
    if (!done) co_return Error{done.error()};
    if (!accepted(done.value(), 226, 250)) co_return unexpected("STOR", done.value());
    co_return Result<void>{};
}

awaitable<Result<void>> Client::send_plain(tcp::socket& channel, std::string_view bytes) {
    asio::error_code ec;
    // Asio would otherwise hand the kernel 64 KiB per system call.
    const auto large_writes = [](const asio::error_code& error, std::size_t) -> std::size_t {
        return error ? 0 : std::size_t{1} << 20;
    };
    co_await asio::async_write(channel, asio::buffer(bytes.data(), bytes.size()), large_writes, with(ec));
    if (ec) co_return failure("data transfer", ec);
    channel.shutdown(tcp::socket::shutdown_send, ec);
    channel.close(ec);
    co_return Result<void>{};
}

awaitable<Result<void>> Client::send_tls(tcp::socket& channel, std::string_view bytes) {
    TlsStream stream(std::move(channel), *tls_context_);
    if (auto prepared = prepare_client(stream.native_handle(), server_name_); !prepared) co_return prepared;
    // Always the control connection's session: some servers accept only that
    // one. A copy, because under TLS 1.3 OpenSSL spends the ticket of the
    // session object it resumes, and the next upload would start afresh.
    if (sessions_.session() != nullptr) {
        SSL_SESSION* copy = SSL_SESSION_dup(sessions_.session());
        SSL_set_session(stream.native_handle(), copy);
        SSL_SESSION_free(copy);
    }

    asio::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::client, with(ec));
    if (ec) co_return failure("data TLS handshake", ec);
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), with(ec));
    if (ec) co_return failure("data transfer", ec);
    // close_notify both ways before the socket closes: without it servers
    // take the upload as truncated, and unread TLS 1.3 tickets would turn our
    // close into a reset that can cost the server the last bytes.
    co_await stream.async_shutdown(with(ec));
    stream.lowest_layer().close(ec);
    co_return Result<void>{};
}

awaitable<Result<void>> Client::send(const Result<std::string>& line) {
    if (!line) co_return Error{line.error()};
    if (broken_) co_return *broken_;
    asio::error_code ec;
    const auto buffer = asio::buffer(line.value());
    if (tls_) {
        co_await asio::async_write(*tls_, buffer, with(ec));
    } else {
        co_await asio::async_write(socket_, buffer, with(ec));
    }
    if (ec) co_return broken(failure("send", ec));
    co_return Result<void>{};
}

awaitable<Result<Reply>> Client::read_reply() {
    if (broken_) co_return *broken_;
    for (;;) {
        if (auto reply = parser_.next()) co_return std::move(*reply);
        if (parser_.failed()) co_return broken(Error{parser_.error()});
        asio::error_code ec;
        const auto buffer = asio::buffer(read_buffer_);
        std::size_t n = 0;
        if (tls_) {
            n = co_await tls_->async_read_some(buffer, with(ec));
        } else {
            n = co_await socket_.async_read_some(buffer, with(ec));
        }
        if (ec) co_return broken(failure("reply", ec));
        parser_.feed(std::string_view(read_buffer_.data(), n));
    }
}

awaitable<Result<Reply>> Client::exchange(const Result<std::string>& line) {
    if (auto sent = co_await send(line); !sent) co_return Error{sent.error()};
    co_return co_await read_reply();
}

}  // namespace vistamat::ftp
