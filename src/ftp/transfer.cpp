// ftp::Client's data connections: uploads and listings over a passive data
// connection, plain or under TLS, each of its waits bounded by the transfer
// limit.

#include <asio/experimental/deferred.hpp>
#include <asio/write.hpp>
#include <memory>
#include <optional>

#include "ftp/client.hpp"
#include "ftp/command.hpp"
#include "ftp/deadline.hpp"
#include "ftp/outcomes.hpp"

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
static_assert(Client::UPLOAD_CHUNK <= DATA_WRITE, "a chunk goes out in one write");

Failure stalled(std::chrono::milliseconds limit) {
    return failure(Cause::NoAnswer, "transfert bloqué : rien ne passe depuis " + ftp::describe(limit));
}

Failure silent(std::string_view to, std::chrono::milliseconds limit) {
    return failure(Cause::NoAnswer, "pas de réponse " + std::string(to) + " " + within(limit));
}

Failure data_lost(const asio::error_code& error) {
    return failure(Cause::ConnectionLost, "connexion de données perdue (" + outcomes::describe(error) + ")");
}

Failure data_tls(const asio::error_code& error) {
    return failure(Cause::TlsFailed, "connexion de données : échec de la négociation TLS (" +
                                         outcomes::describe(error) + ")");
}

// An IPv4 peer reached through an IPv6 socket (::ffff:192.0.2.1) still
// speaks IPv4 and PASV.
bool over_ipv6(const asio::ip::address& peer) { return peer.is_v6() && !peer.to_v6().is_v4_mapped(); }

std::vector<std::string> names_in(std::string_view listing) {
    std::vector<std::string> names;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) names.emplace_back(line);
        if (end == std::string_view::npos) break;
        listing.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace

awaitable<Outcome<tcp::socket>> Client::open_data() {
    // A broken connection has no peer to ask: it says its first failure,
    // as every operation on it does.
    if (broken_) co_return *broken_;
    // The address a reply would name is ignored: behind NAT it is often
    // private, and following it would let the server aim us at any host.
    asio::error_code ec;
    const auto peer = control_socket().remote_endpoint(ec);
    if (ec) co_return broken(lost(ec));
    // PASV can only name an IPv4 address (RFC 2428); EPSV serves IPv6.
    const bool extended = over_ipv6(peer.address());
    const std::string_view verb = extended ? EPSV : PASV;
    const auto line = encode_command(verb);
    const int entered = extended ? 229 : 227;
    auto passive = co_await command_steps(line, verb, entered, 0);
    if (!passive) co_return passive.failure();
    const std::string& text = passive.value().text;
    const auto port = extended ? parse_epsv_port(text) : parse_pasv_port(text);
    if (!port) {
        co_return failure(Cause::Unexpected,
                          "réponse " + std::string(verb) + " illisible (" + quote(passive.value()) + ")");
    }

    const std::string where = "port passif " + std::to_string(*port);
    tcp::socket channel(executor_);
    const auto deadline = Clock::now() + limits_.transfer;
    auto connecting = channel.async_connect(tcp::endpoint(peer.address(), *port), deferred);
    const Waited connected = co_await until(std::move(connecting), deadline);
    Failure slow = failure(Cause::DataPortUnreachable,
                           "pas de réponse du " + where + " " + within(limits_.transfer) + " (pare-feu ?)");
    if (auto late = unfinished(connected, "la connexion de données", slow)) co_return *late;
    if (connected.error) {
        co_return failure(Cause::DataPortUnreachable,
                          "connexion de données impossible (" + where + " : " + outcomes::describe(connected.error) + ")");
    }
    // No SO_SNDBUF: the kernel caps a size set by hand at net.core.wmem_max
    // (208 KiB on a stock Debian) and then stops growing it, while its own
    // tuning takes the buffer up to tcp_wmem's 4 MiB. Without Nagle, TLS's
    // final close_notify is not held back behind the last record's ACK.
    channel.set_option(tcp::no_delay(true), ec);
    co_return std::move(channel);
}

