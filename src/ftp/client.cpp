#include "ftp/client.hpp"

#include <algorithm>
#include <asio/experimental/deferred.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <exception>

#include "ftp/command.hpp"
#include "ftp/deadline.hpp"
#include "ftp/outcomes.hpp"
#include "ftp/system_socket.hpp"

namespace vistamat::ftp {

namespace {

using asio::awaitable;
using asio::experimental::deferred;
using asio::ip::tcp;
using namespace outcomes;

// How a reply wait names itself.
std::string reply_to(std::string_view verb) {
    return verb.empty() ? std::string("l'accueil du serveur") : "la réponse à " + std::string(verb);
}

Failure no_reply(std::string_view verb, std::chrono::milliseconds limit) {
    if (verb.empty()) return failure(Cause::NoAnswer, "pas de message d'accueil du serveur " + within(limit));
    return failure(Cause::NoAnswer, "pas de réponse à " + std::string(verb) + " " + within(limit));
}

// The control connection idles between pictures, often behind NAT: a peer
// that vanished without a word is noticed instead of waited on for ever.
void keep_alive(tcp::socket& socket, const Limits& limits) {
    set_keep_alive(socket, limits.keep_alive_idle, limits.keep_alive_interval, limits.keep_alive_probes);
}

// Runs `steps` with Asio's throw_if_cancelled off: once the operation is
// cancelled, its next co_await would otherwise throw out of the client
// instead of ending it with an error. The caller's own setting is back
// before it resumes.
// A line that could not be encoded names a value that cannot be sent.
Failure bad_argument(const Error& error) { return outcomes::failure(Cause::BadArgument, error.message); }

bool name_not_found(const asio::error_code& error) {
    return error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
           error == asio::error::no_data;
}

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
Failure Client::broken(Failure failure) {
    if (!broken_) broken_ = failure;
    return failure;
}

// A wait cut short leaves the server in the middle of an exchange we will
// never finish: nothing more can be said on this connection.
Failure Client::abandon(Failure failure) {
    asio::error_code ignored;
    control_socket().close(ignored);
    return broken(std::move(failure));
}

std::optional<Failure> Client::unfinished(const Waited& waited, std::string_view what, Failure timed_out) {
    switch (waited.ending) {
        case Ending::Completed:
            return std::nullopt;
        case Ending::TimedOut:
            return abandon(std::move(timed_out));
        case Ending::Cancelled:
            break;
    }
    return abandon(cancelled(what));
}

awaitable<Outcome<void>> Client::connect(std::string host, std::string port) {
    return shielded([this, host = std::move(host), port = std::move(port)]() mutable {
        return connect_steps(std::move(host), std::move(port));
    });
}

awaitable<Outcome<void>> Client::start_tls(TlsPeer peer) {
    return shielded([this, peer = std::move(peer)]() mutable { return start_tls_steps(std::move(peer)); });
}

awaitable<Outcome<void>> Client::login(std::string user, std::string password) {
    return shielded([this, user = std::move(user), password = std::move(password)]() mutable {
        return login_steps(std::move(user), std::move(password));
    });
}

awaitable<Outcome<Reply>> Client::command(std::string verb, std::string argument, int code, int also) {
    return shielded([this, line = encode_command(verb, argument), verb, code, also]() mutable {
        return command_steps(std::move(line), verb, code, also);
    });
}

awaitable<Outcome<Reply>> Client::command(std::string verb, int code) {
    return shielded([this, line = encode_command(verb), verb, code]() mutable {
        return command_steps(std::move(line), verb, code, 0);
    });
}

awaitable<Outcome<void>> Client::rename(std::string from, std::string to) {
    return shielded([this, from = std::move(from), to = std::move(to)]() mutable {
        return rename_steps(std::move(from), std::move(to));
    });
}

awaitable<Outcome<void>> Client::put(std::string name, Source source) {
    return shielded([this, name = std::move(name), source = std::move(source)]() mutable {
        return put_steps(std::move(name), std::move(source));
    });
}

awaitable<Outcome<void>> Client::put(std::string name, std::string_view data) {
    return put(std::move(name), source_of(data));
}

awaitable<Outcome<std::vector<std::string>>> Client::list(std::string folder) {
    return shielded([this, folder = std::move(folder)]() mutable { return list_steps(std::move(folder)); });
}

awaitable<Outcome<void>> Client::connect_steps(std::string host, std::string port) {
    auto addresses = co_await resolve(host, port);
    if (!addresses) co_return addresses.failure();
    // As the operator writes it: an IPv6 address in brackets.
    const std::string where = (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + port;
    auto opened = co_await open_control(addresses.value(), where);
    if (!opened) co_return opened;
    // Each upload costs some sixty short exchanges; Nagle would hold every one.
    asio::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    keep_alive(socket_, limits_);

    auto greeting = co_await read_reply(GREETING);
    if (!greeting) co_return greeting.failure();
    if (!accepted(greeting.value(), 220)) co_return refused(GREETING, greeting.value());
    co_return Outcome<void>{};
}

awaitable<Outcome<tcp::resolver::results_type>> Client::resolve(std::string host, std::string port) {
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
    // Not AI_ADDRCONFIG, which drops IPv6 answers on a machine whose only
    // IPv6 address is ::1: "localhost" must reach a server listening there.
    // An address of a family the machine cannot reach fails at once and
    // the next one is tried.
    const tcp::resolver::flags every_family{};
    resolver.async_resolve(host, port, every_family,
                           [lookup](const asio::error_code& error, tcp::resolver::results_type found) {
                               lookup->error = error;
                               lookup->addresses = std::move(found);
                               lookup->done.cancel();
                           });
    const auto deadline = Clock::now() + limits_.connect;
    auto finished = lookup->done.async_wait(deferred);
    const Waited waited = co_await until(std::move(finished), deadline);
    const std::string name = clean(host, 80);
    Failure slow = failure(Cause::NoAnswer, "pas de réponse à la recherche du nom " + name + " " + within(limits_.connect));
    if (auto late = unfinished(waited, "la recherche du nom", slow)) co_return *late;
    if (!lookup->error) co_return abandon(slow);
    if (name_not_found(*lookup->error)) {
        co_return broken(failure(Cause::NameNotFound, "nom d'hôte " + name + " introuvable"));
    }
    if (*lookup->error) {
        co_return broken(failure(Cause::NameNotFound,
                                 "recherche du nom " + name + " impossible (" + outcomes::describe(*lookup->error) + ")"));
    }
    co_return lookup->addresses;
}

awaitable<Outcome<void>> Client::open_control(const tcp::resolver::results_type& addresses, const std::string& where) {
    const std::string shown = clean(where, 100);
    std::optional<Failure> last;
    asio::error_code ec;
    // One limit for the whole try. Each address gets an even share of what
    // is left, so that one that swallows packets (an IPv6 route that goes
    // nowhere) leaves time for the next.
    const auto deadline = Clock::now() + limits_.connect;
    std::size_t left = addresses.size();
    for (const auto& address : addresses) {
        socket_.close(ec);
        const auto now = Clock::now();
        const auto share = now + (deadline - now) / static_cast<long>(std::max<std::size_t>(left, 1));
        --left;
        auto connecting = socket_.async_connect(address.endpoint(), deferred);
        const Waited waited = co_await until(std::move(connecting), share);
        if (waited.ending == Ending::Cancelled) co_return abandon(cancelled("la connexion"));
        if (waited.ending == Ending::Completed && !waited.error) co_return Outcome<void>{};
        // The next address may answer.
        if (waited.ending == Ending::TimedOut) {
            last = failure(Cause::NoAnswer, "pas de réponse de " + shown + " " + within(limits_.connect));
        } else {
            last = connect_failure(shown, waited.error);
        }
    }
    socket_.close(ec);
    co_return broken(last ? *last : failure(Cause::NameNotFound, "aucune adresse pour " + shown));
}

awaitable<Outcome<void>> Client::start_tls_steps(TlsPeer peer) {
    const auto auth_line = encode_command(AUTH, "TLS");
    auto auth = co_await exchange(auth_line, AUTH);
    if (!auth) co_return auth.failure();
    if (!accepted(auth.value(), 234)) co_return refused(AUTH, auth.value());

    peer_expected_.emplace(std::move(peer));
    tls_context_.emplace(make_client_context(peer_expected_->pinned_key));
    tls_ = std::make_unique<TlsStream>(std::move(socket_), *tls_context_);
    if (auto prepared = prepare_client(tls_->native_handle(), peer_expected_->name); !prepared) {
        co_return bad_argument(Error{prepared.error()});
    }
    sessions_.watch(tls_->native_handle());
    peer_.watch(tls_->native_handle());

    const auto deadline = Clock::now() + limits_.connect;
    auto handshake = tls_->async_handshake(asio::ssl::stream_base::client, deferred);
    const Waited waited = co_await until(std::move(handshake), deadline);
    Failure slow = failure(Cause::NoAnswer, "pas de réponse à la négociation TLS " + within(limits_.connect));
    if (auto late = unfinished(waited, "la négociation TLS", slow)) co_return *late;
    if (waited.error) {
        co_return broken(handshake_failure(tls_->native_handle(), peer_, *peer_expected_, waited.error));
    }

    for (auto [verb, argument] : {std::pair{"PBSZ", "0"}, std::pair{"PROT", "P"}}) {
        const std::string_view name = verb;
        auto line = encode_command(verb, argument);
        auto reply = co_await command_steps(std::move(line), name, 200, 0);
        if (!reply) co_return reply.failure();
    }
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::login_steps(std::string user, std::string password) {
    const auto user_line = encode_command(USER, user);
    auto reply = co_await exchange(user_line, USER);
    if (!reply) co_return without_secret(reply.failure(), password);
    if (reply.value().code == 331) {
        const auto password_line = encode_command(PASS, password);
        reply = co_await exchange(password_line, PASS);
        if (!reply) co_return without_secret(reply.failure(), password);
        if (reply.value().code != 230) co_return without_secret(refused(PASS, reply.value()), password);
        co_return Outcome<void>{};
    }
    if (reply.value().code != 230) co_return without_secret(refused(USER, reply.value()), password);
    co_return Outcome<void>{};
}

awaitable<Outcome<Reply>> Client::command_steps(Result<std::string> line, std::string_view verb, int code, int also) {
    auto reply = co_await exchange(line, verb);
    if (reply && !accepted(reply.value(), code, also)) co_return refused(verb, reply.value());
    co_return reply;
}

awaitable<Outcome<void>> Client::rename_steps(std::string from, std::string to) {
    // Checked before RNFR so that a refused target never leaves a rename half-begun.
    const auto rnto = encode_command(RNTO, to);
    if (!rnto) co_return bad_argument(Error{rnto.error()});
    const auto rnfr = encode_command(RNFR, from);
    auto reply = co_await command_steps(rnfr, RNFR, 350, 0);
    if (!reply) co_return reply.failure();
    reply = co_await exchange(rnto, RNTO);
    if (!reply) co_return reply.failure();
    if (!accepted(reply.value(), 250)) co_return refused(RNTO, reply.value());
    co_return Outcome<void>{};
}

awaitable<Outcome<void>> Client::send(const Result<std::string>& line, std::string_view verb) {
    if (!line) co_return bad_argument(Error{line.error()});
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
    Failure stuck = failure(Cause::NoAnswer, "le serveur ne lit plus rien (" + std::string(verb) + ", " +
                                                 ftp::describe(limits_.reply) + ")");
    if (auto late = unfinished(waited, "l'envoi de " + std::string(verb), stuck)) co_return *late;
    if (waited.error) co_return broken(lost(waited.error));
    co_return Outcome<void>{};
}

awaitable<Outcome<Reply>> Client::read_reply(std::string_view verb, Awaited awaited) {
    if (broken_) co_return *broken_;
    const auto limit = verb.empty() ? limits_.connect : limits_.reply;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        while (auto reply = parser_.next()) {
            // The server is closing the connection, most often because it
            // was idle too long: whatever was asked, nothing follows.
            if (reply->code == 421) {
                co_return broken(failure(Cause::ConnectionLost, "connexion fermée par le serveur (" + quote(*reply) + ")"));
            }
            if (answers(*reply, awaited)) co_return std::move(*reply);
        }
        if (parser_.failed()) {
            co_return broken(failure(Cause::Unexpected, "réponse illisible du serveur (" + clean(parser_.error()) + ")"));
        }
        const auto buffer = asio::buffer(read_buffer_);
        Waited waited;
        if (tls_) {
            auto reading = tls_->async_read_some(buffer, deferred);
            waited = co_await until(std::move(reading), deadline);
        } else {
            auto reading = socket_.async_read_some(buffer, deferred);
            waited = co_await until(std::move(reading), deadline);
        }
        if (auto late = unfinished(waited, reply_to(verb), no_reply(verb, limit))) co_return *late;
        if (waited.error) co_return broken(lost(waited.error));
        parser_.feed(std::string_view(read_buffer_.data(), waited.bytes));
    }
}

awaitable<Outcome<Reply>> Client::exchange(const Result<std::string>& line, std::string_view verb, Awaited awaited) {
    if (auto sent = co_await send(line, verb); !sent) co_return sent.failure();
    co_return co_await read_reply(verb, awaited);
}

}  // namespace vistamat::ftp
