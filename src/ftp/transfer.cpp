// ftp::Client's uploads: the passive data connection, plain or under TLS,
// each of its waits bounded by the transfer limit.

#include <asio/experimental/deferred.hpp>
#include <asio/write.hpp>

#include "ftp/client.hpp"
#include "ftp/command.hpp"
#include "ftp/deadline.hpp"
#include "ftp/outcomes.hpp"

// Coroutine code below names every argument of a co_await call and keeps
// co_await out of ?:, && and ||: GCC 12 miscompiles temporaries there.

namespace vistamat::ftp {

namespace {

using asio::awaitable;
using asio::experimental::deferred;
using asio::ip::tcp;
using namespace outcomes;

// How the data goes out: each write hands the kernel this much and marks
// the transfer's progress for its watchdog.
auto writes_of(std::size_t size, Progress& progress) {
    return [size, &progress](const asio::error_code& error, std::size_t) -> std::size_t {
        progress.made();
        return error ? 0 : size;
    };
}

// Asio would otherwise hand the kernel 64 KiB per system call.
constexpr std::size_t DATA_WRITE = std::size_t{1} << 20;

}  // namespace

awaitable<Result<void>> Client::put_steps(std::string name, std::string_view data) {
    const auto stor = encode_command(STOR, name);
    if (!stor) co_return Error{stor.error()};

    const auto pasv_line = encode_command(PASV);
    auto pasv = co_await command_steps(pasv_line, PASV, 227, 0);
    if (!pasv) co_return Error{pasv.error()};
    const auto port = parse_pasv_port(pasv.value().text);
    if (!port) co_return unexpected(PASV, pasv.value());

    // The address in the reply is ignored: behind NAT it is often private,
    // and following it would let the server aim us at any host.
    asio::error_code ec;
    const auto peer = control_socket().remote_endpoint(ec);
    if (ec) co_return failure("control connection", ec);
    tcp::socket channel(executor_);
    const auto deadline = Clock::now() + limits_.transfer;
    auto connecting = channel.async_connect(tcp::endpoint(peer.address(), *port), deferred);
    const Waited connected = co_await until(std::move(connecting), deadline);
    if (auto lost = unfinished(connected, "data connection", no_answer("data connection", limits_.transfer))) {
        co_return *lost;
    }
    if (connected.error) co_return failure("data connection", connected.error);
    // No SO_SNDBUF: the kernel caps a size set by hand at net.core.wmem_max
    // (208 KiB on a stock Debian) and then stops growing it, while its own
    // tuning takes the buffer up to tcp_wmem's 4 MiB. Without Nagle, TLS's
    // final close_notify is not held back behind the last record's ACK.
    channel.set_option(tcp::no_delay(true), ec);

    // STOR goes first: servers start the data connection's TLS only after
    // answering it, so a handshake awaited before would never end.
    auto started = co_await exchange(stor, STOR, Awaited::TransferStart);
    if (!started) co_return Error{started.error()};
    if (!accepted(started.value(), 150, 125)) co_return unexpected(STOR, started.value());

    // (GCC 12 mis-destroys a co_await inside ?: , hence the plain if.)
    Result<void> sent;
    if (tls_) {
        sent = co_await send_tls(channel, data);
    } else {
        sent = co_await send_plain(channel, data);
    }
    // A wait on the data connection that ran out or was cancelled.
    if (broken_) co_return *broken_;
    // Closed whatever happened, so the server sees the end of the data; it
    // answers a failed transfer too, and reading that answer keeps the next
    // command paired with its own reply.
    channel.close(ec);
    auto done = co_await read_reply(STOR);
    if (!sent) co_return sent;
    if (!done) co_return Error{done.error()};
    if (!accepted(done.value(), 226, 250)) co_return unexpected(STOR, done.value());
    co_return Result<void>{};
}

awaitable<Result<void>> Client::send_plain(tcp::socket& channel, std::string_view bytes) {
    Progress progress;
    auto writing = asio::async_write(channel, asio::buffer(bytes.data(), bytes.size()), writes_of(DATA_WRITE, progress),
                                     deferred);
    const Waited waited = co_await while_progressing(std::move(writing), progress, limits_.transfer);
    if (auto lost = unfinished(waited, "data transfer", no_progress("data transfer", limits_.transfer))) {
        co_return *lost;
    }
    if (waited.error) co_return failure("data transfer", waited.error);
    asio::error_code ec;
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

    const auto handshake_deadline = Clock::now() + limits_.transfer;
    auto handshake = stream.async_handshake(asio::ssl::stream_base::client, deferred);
    const Waited shaken = co_await until(std::move(handshake), handshake_deadline);
    if (auto lost = unfinished(shaken, "data TLS handshake", no_answer("data TLS handshake", limits_.transfer))) {
        co_return *lost;
    }
    if (shaken.error) co_return failure("data TLS handshake", shaken.error);

    Progress progress;
    auto writing = asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), writes_of(DATA_WRITE, progress),
                                     deferred);
    const Waited written = co_await while_progressing(std::move(writing), progress, limits_.transfer);
    if (auto lost = unfinished(written, "data transfer", no_progress("data transfer", limits_.transfer))) {
        co_return *lost;
    }
    if (written.error) co_return failure("data transfer", written.error);

    // close_notify both ways before the socket closes: without it servers
    // take the upload as truncated, and unread TLS 1.3 tickets would turn our
    // close into a reset that can cost the server the last bytes.
    const auto shutdown_deadline = Clock::now() + limits_.transfer;
    auto shutdown = stream.async_shutdown(deferred);
    const Waited closed = co_await until(std::move(shutdown), shutdown_deadline);
    if (auto lost = unfinished(closed, "data TLS shutdown", no_answer("data TLS shutdown", limits_.transfer))) {
        co_return *lost;
    }
    asio::error_code ec;
    stream.lowest_layer().close(ec);
    co_return Result<void>{};
}

}  // namespace vistamat::ftp
