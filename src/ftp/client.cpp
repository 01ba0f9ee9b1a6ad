#include "ftp/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/experimental/deferred.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <exception>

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

void set_tcp_option(tcp::socket& socket, int name, int value) {
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, name, &value, sizeof value);
}

// The control connection idles between pictures, often behind NAT: a peer
// that vanished without a word is noticed instead of waited on for ever.
void keep_alive(tcp::socket& socket, const Limits& limits) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    set_tcp_option(socket, TCP_KEEPIDLE, static_cast<int>(limits.keep_alive_idle.count()));
    set_tcp_option(socket, TCP_KEEPINTVL, static_cast<int>(limits.keep_alive_interval.count()));
    set_tcp_option(socket, TCP_KEEPCNT, limits.keep_alive_probes);
}

// Runs `steps` with Asio's throw_if_cancelled off: once the operation is
// cancelled, its next co_await would otherwise throw out of the client
// instead of ending it with an error. The caller's own setting is back
// before it resumes.
template <class Steps>
auto shielded(Steps steps) -> decltype(steps()) {
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr thrown;
    std::optional<typename decltype(steps())::value_type> result;
    try {
        auto value = co_await steps();
        result.emplace(std::move(value));
    } catch (...) {
        thrown = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (thrown) std::rethrow_exception(thrown);
    co_return std::move(*result);
}

}  // namespace

Client::Client(asio::any_io_executor executor, Limits limits)
    : executor_(executor), limits_(limits), socket_(executor) {}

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

// A wait cut short leaves the server in the middle of an exchange we will
// never finish: nothing more can be said on this connection.
Error Client::abandon(Error error) {
    asio::error_code ignored;
    control_socket().close(ignored);
    return broken(std::move(error));
}

std::optional<Error> Client::unfinished(const Waited& waited, std::string_view what, Error timed_out) {
    switch (waited.ending) {
        case Ending::Completed:
            return std::nullopt;
        case Ending::TimedOut:
            return abandon(std::move(timed_out));
        case Ending::Cancelled:
            break;
    }
    return abandon(Error{std::string(what) + ": cancelled"});
}

awaitable<Result<void>> Client::connect(std::string host, std::string port) {
    return shielded([this, host = std::move(host), port = std::move(port)]() mutable {
        return connect_steps(std::move(host), std::move(port));
    });
}

awaitable<Result<void>> Client::start_tls(std::string server_name) {
    return shielded([this, server_name = std::move(server_name)]() mutable {
        return start_tls_steps(std::move(server_name));
    });
}

awaitable<Result<void>> Client::login(std::string user, std::string password) {
    return shielded([this, user = std::move(user), password = std::move(password)]() mutable {
        return login_steps(std::move(user), std::move(password));
    });
}

awaitable<Result<Reply>> Client::command(std::string verb, std::string argument, int code, int also) {
    return shielded([this, line = encode_command(verb, argument), verb, code, also]() mutable {
        return command_steps(std::move(line), verb, code, also);
    });
}

awaitable<Result<Reply>> Client::command(std::string verb, int code) {
    return shielded([this, line = encode_command(verb), verb, code]() mutable {
        return command_steps(std::move(line), verb, code, 0);
    });
}

awaitable<Result<void>> Client::rename(std::string from, std::string to) {
    return shielded([this, from = std::move(from), to = std::move(to)]() mutable {
        return rename_steps(std::move(from), std::move(to));
    });
}

awaitable<Result<void>> Client::put(std::string name, std::string_view data) {
    return shielded([this, name = std::move(name), data]() mutable { return put_steps(std::move(name), data); });
}

