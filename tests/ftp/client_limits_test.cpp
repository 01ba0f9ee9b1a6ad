// Waits that end. A server that goes silent at any step is given up on at
// the step's limit, and a caller that cancels an operation (Asio's
// per-operation terminal cancellation) has it end at once. Either way the
// client is failed for good: a later call fails with the same error and
// never reaches the server. Played by a scripted peer, plain and over TLS,
// since no real server goes silent on demand.

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftp/client.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/run_async.hpp"
#include "support/test_ca.hpp"

namespace vistamat::ftp {
namespace {

using asio::awaitable;
using test::FakeFtpPeer;
using test::run_async;
using namespace std::chrono_literals;

// A port on 127.0.0.1 that never answers: the listener's queue is full and
// never accepted from, so the kernel drops every further SYN.
class UnansweredPort {
public:
    UnansweredPort() {
        const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
        listener_.open(loopback.protocol());
        listener_.bind(loopback);
        listener_.listen(0);
        filler_.connect(listener_.local_endpoint());
        port_ = listener_.local_endpoint().port();
    }

    std::uint16_t port() const { return port_; }

private:
    asio::io_context context_;
    asio::ip::tcp::acceptor listener_{context_};
    asio::ip::tcp::socket filler_{context_};
    std::uint16_t port_ = 0;
};

std::string pasv_reply(std::uint16_t port) {
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
           ").\r\n";
}

void greet_and_login(FakeFtpPeer::Session& session, bool tls) {
    session.send("220 pret\r\n");
    if (tls) {
        session.read_command();  // AUTH TLS
        session.send("234 AUTH TLS ok.\r\n");
        session.start_tls();
        session.read_command();  // PBSZ 0
        session.send("200 PBSZ=0\r\n");
        session.read_command();  // PROT P
        session.send("200 Protection set to Private\r\n");
    }
    session.read_command();  // USER
    session.send("331 need password\r\n");
    session.read_command();  // PASS
    session.send("230 Logged in\r\n");
}

// Up to STOR's "150", with a data connection waiting to be accepted.
void start_transfer(FakeFtpPeer::Session& session, bool tls) {
    greet_and_login(session, tls);
    session.read_command();  // PASV
    session.send(pasv_reply(session.listen_for_data()));
    session.read_command();  // STOR
    session.send("150 Ok to send data.\r\n");
}

// How far the client goes: connecting (and TLS when asked), a command
// after login, or an upload after login.
enum class Reach { Connect, Command, Put };

using Script = std::function<void(FakeFtpPeer::Session&, const std::function<void()>& silent)>;

// Where the peer goes silent. The script plays the server up to that point,
// then calls `silent`.
struct Stall {
    const char* name;
    bool tls;
    Reach reach;
    Script script;
    std::string timed_out;  // the error with every limit at 300 ms
    // The error when cancelled once the peer is silent; empty where the
    // cancellation may still find the client in an earlier wait of the same
    // step (the connect, the command's send, the reply before).
    std::string cancelled = {};
};

std::vector<Stall> stalls(std::uint16_t unanswered_port) {
    using Session = FakeFtpPeer::Session;
    using Silent = const std::function<void()>&;
    return {
        {"no greeting", false, Reach::Connect, [](Session&, Silent silent) { silent(); }, "pas de message d'accueil du serveur en 300 ms"},
        {"no reply", false, Reach::Command,
         [](Session& session, Silent silent) {
             greet_and_login(session, false);
             session.read_command();  // NOOP
             silent();
         },
         "pas de réponse à NOOP en 300 ms"},
        {"data connection never answered", false, Reach::Put,
         [unanswered_port](Session& session, Silent silent) {
             greet_and_login(session, false);
             session.read_command();  // PASV
             session.send(pasv_reply(unanswered_port));
             silent();
         },
         "pas de réponse du port passif " + std::to_string(unanswered_port) + " en 300 ms (pare-feu ?)"},
        {"no reply to STOR", false, Reach::Put,
         [](Session& session, Silent silent) {
             greet_and_login(session, false);
             session.read_command();  // PASV
             session.send(pasv_reply(session.listen_for_data()));
             session.read_command();  // STOR
             silent();
         },
         "pas de réponse à STOR en 300 ms"},
        {"data never read", false, Reach::Put,
         [](Session& session, Silent silent) {
             start_transfer(session, false);
             session.accept_data();
             session.await_data();
             silent();
         },
         "transfert bloqué : rien ne passe depuis 300 ms", "abandonné pendant le transfert"},
        {"no reply after the data", false, Reach::Put,
         [](Session& session, Silent silent) {
             start_transfer(session, false);
             session.receive_data();
             silent();
         },
         "pas de réponse à STOR en 300 ms", "abandonné pendant la réponse à STOR"},
        {"no TLS handshake", true, Reach::Connect,
         [](Session& session, Silent silent) {
             session.send("220 pret\r\n");
             session.read_command();  // AUTH TLS
             session.send("234 AUTH TLS ok.\r\n");
             session.await_control();  // the ClientHello
             silent();
         },
         "pas de réponse à la négociation TLS en 300 ms", "abandonné pendant la négociation TLS"},
        {"no reply over TLS", true, Reach::Command,
         [](Session& session, Silent silent) {
             greet_and_login(session, true);
             session.read_command();  // NOOP
             silent();
         },
         "pas de réponse à NOOP en 300 ms"},
        {"no data TLS handshake", true, Reach::Put,
         [](Session& session, Silent silent) {
             start_transfer(session, true);
             session.accept_data(false);
             session.await_data();  // the ClientHello
             silent();
         },
         "pas de réponse à la négociation TLS des données en 300 ms",
         "abandonné pendant la négociation TLS des données"},
        {"data never read over TLS", true, Reach::Put,
         [](Session& session, Silent silent) {
             start_transfer(session, true);
             session.accept_data(true);
             session.await_data();
             silent();
         },
         "transfert bloqué : rien ne passe depuis 300 ms", "abandonné pendant le transfert"},
        {"close_notify never answered", true, Reach::Put,
         [](Session& session, Silent silent) {
             start_transfer(session, true);
             session.accept_data(true);
             session.receive_data();
             silent();
         },
         "pas de réponse à la fermeture TLS des données en 300 ms",
         "abandonné pendant la fermeture TLS des données"},
    };
}

// Larger than every socket buffer between the two ends, so that a peer
// that stops reading stops the upload.
const std::string& large_picture() {
    static const std::string picture(32 * 1024 * 1024, '\x5A');
    return picture;
}

// Goes as far as `reach`; the first failure, or "" if nothing failed.
awaitable<std::string> drive(Client& client, std::uint16_t port, bool tls, Reach reach) {
    const std::string host = "127.0.0.1";
    const std::string service = std::to_string(port);
    const auto connected = co_await client.connect(host, service);
    if (!connected) co_return connected.error();
    if (tls) {
        const std::string name = "localhost";
        const auto secured = co_await client.start_tls(name);
        if (!secured) co_return secured.error();
    }
    if (reach == Reach::Connect) co_return std::string();
    const std::string user = "station";
    const std::string password = "secret";
    const auto logged_in = co_await client.login(user, password);
    if (!logged_in) co_return logged_in.error();
    if (reach == Reach::Command) {
        const std::string verb = "NOOP";
        const auto noop = co_await client.command(verb, 200);
        co_return noop ? std::string() : noop.error();
    }
    const std::string name = "image1.jpg";
    const std::string_view picture = large_picture();
    const auto stored = co_await client.put(name, picture);
    co_return stored ? std::string() : stored.error();
}

struct Outcome {
    std::string first;          // what the stalled operation gave
    std::string later;          // what a NOOP after it gave
    std::string after_silence;  // what the peer read after going silent; "" once the client closed
};

// Emits terminal cancellation on the client's thread when the peer's thread
// asks for it.
class Canceller {
public:
    void attach(asio::any_io_executor executor) {
        std::lock_guard lock(mutex_);
        executor_ = std::move(executor);
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        asio::post(*executor_, [this] { signal_.emit(asio::cancellation_type::terminal); });
    }
    asio::cancellation_slot slot() { return signal_.slot(); }

private:
    std::mutex mutex_;
    std::optional<asio::any_io_executor> executor_;
    asio::cancellation_signal signal_;
};

// Plays `stall` against a client with `limits`; the peer's silence is
// reported to `canceller` when there is one.
Outcome play(const Stall& stall, const Limits& limits, Canceller* canceller) {
    Outcome outcome;
    {
        FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
            stall.script(session, [&] {
                if (canceller != nullptr) canceller->cancel();
            });
            outcome.after_silence = session.read_command();
        });
        const auto [first, later] = run_async([&](auto executor) -> awaitable<std::pair<std::string, std::string>> {
            Client client(executor, limits);
            auto driving = drive(client, peer.port(), stall.tls, stall.reach);
            std::string failure;
            if (canceller != nullptr) {
                canceller->attach(executor);
                // A coroutine of its own, which the cancellation reaches and ends.
                auto cancellable = asio::bind_cancellation_slot(canceller->slot(), asio::use_awaitable);
                failure = co_await asio::co_spawn(executor, std::move(driving), cancellable);
            } else {
                failure = co_await std::move(driving);
            }
            const std::string verb = "NOOP";
            const auto noop = co_await client.command(verb, 200);
            co_return std::pair{failure, noop ? std::string("NOOP accepted") : noop.error()};
        });
        outcome.first = first;
        outcome.later = later;
    }  // the peer's thread has ended: after_silence is written
    return outcome;
}

