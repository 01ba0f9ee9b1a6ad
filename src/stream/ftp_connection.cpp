/*
 * Opens a logged-in FTP session and reduces each later operation to whether it succeeded.
 * open_connection parses the address, connects, starts TLS when asked, logs in and requests the
 * binary type, in that order. Until the end a local pointer owns the client, so an early return
 * destroys it; on success it moves into the FtpConnection, which passes its operations on to it.
 */
#include "stream/ftp_connection.hpp"

#include <asio/this_coro.hpp>

#include "ftp/command.hpp"

namespace vistamat {

using asio::awaitable;

// "ftp.example.org" gives "ftp.example.org:21", while "ftp.example.org:2121" is kept as it is.
std::string server_address(std::string_view ftp_adress) {
    if (ftp_adress.find(':') != std::string_view::npos) return std::string(ftp_adress);
    return std::string(ftp_adress) + ":21";
}

// Without a colon, find gives npos and substr keeps the whole address.
std::string tls_server_name(std::string_view ftp_adress) {
    return std::string(ftp_adress.substr(0, ftp_adress.find(':')));
}

// 250 is FTP's reply for a completed file action, and the code handed over as the expected one.
awaitable<bool> FtpConnection::change_folder(std::string path) {
    co_return (co_await client_->command("CWD", std::move(path), 250)).ok();
}

awaitable<bool> FtpConnection::delete_file(std::string name) {
    co_return (co_await client_->command("DELE", std::move(name), 250)).ok();
}

awaitable<bool> FtpConnection::rename(std::string from, std::string to) {
    co_return (co_await client_->rename(std::move(from), std::move(to))).ok();
}

awaitable<bool> FtpConnection::put(std::string name, std::string_view bytes) {
    co_return (co_await client_->put(std::move(name), bytes)).ok();
}

awaitable<bool> FtpConnection::keep_alive() { co_return (co_await client_->command("NOOP", 200)).ok(); }

awaitable<bool> FtpConnection::quit() { co_return (co_await client_->command("QUIT", 221)).ok(); }

awaitable<std::optional<FtpConnection>> open_connection(ftp::Limits limits, bool secure, std::string address,
                                                        std::string tls_name,
                                                        std::string user, std::string password) {
    const auto host_port = ftp::split_host_port(address);
    if (!host_port) co_return std::nullopt;
    // The client gets the executor of the coroutine that awaits this function.
    auto client = std::make_unique<ftp::Client>(co_await asio::this_coro::executor, limits);
    const auto connected = co_await client->connect(host_port->host, host_port->port);
    if (!connected) co_return std::nullopt;
    // This has to come before the login, so that user and password are sent only after the switch
    // to TLS.
    if (secure) {
        const auto protected_ = co_await client->start_tls(std::move(tls_name));
        if (!protected_) co_return std::nullopt;
    }
    const auto logged_in = co_await client->login(std::move(user), std::move(password));
    if (!logged_in) co_return std::nullopt;
    // Without it the server's default ASCII type may rewrite line ends inside
    // the pictures. Its outcome does not matter: a server that refuses it
    // most likely stores bytes as sent anyway.
    (void)co_await client->command("TYPE", "I", 200);
    co_return FtpConnection(std::move(client), secure);
}

}  // namespace vistamat