awaitable<Result<void>> Client::connect_steps(std::string host, std::string port) {
    auto addresses = co_await resolve(host, port);
    if (!addresses) co_return Error{addresses.error()};
    const std::string where = host + ":" + port;
    auto opened = co_await open_control(addresses.value(), where);
    if (!opened) co_return opened;
    // Each upload costs some sixty short exchanges; Nagle would hold every one.
    asio::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    keep_alive(socket_, limits_);

    auto greeting = co_await read_reply(GREETING);
    if (!greeting) co_return Error{greeting.error()};
    if (!accepted(greeting.value(), 220)) co_return unexpected("greeting", greeting.value());
    co_return Result<void>{};
}

awaitable<Result<tcp::resolver::results_type>> Client::resolve(std::string host, std::string port) {
    // getaddrinfo cannot be interrupted. A lookup that takes too long, or
    // whose caller gives up, is left to finish on its own and report to
    // this state, which it keeps alive.
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& executor) : done(executor, Clock::time_point::max()) {}
        asio::steady_timer done;
        std::optional<asio::error_code> error;
        tcp::resolver::results_type addresses;
    };
    const auto lookup = std::make_shared<Lookup>(executor_);
    tcp::resolver resolver(executor_);
    resolver.async_resolve(host, port, [lookup](const asio::error_code& error, tcp::resolver::results_type found) {
        lookup->error = error;
        lookup->addresses = std::move(found);
        lookup->done.cancel();
    });
    const auto deadline = Clock::now() + limits_.connect;
    auto finished = lookup->done.async_wait(deferred);
    const Waited waited = co_await until(std::move(finished), deadline);
    const std::string what = "resolve " + host;
    if (auto lost = unfinished(waited, what, no_answer(what, limits_.connect))) co_return *lost;
    if (!lookup->error) co_return abandon(no_answer(what, limits_.connect));
    if (*lookup->error) co_return broken(failure(what, *lookup->error));
    co_return lookup->addresses;
}

awaitable<Result<void>> Client::open_control(const tcp::resolver::results_type& addresses, const std::string& where) {
    const std::string what = "connect " + where;
    std::optional<Error> last;
    asio::error_code ec;
    for (const auto& address : addresses) {
        socket_.close(ec);
        const auto deadline = Clock::now() + limits_.connect;
        auto connecting = socket_.async_connect(address.endpoint(), deferred);
        const Waited waited = co_await until(std::move(connecting), deadline);
        if (waited.ending == Ending::Cancelled) co_return abandon(Error{what + ": cancelled"});
        if (waited.ending == Ending::Completed && !waited.error) co_return Result<void>{};
        // The next address may answer.
        last = waited.ending == Ending::TimedOut ? no_answer(what, limits_.connect) : failure(what, waited.error);
    }
    socket_.close(ec);
    co_return broken(last ? *last : Error{what + ": no address"});
}

awaitable<Result<void>> Client::start_tls_steps(std::string server_name) {
    const auto auth_line = encode_command(AUTH, "TLS");
    auto auth = co_await exchange(auth_line, AUTH);
    if (!auth) co_return Error{auth.error()};
    if (!accepted(auth.value(), 234)) co_return unexpected(AUTH, auth.value());

    tls_context_.emplace(make_client_context());
    tls_ = std::make_unique<TlsStream>(std::move(socket_), *tls_context_);
    server_name_ = std::move(server_name);
    if (auto prepared = prepare_client(tls_->native_handle(), server_name_); !prepared) co_return prepared;
    sessions_.watch(tls_->native_handle());

    const auto deadline = Clock::now() + limits_.connect;
    auto handshake = tls_->async_handshake(asio::ssl::stream_base::client, deferred);
    const Waited waited = co_await until(std::move(handshake), deadline);
    if (auto lost = unfinished(waited, "TLS handshake", no_answer("TLS handshake", limits_.connect))) co_return *lost;
    if (waited.error) co_return broken(failure("TLS handshake", waited.error));

    for (auto [verb, argument] : {std::pair{"PBSZ", "0"}, std::pair{"PROT", "P"}}) {
        const std::string_view name = verb;
        auto line = encode_command(verb, argument);
        auto reply = co_await command_steps(std::move(line), name, 200, 0);
        if (!reply) co_return Error{reply.error()};
    }
    co_return Result<void>{};
}

