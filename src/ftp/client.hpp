#pragma once

// An FTP client over Asio coroutines: one control connection, plain or
// switched to TLS with AUTH TLS, and one passive data connection per upload.
// Every operation gives a value, its Failure saying why it failed; nothing
// is thrown.
//
// No wait on the server lasts longer than its limit (limits.hpp). Each
// operation also ends at once, with an error, when Asio's terminal
// cancellation is emitted on it: that is how a caller abandons it, for
// instance by racing it with awaitable operators. A limit that runs out, a
// cancellation or a broken control connection fails the client for good:
// its sockets are closed, or never touched again, and every later operation
// fails at once with that first error.

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/certificate.hpp"
#include "ftp/failure.hpp"
#include "ftp/limits.hpp"
#include "ftp/reply.hpp"
#include "ftp/source.hpp"
#include "ftp/tls.hpp"

namespace vistamat::ftp {

struct Waited;

class Client {
public:
    explicit Client(asio::any_io_executor executor, Limits limits = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // Resolves `host`, tries each address in the resolver's order until one
    // answers, all within the connect limit, and reads the 220 greeting.
    asio::awaitable<Outcome<void>> connect(std::string host, std::string port);

    // AUTH TLS (234), handshake checked as `peer` says, PBSZ 0 and PROT P
    // (200 each). Data connections are protected from then on, and checked
    // the same way when the server does not resume the session.
    asio::awaitable<Outcome<void>> start_tls(TlsPeer peer);

    // USER, then PASS only after 331; 230 to either logs in.
    asio::awaitable<Outcome<void>> login(std::string user, std::string password);

    // One command whose reply must carry `accepted` (or `also_accepted`).
    asio::awaitable<Outcome<Reply>> command(std::string verb, std::string argument, int accepted,
                                           int also_accepted = 0);
    asio::awaitable<Outcome<Reply>> command(std::string verb, int accepted);

    // RNFR (350), and only then RNTO (250).
    asio::awaitable<Outcome<void>> rename(std::string from, std::string to);

    // PASV (EPSV over IPv6), a data connection to the control connection's
    // peer at the port of the 227 (229) reply, STOR (125/150), the bytes
    // `source` gives (source.hpp), an orderly close, and the completion reply
    // (226/250). The bytes pass through one buffer of UPLOAD_CHUNK bytes,
    // filled by the source and sent before it is asked again, so an upload
    // of any size holds no more than that.
    //
    // The source is asked for its first bytes before anything is sent: a
    // Failure then fails the put with the server untouched. A Failure later
    // abandons the upload as a lost data connection does: the data
    // connection is closed (under TLS without close_notify), the completion
    // reply is read, and the put fails with the source's Failure. The client
    // stays usable, as after a refused STOR. The server keeps what it
    // received, and a plain FTP server cannot tell it from a whole file, so
    // upload under a temporary name and rename only after a put that
    // succeeded. An exception thrown by the source passes through the put
    // and fails the client for good, since its transfer is left unfinished.
    static constexpr std::size_t UPLOAD_CHUNK = std::size_t{1} << 20;
    asio::awaitable<Outcome<void>> put(std::string name, Source source);
    // The same for bytes held in memory (through source_of); `data` must
    // stay alive until it completes.
    asio::awaitable<Outcome<void>> put(std::string name, std::string_view data);

    // NLST `folder` (the working folder when empty) over a passive data
    // connection, as put opens it; the names listed, at most MAX_LISTING
    // bytes of them. Writes nothing on the server.
    static constexpr std::size_t MAX_LISTING = std::size_t{1} << 20;
    asio::awaitable<Outcome<std::vector<std::string>>> list(std::string folder);

private:
    using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

    asio::awaitable<Outcome<void>> connect_steps(std::string host, std::string port);
    asio::awaitable<Outcome<void>> start_tls_steps(TlsPeer peer);
    asio::awaitable<Outcome<void>> login_steps(std::string user, std::string password);
    asio::awaitable<Outcome<Reply>> command_steps(Result<std::string> line, std::string_view verb, int accepted,
                                                 int also);
    asio::awaitable<Outcome<void>> rename_steps(std::string from, std::string to);
    asio::awaitable<Outcome<void>> put_steps(std::string name, Source source);
    asio::awaitable<Outcome<std::vector<std::string>>> list_steps(std::string folder);
    // PASV, or EPSV over IPv6, and the TCP connection to the port it names.
    asio::awaitable<Outcome<asio::ip::tcp::socket>> open_data();
    // The data connection, then `line` (STOR, NLST) answered 125 or 150.
    asio::awaitable<Outcome<asio::ip::tcp::socket>> start_transfer(const Result<std::string>& line,
                                                                  std::string_view verb);
    // Closes the data connection and reads the completion reply (226, 250),
    // whatever `moved` (the data's own outcome) says.
    asio::awaitable<Outcome<void>> finish_transfer(asio::ip::tcp::socket& channel, std::string_view verb,
                                                   Outcome<void> moved);
    asio::awaitable<Outcome<void>> receive_plain(asio::ip::tcp::socket& channel, std::string& into);
    asio::awaitable<Outcome<void>> receive_tls(asio::ip::tcp::socket& channel, std::string& into);

    asio::awaitable<Outcome<asio::ip::tcp::resolver::results_type>> resolve(std::string host, std::string port);
    asio::awaitable<Outcome<void>> open_control(const asio::ip::tcp::resolver::results_type& addresses,
                                               const std::string& where);
    asio::awaitable<Outcome<void>> send(const Result<std::string>& line, std::string_view verb);
    asio::awaitable<Outcome<Reply>> read_reply(std::string_view verb, Awaited awaited = Awaited::Completion);
    asio::awaitable<Outcome<Reply>> exchange(const Result<std::string>& line, std::string_view verb,
                                            Awaited awaited = Awaited::Completion);
    // The upload's bytes: `filled` of them already in `chunk`, the rest
    // from `source`, refilling `chunk`.
    asio::awaitable<Outcome<void>> send_plain(asio::ip::tcp::socket& channel, Source& source, std::span<char> chunk,
                                              std::size_t filled);
    asio::awaitable<Outcome<void>> send_tls(asio::ip::tcp::socket& channel, Source& source, std::span<char> chunk,
                                            std::size_t filled);
    // What send_plain and send_tls share, over the socket or the TLS stream.
    template <class Stream>
    asio::awaitable<Outcome<void>> send_chunks(Stream& stream, Source& source, std::span<char> chunk,
                                               std::size_t filled);
    // The source's next bytes into `chunk`; `sending` once the transfer is
    // under way.
    Outcome<std::size_t> pull(Source& source, std::span<char> chunk, bool sending);
    // The data connection's TLS, resuming the control connection's session.
    asio::awaitable<Outcome<void>> handshake_data(TlsStream& stream);
    asio::ip::tcp::socket& control_socket();

    // For a wait that ran out (`timed_out`) or was cancelled, the error that
    // fails the client for good; nothing for one that completed.
    std::optional<Failure> unfinished(const Waited& waited, std::string_view what, Failure timed_out);
    Failure broken(Failure failure);
    Failure abandon(Failure failure);

    asio::any_io_executor executor_;
    Limits limits_;
    asio::ip::tcp::socket socket_;         // the control connection until TLS takes it over
    std::optional<TlsPeer> peer_expected_;  // what tls_context_ checks against; outlives it
    std::optional<asio::ssl::context> tls_context_;
    SessionKeeper sessions_;               // outlives the streams that report to it
    PeerCertificate peer_;                 // what the control connection's server presented
    std::unique_ptr<TlsStream> tls_;
    ReplyParser parser_;
    std::optional<Failure> broken_;         // the control connection's first failure
    std::array<char, 4096> read_buffer_{};
};

}  // namespace vistamat::ftp