awaitable<Outcome<tcp::socket>> Client::start_transfer(const Result<std::string>& line, std::string_view verb) {
    if (!line) co_return failure(Cause::BadArgument, line.error());
    auto opened = co_await open_data();
    if (!opened) co_return opened.failure();
    // The command goes first: servers start the data connection's TLS only
    // after answering it, so a handshake awaited before would never end.
    auto started = co_await exchange(line, verb, Awaited::TransferStart);
    if (!started) co_return started.failure();
    if (!accepted(started.value(), 150, 125)) co_return refused(verb, started.value());
    co_return std::move(opened).value();
}

awaitable<Outcome<void>> Client::finish_transfer(tcp::socket& channel, std::string_view verb, Outcome<void> moved) {
    // A wait on the data connection that ran out or was cancelled.
    if (broken_) co_return *broken_;
    // Closed whatever happened, so the server sees the end of the data; it
    // answers a failed transfer too, and reading that answer keeps the next
    // command paired with its own reply.
    asio::error_code ec;
    channel.close(ec);
    auto done = co_await read_reply(verb);
    if (!moved) co_return moved;
    if (!done) co_return done.failure();
    if (!accepted(done.value(), 226, 250)) co_return refused(verb, done.value());
    co_return Outcome<void>{};
}

Outcome<std::size_t> Client::pull(Source& source, std::span<char> chunk, bool sending) {
    std::optional<Outcome<std::size_t>> pulled;
    try {
        pulled.emplace(source(chunk.data(), chunk.size()));
    } catch (...) {
        // The transfer would stay half done, its completion reply left to
        // answer the next command.
        if (sending) abandon(cancelled("l'envoi"));
        throw;
    }
    // More than the buffer holds would send whatever lies beyond it.
    if (*pulled && pulled->value() > chunk.size()) {
        return failure(Cause::BadArgument, "source d'envoi : plus d'octets que le tampon n'en contient");
    }
    return std::move(*pulled);
}

awaitable<Outcome<void>> Client::put_steps(std::string name, Source source) {
    const auto stor = encode_command(STOR, name);
    if (!stor) co_return failure(Cause::BadArgument, stor.error());
    if (broken_) co_return *broken_;
    // One buffer for the whole upload, whatever its size; its pages are
    // touched only as far as the source fills them.
    const auto buffer = std::make_unique_for_overwrite<char[]>(UPLOAD_CHUNK);
    const std::span<char> chunk(buffer.get(), UPLOAD_CHUNK);
    // Asked before the server is: bytes that cannot be read change nothing
    // there.
    const auto first = pull(source, chunk, false);
    if (!first) co_return first.failure();
    auto started = co_await start_transfer(stor, STOR);
    if (!started) co_return started.failure();
    tcp::socket channel = std::move(started).value();
    // (GCC 12 mis-destroys a co_await inside ?: , hence the plain if.)
    Outcome<void> sent;
    if (tls_) {
        sent = co_await send_tls(channel, source, chunk, first.value());
    } else {
        sent = co_await send_plain(channel, source, chunk, first.value());
    }
    co_return co_await finish_transfer(channel, STOR, std::move(sent));
}

awaitable<Outcome<std::vector<std::string>>> Client::list_steps(std::string folder) {
    const Result<std::string> nlst = folder.empty() ? encode_command(NLST) : encode_command(NLST, folder);
    auto started = co_await start_transfer(nlst, NLST);
    if (!started) co_return started.failure();
    tcp::socket channel = std::move(started).value();
    std::string listing;
    Outcome<void> received;
    if (tls_) {
        received = co_await receive_tls(channel, listing);
    } else {
        received = co_await receive_plain(channel, listing);
    }
    auto finished = co_await finish_transfer(channel, NLST, std::move(received));
    if (!finished) co_return finished.failure();
    co_return names_in(listing);
}