awaitable<Result<void>> Client::login_steps(std::string user, std::string password) {
    const auto user_line = encode_command(USER, user);
    auto reply = co_await exchange(user_line, USER);
    if (!reply) co_return Error{reply.error()};
    if (reply.value().code == 331) {
        const auto password_line = encode_command(PASS, password);
        reply = co_await exchange(password_line, PASS);
        if (!reply) co_return Error{reply.error()};
        if (reply.value().code != 230) co_return unexpected(PASS, reply.value());
        co_return Result<void>{};
    }
    if (reply.value().code != 230) co_return unexpected(USER, reply.value());
    co_return Result<void>{};
}

awaitable<Result<Reply>> Client::command_steps(Result<std::string> line, std::string_view verb, int code, int also) {
    auto reply = co_await exchange(line, verb);
    if (reply && !accepted(reply.value(), code, also)) co_return unexpected(verb, reply.value());
    co_return reply;
}

awaitable<Result<void>> Client::rename_steps(std::string from, std::string to) {
    // Checked before RNFR so that a refused target never leaves a rename half-begun.
    const auto rnto = encode_command(RNTO, to);
    if (!rnto) co_return Error{rnto.error()};
    const auto rnfr = encode_command(RNFR, from);
    auto reply = co_await command_steps(rnfr, RNFR, 350, 0);
    if (!reply) co_return Error{reply.error()};
    reply = co_await exchange(rnto, RNTO);
    if (!reply) co_return Error{reply.error()};
    if (!accepted(reply.value(), 250)) co_return unexpected(RNTO, reply.value());
    co_return Result<void>{};
}

awaitable<Result<void>> Client::send(const Result<std::string>& line, std::string_view verb) {
    if (!line) co_return Error{line.error()};
    if (broken_) co_return *broken_;
    const auto deadline = Clock::now() + limits_.reply;
    const auto buffer = asio::buffer(line.value());
    Waited waited;
    if (tls_) {
        auto writing = asio::async_write(*tls_, buffer, deferred);
        waited = co_await until(std::move(writing), deadline);
    } else {
        auto writing = asio::async_write(socket_, buffer, deferred);
        waited = co_await until(std::move(writing), deadline);
    }
    const std::string what = "send " + std::string(verb);
    if (auto lost = unfinished(waited, what, no_progress(what, limits_.reply))) co_return *lost;
    if (waited.error) co_return broken(failure("send", waited.error));
    co_return Result<void>{};
}

awaitable<Result<Reply>> Client::read_reply(std::string_view verb, Awaited awaited) {
    if (broken_) co_return *broken_;
    const auto limit = verb.empty() ? limits_.connect : limits_.reply;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (auto reply = parser_.next()) {
            if (answers(*reply, awaited)) co_return std::move(*reply);
        }
        if (parser_.failed()) co_return broken(Error{parser_.error()});
        const auto buffer = asio::buffer(read_buffer_);
        Waited waited;
        if (tls_) {
            auto reading = tls_->async_read_some(buffer, deferred);
            waited = co_await until(std::move(reading), deadline);
        } else {
            auto reading = socket_.async_read_some(buffer, deferred);
            waited = co_await until(std::move(reading), deadline);
        }
        if (auto lost = unfinished(waited, reply_to(verb), no_reply(verb, limit))) co_return *lost;
        if (waited.error) co_return broken(failure("reply", waited.error));
        parser_.feed(std::string_view(read_buffer_.data(), waited.bytes));
    }
}

awaitable<Result<Reply>> Client::exchange(const Result<std::string>& line, std::string_view verb, Awaited awaited) {
    if (auto sent = co_await send(line, verb); !sent) co_return Error{sent.error()};
    co_return co_await read_reply(verb, awaited);
}

}  // namespace vistamat::ftp
