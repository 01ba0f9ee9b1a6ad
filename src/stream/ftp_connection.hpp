#pragma once

// A stream's logged-in connection to its server, and the operations the
// publishing cycle and the status picture use. Outcomes are plain booleans:
// the callers only ever need to know whether an exchange succeeded.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ftp/client.hpp"

namespace vistamat {

// "{}:21" unless the configured address already names a port.
std::string server_address(std::string_view ftp_adress);

// The part before the first colon: the name TLS checks the certificate against.
std::string tls_server_name(std::string_view ftp_adress);

class FtpConnection {
public:
    FtpConnection(std::unique_ptr<ftp::Client> client, bool secure)
        : client_(std::move(client)), secure_(secure) {}

    bool secure() const { return secure_; }

    asio::awaitable<bool> change_folder(std::string path);
    asio::awaitable<bool> delete_file(std::string name);
    asio::awaitable<bool> rename(std::string from, std::string to);
    // `bytes` must stay alive until the upload completes.
    asio::awaitable<bool> put(std::string name, std::string_view bytes);
    asio::awaitable<bool> keep_alive();
    asio::awaitable<bool> quit();

private:
    // ftp::Client cannot move; owning it through a pointer is what lets a
    // connection be handed back from open_connection and kept in an optional.
    std::unique_ptr<ftp::Client> client_;
    bool secure_;
};

// Connects to `address` ("host:port"), switches to TLS when `secure`, logs
// in. The first failure drops what was opened and gives nullopt.
asio::awaitable<std::optional<FtpConnection>> open_connection(ftp::Limits limits, bool secure, std::string address,
                                                              std::string tls_name, std::string user,
                                                              std::string password);

}  // namespace vistamat