template <class Stream>
awaitable<Outcome<void>> Client::send_chunks(Stream& stream, Source& source, std::span<char> chunk,
                                             std::size_t filled) {
    while (filled > 0) {
        // Each chunk's watchdog starts with its write: reading the next
        // chunk is our time, not the server's.
        Progress progress;
        auto writing =
            asio::async_write(stream, asio::buffer(chunk.data(), filled), writes_of(DATA_WRITE, progress), deferred);
        const Waited written = co_await while_progressing(std::move(writing), progress, limits_.transfer);
        if (auto late = unfinished(written, "le transfert", stalled(limits_.transfer))) co_return *late;
        if (written.error) co_return data_lost(written.error);
        // A failure leaves the connection to be closed as any failed
        // transfer's is: never reset, which a server that has not yet
        // taken the connection in (pyftpdlib) would never answer.
        const auto next = pull(source, chunk, true);
        if (!next) co_return next.failure();
        filled = next.value();
    }
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::send_plain(tcp::socket& channel, Source& source, std::span<char> chunk,
                                            std::size_t filled) {
    if (auto sent = co_await send_chunks(channel, source, chunk, filled); !sent) co_return sent;
    asio::error_code ec;
    channel.shutdown(tcp::socket::shutdown_send, ec);
    channel.close(ec);
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::receive_plain(tcp::socket& channel, std::string& into) {
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const auto deadline = Clock::now() + limits_.transfer;
        auto reading = channel.async_read_some(asio::buffer(buffer), deferred);
        const Waited waited = co_await until(std::move(reading), deadline);
        if (auto late = unfinished(waited, "le transfert", stalled(limits_.transfer))) co_return *late;
        if (waited.error == asio::error::eof) co_return Outcome<void>{};
        if (waited.error) co_return data_lost(waited.error);
        // Past the cap the names are read and dropped: the server must
        // still be allowed to finish.
        into.append(buffer.data(), std::min(waited.bytes, MAX_LISTING - std::min(into.size(), MAX_LISTING)));
    }
}

awaitable<Outcome<void>> Client::handshake_data(TlsStream& stream) {
    if (auto prepared = prepare_client(stream.native_handle(), peer_expected_->name); !prepared) {
        co_return failure(Cause::BadArgument, prepared.error());
    }
    // Always the control connection's session: some servers accept only that
    // one. A copy, because under TLS 1.3 OpenSSL spends the ticket of the
    // session object it resumes, and the next transfer would start afresh.
    if (sessions_.session() != nullptr) {
        SSL_SESSION* copy = SSL_SESSION_dup(sessions_.session());
        SSL_set_session(stream.native_handle(), copy);
        SSL_SESSION_free(copy);
    }
    const auto deadline = Clock::now() + limits_.transfer;
    auto handshake = stream.async_handshake(asio::ssl::stream_base::client, deferred);
    const Waited shaken = co_await until(std::move(handshake), deadline);
    if (auto late = unfinished(shaken, "la négociation TLS des données", silent("à la négociation TLS des données", limits_.transfer))) co_return *late;
    if (shaken.error) co_return data_tls(shaken.error);
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::send_tls(tcp::socket& channel, Source& source, std::span<char> chunk,
                                          std::size_t filled) {
    TlsStream stream(std::move(channel), *tls_context_);
    if (auto shaken = co_await handshake_data(stream); !shaken) co_return shaken;
    if (auto sent = co_await send_chunks(stream, source, chunk, filled); !sent) co_return sent;

    // close_notify both ways before the socket closes: without it servers
    // take the upload as truncated, and unread TLS 1.3 tickets would turn our
    // close into a reset that can cost the server the last bytes.
    const auto shutdown_deadline = Clock::now() + limits_.transfer;
    auto shutdown = stream.async_shutdown(deferred);
    const Waited closed = co_await until(std::move(shutdown), shutdown_deadline);
    if (auto late = unfinished(closed, "la fermeture TLS des données", silent("à la fermeture TLS des données", limits_.transfer))) co_return *late;
    asio::error_code ec;
    stream.lowest_layer().close(ec);
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::receive_tls(tcp::socket& channel, std::string& into) {
    TlsStream stream(std::move(channel), *tls_context_);
    if (auto shaken = co_await handshake_data(stream); !shaken) co_return shaken;

    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const auto deadline = Clock::now() + limits_.transfer;
        auto reading = stream.async_read_some(asio::buffer(buffer), deferred);
        const Waited waited = co_await until(std::move(reading), deadline);
        if (auto late = unfinished(waited, "le transfert", stalled(limits_.transfer))) co_return *late;
        // The server's close_notify ends a listing; some servers just close.
        if (waited.error == asio::error::eof || waited.error == asio::ssl::error::stream_truncated) break;
        if (waited.error) co_return data_lost(waited.error);
        into.append(buffer.data(), std::min(waited.bytes, MAX_LISTING - std::min(into.size(), MAX_LISTING)));
    }
    asio::error_code ec;
    stream.lowest_layer().close(ec);
    co_return Outcome<void>{};
}

}  // namespace vistamat::ftp
