#pragma once

// A stream's logged-in connection to its server, and the operations the
// publishing cycle and the status picture use. Each outcome says why it
// failed, so that the log can tell the operator.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftp/client.hpp"
#include "ftp/server_address.hpp"
#include "ftp/source.hpp"

namespace vistamat {

// The server of the host field as logs and pins name it, "host:port"
// (ftp::ServerAddress::shown); empty when the field names no server.
std::string server_address(std::string_view ftp_adress);

class FtpConnection {
public:
    FtpConnection(std::unique_ptr<ftp::Client> client, bool secure)
        : client_(std::move(client)), secure_(secure) {}

    bool secure() const { return secure_; }

    asio::awaitable<ftp::Outcome<void>> change_folder(std::string path);
    asio::awaitable<ftp::Outcome<void>> make_folder(std::string path);
    asio::awaitable<ftp::Outcome<void>> delete_file(std::string name);
    asio::awaitable<ftp::Outcome<void>> rename(std::string from, std::string to);
    // Uploads what `source` gives as `name`, a chunk at a time (see
    // ftp::Client::put): a picture of any size goes out without being held
    // in memory. A Failure from the source fails the upload with that very
    // Failure; the connection stays usable.
    asio::awaitable<ftp::Outcome<void>> put(std::string name, ftp::Source source);
    // `bytes` must stay alive until the upload completes.
    asio::awaitable<ftp::Outcome<void>> put(std::string name, std::string_view bytes);
    // The names in `folder`, or in the working folder when it is empty.
    asio::awaitable<ftp::Outcome<std::vector<std::string>>> list(std::string folder);
    asio::awaitable<ftp::Outcome<void>> keep_alive();
    asio::awaitable<ftp::Outcome<void>> quit();

private:
    // ftp::Client cannot move; owning it through a pointer is what lets a
    // connection be handed back from open_connection and kept in an optional.
    std::unique_ptr<ftp::Client> client_;
    bool secure_;
};

// Connects to `address` (as the host field takes it: "host", "host:port",
// "[v6 address]:port"), switches to TLS when `secure`, logs in. The first
// failure drops what was opened and says why.
asio::awaitable<ftp::Outcome<FtpConnection>> open_connection(ftp::Limits limits, bool secure, std::string address,
                                                             ftp::TlsPeer tls, std::string user,
                                                             std::string password);

// The steps of open_connection, one at a time, for a caller that reports
// each: connect, then TLS when asked, then login.
struct ConnectionSteps {
    std::unique_ptr<ftp::Client> client;
    asio::awaitable<ftp::Outcome<void>> connect(ftp::Limits limits, ftp::ServerAddress server);
    asio::awaitable<ftp::Outcome<void>> start_tls(ftp::TlsPeer tls);
    asio::awaitable<ftp::Outcome<void>> login(std::string user, std::string password);
    FtpConnection finish(bool secure) { return FtpConnection(std::move(client), secure); }
};

}  // namespace vistamat
