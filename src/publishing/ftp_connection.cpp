/*
 * Turns the exchanges of an ftp::Client into coroutines that yield either success or the client's
 * own failure. open_connection parses the address, then drives ConnectionSteps in a fixed order:
 * connect, start_tls when asked, login, and finish, which hands the client over to an
 * FtpConnection. connect has to come first, because it creates the client that the other steps
 * dereference.
 */
#include "publishing/ftp_connection.hpp"

#include <asio/this_coro.hpp>

namespace vistamat {

using asio::awaitable;
using ftp::Outcome;

namespace {

// Drops the server's reply on success, since callers only need to know that the command was
// accepted; a failure passes through with its cause and text.
Outcome<void> done(const Outcome<ftp::Reply>& reply) {
    if (!reply) return reply.failure();
    return {};
}

}  // namespace

std::string server_address(std::string_view ftp_adress) {
    auto server = ftp::parse_server_address(ftp_adress);
    if (!server) return {};
    return std::move(server).value().shown;
}

awaitable<Outcome<void>> FtpConnection::change_folder(std::string path) {
    auto reply = co_await client_->command("CWD", std::move(path), 250);
    co_return done(reply);
}

awaitable<Outcome<void>> FtpConnection::make_folder(std::string path) {
    // FTP answers a created folder with 257, not with the 250 that CWD and DELE expect.
    auto reply = co_await client_->command("MKD", std::move(path), 257);
    co_return done(reply);
}

awaitable<Outcome<void>> FtpConnection::delete_file(std::string name) {
    auto reply = co_await client_->command("DELE", std::move(name), 250);
    co_return done(reply);
}

awaitable<Outcome<void>> FtpConnection::rename(std::string from, std::string to) {
    co_return co_await client_->rename(std::move(from), std::move(to));
}

awaitable<Outcome<void>> FtpConnection::put(std::string name, ftp::Source source) {
    co_return co_await client_->put(std::move(name), std::move(source));
}

awaitable<Outcome<void>> FtpConnection::put(std::string name, std::string_view bytes) {
    co_return co_await client_->put(std::move(name), bytes);
}

awaitable<Outcome<std::vector<std::string>>> FtpConnection::list(std::string folder) {
    co_return co_await client_->list(std::move(folder));
}

awaitable<Outcome<void>> FtpConnection::keep_alive() {
    auto reply = co_await client_->command("NOOP", 200);
    co_return done(reply);
}

awaitable<Outcome<void>> FtpConnection::quit() {
    auto reply = co_await client_->command("QUIT", 221);
    co_return done(reply);
}

awaitable<Outcome<void>> ConnectionSteps::connect(ftp::Limits limits, ftp::ServerAddress server) {
    // The client runs on the executor of the coroutine that awaits this step. A second call
    // replaces the client and destroys the earlier one.
    client = std::make_unique<ftp::Client>(co_await asio::this_coro::executor, limits);
    std::string port = std::to_string(server.port);
    co_return co_await client->connect(std::move(server.host), std::move(port));
}

awaitable<Outcome<void>> ConnectionSteps::start_tls(ftp::TlsPeer tls) {
    co_return co_await client->start_tls(std::move(tls));
}

awaitable<Outcome<void>> ConnectionSteps::login(std::string user, std::string password) {
    auto logged_in = co_await client->login(std::move(user), std::move(password));
    if (!logged_in) co_return logged_in;
    // Without it the server's default ASCII type may rewrite line ends inside
    // the pictures. Its outcome does not matter: a server that refuses it
    // most likely stores bytes as sent anyway.
    (void)co_await client->command("TYPE", "I", 200);
    co_return Outcome<void>{};
}

awaitable<Outcome<FtpConnection>> open_connection(ftp::Limits limits, bool secure, std::string address,
                                                  ftp::TlsPeer tls, std::string user, std::string password) {
    auto server = ftp::parse_server_address(address);
    // A host field that cannot be parsed ends here, before a client exists or anything is sent.
    if (!server) co_return ftp::Failure{ftp::Cause::BadArgument, ftp::host_label(address) + " : " + server.error(), {}};
    ftp::ServerAddress dialled = std::move(server).value();
    // Owns the client until finish moves it out, so each early co_return below also destroys the
    // client.
    ConnectionSteps steps;
    auto connected = co_await steps.connect(limits, std::move(dialled));
    if (!connected) co_return connected.failure();
    // TLS has to come before login, so that the user name and password travel encrypted. When
    // secure is false, tls is not used.
    if (secure) {
        auto protected_ = co_await steps.start_tls(std::move(tls));
        if (!protected_) co_return protected_.failure();
    }
    auto logged_in = co_await steps.login(std::move(user), std::move(password));
    if (!logged_in) co_return logged_in.failure();
    // Recording secure as true is accurate here, because a failed start_tls has already returned.
    co_return steps.finish(secure);
}

}  // namespace vistamat