class FtpClientWaits : public ::testing::Test {
protected:
    void SetUp() override { test::TestCa::shared().trust_for_this_process(); }

    UnansweredPort unanswered_;
};

TEST_F(FtpClientWaits, ASilentServerIsGivenUpAtEachStepsLimitAndTheClientStaysFailed) {
    const Limits limits{.connect = 300ms, .reply = 300ms, .transfer = 300ms};
    for (const Stall& stall : stalls(unanswered_.port())) {
        const Outcome outcome = play(stall, limits, nullptr);
        EXPECT_EQ(outcome.first, stall.timed_out) << stall.name;
        EXPECT_EQ(outcome.later, stall.timed_out) << stall.name;
        EXPECT_EQ(outcome.after_silence, "") << stall.name;
    }
}

TEST_F(FtpClientWaits, ConnectingToAnAddressThatNeverAnswersIsGivenUpAtTheLimit) {
    const Limits limits{.connect = 300ms};
    const std::string port = std::to_string(unanswered_.port());
    const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
        Client client(executor, limits);
        const std::string host = "127.0.0.1";
        co_return co_await client.connect(host, port);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.failure().cause, Cause::NoAnswer);
    EXPECT_EQ(result.error(), "pas de réponse de 127.0.0.1:" + port + " en 300 ms");
}

// With the limits at a minute, only the cancellation can end these waits
// with "abandonné". TLS waits end too: asio::ssl::stream hands the
// cancellation on to the read or write it has under way on its socket.
TEST_F(FtpClientWaits, ACancelledOperationEndsAtOnceWithAnErrorAndTheClientStaysFailed) {
    for (const Stall& stall : stalls(unanswered_.port())) {
        Canceller canceller;
        const Outcome outcome = play(stall, Limits{}, &canceller);
        EXPECT_TRUE(outcome.first.starts_with("abandonné pendant ")) << stall.name << ": " << outcome.first;
        if (!stall.cancelled.empty()) {
            EXPECT_EQ(outcome.first, stall.cancelled) << stall.name;
        }
        EXPECT_EQ(outcome.later, outcome.first) << stall.name;
        EXPECT_EQ(outcome.after_silence, "") << stall.name;
    }
}

}  // namespace
}  // namespace vistamat::ftp
