// Faults that real servers do not produce on demand, played by a scripted peer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/client.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/run_async.hpp"

namespace vistamat::ftp {
namespace {

using asio::awaitable;
using test::FakeFtpPeer;
using test::run_async;

// The port travels as two numbers, its high and low byte: port 50000 gives 195,80, since 195 * 256
// + 80 = 50000. The address goes in as it stands, so callers write it with commas already, as in
// 127,0,0,1.
std::string pasv_reply(std::string_view address, std::uint16_t port) {
    return "227 Entering Passive Mode (" + std::string(address) + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ").\r\n";
}

// Greets and logs in the way most servers do, with a multi-line welcome.
void greet_and_login(FakeFtpPeer::Session& session) {
    // Only the last line, with a space after 220 instead of a hyphen, ends this reply. The client
    // has to read that far before it sends USER, or the remaining lines would pass for the answer
    // to it. Both login commands are read and dropped here, so the lists that tests collect
    // afterwards begin with the first command after PASS.
    session.send("220-Bienvenue\r\n220-sur le relais\r\n220 pret\r\n");
    session.read_command();  // USER
    session.send("331 need password\n");  // a bare LF, as some servers send
    session.read_command();  // PASS
    session.send("230-Hello\r\n230 Logged in\r\n");
}

// Stops at the first step that fails and hands its failure on, so a caller has one result to check
// before its own exchange. The credentials are fixed: the test that records a whole session
// expects exactly USER station and PASS secret.
awaitable<ftp::Outcome<void>> connect_and_login(Client& client, std::uint16_t port) {
    if (auto connected = co_await client.connect("127.0.0.1", std::to_string(port)); !connected) co_return connected;
    co_return co_await client.login("station", "secret");
}

// Each greeting gets a fresh peer and client. Except after the empty one, the peer sends its text
// and then keeps the connection open, so connect has to reach its verdict alone: no end of stream
// comes to stop it reading.
TEST(FtpClientFaults, GarbageOrEndlessRepliesFailTheConnectionInsteadOfHanging) {
    const std::pair<const char*, std::string> greetings[] = {
        {"not FTP", "SSH-2.0-OpenSSH_9.2\r\n"},
        {"endless line", "220 " + std::string(64 * 1024, 'a')},
        {"endless multi-line reply", [] {
             // Each added line takes 1006 bytes: 4 for the code and hyphen, 1000 letters and 2 for
             // the line end. The text passes 200,000 bytes without a line that starts with 220 and
             // a space, so the reply never completes.
             std::string text = "220-start\r\n";
             for (int i = 0; i < 200; ++i) text += "220-" + std::string(1000, 'b') + "\r\n";
             return text;
         }()},
        {"wrong code", "421 Too many users\r\n"},
        {"closed at once", ""},
    };
    for (const auto& [name, greeting] : greetings) {
        FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
            // An empty greeting stands for a server that closes without a word; returning here
            // skips the read that would wait for the client.
            if (greeting.empty()) return session.hang_up();
            session.send(greeting);
            session.read_command();  // waits until the client gives up and closes
        });
        const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
            // The client lives inside the coroutine, so it is gone once connect has returned, and
            // the peer's pending read ends with it.
            Client client(executor);
            co_return co_await client.connect("127.0.0.1", std::to_string(peer.port()));
        });
        EXPECT_FALSE(result) << name;
    }
}

// The peer's data port is announced under another address than the control connection's. The
// upload arrives only if the client takes the port from the reply and the host from the connection
// it already has.
TEST(FtpClientFaults, DataConnectionGoesToTheControlPeerWhateverPasvNames) {
    std::vector<std::string> commands;
    std::string received;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        greet_and_login(session);
        commands.push_back(session.read_command());
        // 127.0.0.2 answers on loopback but nothing listens there: following
        // the reply's address would fail the upload.
        session.send(pasv_reply("127,0,0,2", session.listen_for_data()));
        commands.push_back(session.read_command());
        session.send("150 Ok to send data.\r\n");
        received = session.receive_data();
        session.send("226 Transfer complete.\r\n");
        commands.push_back(session.read_command());
        session.send("221 Goodbye.\r\n");
    });
    // Far more than one network packet holds, so the comparison below also covers a transfer sent
    // in many pieces.
    const std::string picture(300000, '\x5A');
    const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
        Client client(executor);
        if (auto logged = co_await connect_and_login(client, peer.port()); !logged) co_return logged;
        if (auto put = co_await client.put("image1.jpg", picture); !put) co_return put;
        // The peer stores the picture before it sends 226 and the last command before it sends
        // 221. Waiting for 221 therefore means both are complete when the checks read them.
        auto quit = co_await client.command("QUIT", 221);
        co_return quit ? ftp::Outcome<void>{} : ftp::Outcome<void>{quit.failure()};
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(received, picture);
    EXPECT_EQ(commands, (std::vector<std::string>{"PASV", "STOR image1.jpg", "QUIT"}));
}

TEST(FtpClientFaults, ConnectionDroppedMidUploadFailsThePut) {
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        greet_and_login(session);
        session.read_command();  // PASV
        session.send(pasv_reply("127,0,0,1", session.listen_for_data()));
        session.read_command();  // STOR
        session.send("150 Ok to send data.\r\n");
        // Asks for 64 KiB out of 8 MiB, one part in 128, then hangs up without a 226. The put has
        // neither a finished transfer nor a completion reply to count as success.
        session.receive_data(64 * 1024);
        session.hang_up();
    });
    // The size matters: a small picture could fit whole into the socket buffers, and the client
    // would have handed over its last byte before the drop.
    const std::string picture(8 * 1024 * 1024, 'x');
    const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
        Client client(executor);
        if (auto logged = co_await connect_and_login(client, peer.port()); !logged) co_return logged;
        co_return co_await client.put("image1.jpg", picture);
    });
    EXPECT_FALSE(result);
}

// A server that repeats what it was sent must not carry the password
// into the log.
TEST(FtpClientFaults, ARefusedLoginNeverQuotesThePassword) {
    // The shared greet_and_login accepts the login, so this script plays the exchange itself in
    // order to turn PASS down.
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        session.send("220 pret\r\n");
        session.read_command();  // USER
        session.send("331 need password\r\n");
        // The whole line is kept, verb included, and goes back inside the 530 reply, so the
        // password reaches the client in text it did not write itself.
        const std::string pass = session.read_command();
        session.send("530 refused: " + pass + "\r\n");
        session.read_command();  // until the client hangs up
    });
    const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
        Client client(executor);
        if (auto connected = co_await client.connect("127.0.0.1", std::to_string(peer.port())); !connected) {
            co_return connected;
        }
        co_return co_await client.login("station", "hunter2");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.failure().cause, ftp::Cause::LoginRefused);
    // The full text is compared because two things must hold together: the server's code and
    // wording stay readable for the operator, and what followed PASS is replaced by asterisks.
    EXPECT_EQ(result.error(), "identifiant ou mot de passe refusé (530 refused: PASS ***)");
}

// A firewall that closes the passive ports: the operator is told which
// port, and the control connection goes on.
TEST(FtpClientFaults, APassivePortThatRefusesSaysSoAndKeepsTheConnection) {
    std::uint16_t closed_port = 0;
    {
        asio::io_context context;
        // Port 0 lets the system pick a free port. Its number is read while the acceptor holds it;
        // leaving the scope closes the acceptor, so a later connection to that port is refused.
        asio::ip::tcp::acceptor taken(context, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = taken.local_endpoint().port();
    }  // nothing listens there any more
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        greet_and_login(session);
        session.read_command();  // PASV
        // Nothing was opened with listen_for_data, so the data connection must fail. The script
        // then expects NOOP at once: a STOR sent in between would use up the 200 and leave NOOP
        // without an answer.
        session.send(pasv_reply("127,0,0,1", closed_port));
        session.read_command();  // NOOP
        session.send("200 still here\r\n");
        session.read_command();  // until the client hangs up
    });
    // The pair holds the put's failure, empty if the put succeeded, and whether NOOP got its 200.
    // A failed login fills the first half too, but its cause then differs from the one checked
    // below.
    const auto outcome = run_async([&](auto executor) -> awaitable<std::pair<std::optional<ftp::Failure>, bool>> {
        Client client(executor);
        if (auto logged = co_await connect_and_login(client, peer.port()); !logged) {
            co_return std::pair{std::optional<ftp::Failure>(logged.failure()), false};
        }
        auto stored = co_await client.put("image1.jpg", "picture");
        std::optional<ftp::Failure> failure;
        if (!stored) failure = stored.failure();
        auto noop = co_await client.command("NOOP", 200);
        co_return std::pair{failure, noop.ok()};
    });
    ASSERT_TRUE(outcome.first.has_value());
    EXPECT_EQ(outcome.first->cause, ftp::Cause::DataPortUnreachable);
    EXPECT_EQ(outcome.first->message,
              "connexion de données impossible (port passif " + std::to_string(closed_port) + " : connexion refusée)");
    EXPECT_TRUE(outcome.second) << "the control connection still answers";
}

// Asio 1.22 once left the third operation here waiting forever: the reset
// had been reported to the first, and the second's failed write stopped
// the reactor from trying the next one before an epoll edge that never
// came.
TEST(FtpClientFaults, AResetControlConnectionFailsEveryLaterOperationAtOnce) {
    // The peer leaves the first RNFR unanswered and ends with a reset, so the first rename is
    // under way when the connection goes and the later operations start on one already lost.
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        greet_and_login(session);
        session.read_command();  // the first RNFR
        session.reset_on_return();
    });
    const auto outcomes = run_async([&](auto executor) -> awaitable<std::vector<std::string>> {
        Client client(executor);
        std::vector<std::string> seen;
        // A failed login leaves a single entry in the list, which the size check below reports as
        // a failure.
        if (auto logged = co_await connect_and_login(client, peer.port()); !logged) {
            seen.push_back("login: " + logged.error());
            co_return seen;
        }
        // Counts down, 29 to 30, then 28 to 29, then 27 to 28, the order in which each rename
        // frees the name the next one needs. With the put that follows, that makes the four
        // outcomes checked below.
        for (int i = 29; i >= 27; --i) {
            std::string from = "image" + std::to_string(i) + ".jpg";
            std::string to = "image" + std::to_string(i + 1) + ".jpg";
            auto renamed = co_await client.rename(from, to);
            seen.push_back(renamed ? "renamed" : renamed.error());
        }
        auto stored = co_await client.put("image1.jpg", "picture");
        seen.push_back(stored ? "stored" : stored.error());
        co_return seen;
    });
    // The reset itself is said as such where the system reports it; wine's
    // sockets may report it as an end of stream when it arrives before the
    // read. Either way the connection is lost, for every operation, at once.
    ASSERT_EQ(outcomes.size(), 4u);
    const std::string reset = "connexion perdue (coupée par le serveur)";
    const std::string ended = "connexion perdue (fermée par le serveur)";
    EXPECT_TRUE(outcomes[0] == reset || outcomes[0] == ended) << outcomes[0];
    // Whichever wording the first operation got, the other three must repeat it, so a timeout or a
    // different error in a later one fails here.
    EXPECT_EQ(outcomes, (std::vector<std::string>(4, outcomes[0])));
}

// A server's replies to one whole session; each case puts preliminary
// replies (1xx) somewhere in it.
struct SessionReplies {
    const char* name;
    // The defaults make up an ordinary session, so a case spells out only the reply it changes.
    // Designated initializers have to follow the order of these members.
    std::string greeting = "220 pret\r\n";
    std::string to_noop = "200 NOOP ok.\r\n";
    std::string to_stor = "150 Ok to send data.\r\n";
    // Sent once the peer has taken in the whole upload, unlike to_stor, which goes out before any
    // data is read.
    std::string after_data = "226 Transfer complete.\r\n";
};

// Take the NOOP case: a client that accepted the 110 as its answer would miss the expected 200 and
// leave that 200 to be read as the reply to PASV. Before the data, though, a 125 or 150 must not
// be skipped, or the client would wait for a completion that comes only after the upload.
TEST(FtpClientFaults, PreliminaryRepliesArePassedOverExceptTheOneThatStartsATransfer) {
    const SessionReplies cases[] = {
        {.name = "120 before the greeting", .greeting = "120 Service ready in 1 minutes.\r\n220 pret\r\n"},
        {.name = "multi-line 120 before the greeting",
         .greeting = "120-Busy\r\n120 Service ready in 1 minutes.\r\n220 pret\r\n"},
        {.name = "110 before a reply", .to_noop = "110 MARK 0 = 0\r\n200 NOOP ok.\r\n"},
        {.name = "125 starts the transfer", .to_stor = "125 Data connection already open.\r\n"},
        {.name = "110 before 150", .to_stor = "110 MARK 0 = 0\r\n150 Ok to send data.\r\n"},
        {.name = "110 before the completion", .after_data = "110 MARK 1 = 1\r\n226 Transfer complete.\r\n"},
    };
    const std::string picture(300000, '\x5A');
    for (const SessionReplies& replies : cases) {
        std::vector<std::string> commands;
        std::string received;
        FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
            session.send(replies.greeting);
            // Answers by command instead of following a fixed script, so one peer serves every
            // case. An empty command ends the loop.
            for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
                commands.push_back(command);
                if (command.starts_with("USER")) {
                    session.send("331 need password\r\n");
                } else if (command.starts_with("PASS")) {
                    session.send("230 Logged in\r\n");
                } else if (command == "NOOP") {
                    session.send(replies.to_noop);
                } else if (command == "PASV") {
                    session.send(pasv_reply("127,0,0,1", session.listen_for_data()));
                } else if (command.starts_with("STOR")) {
                    session.send(replies.to_stor);
                    received = session.receive_data();
                    session.send(replies.after_data);
                } else if (command == "QUIT") {
                    session.send("221 Goodbye.\r\n");
                }
            }
        });
        const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
            Client client(executor);
            const std::string noop_verb = "NOOP";
            const std::string name = "image1.jpg";
            const std::string quit_verb = "QUIT";
            if (auto logged = co_await connect_and_login(client, peer.port()); !logged) co_return logged;
            if (auto noop = co_await client.command(noop_verb, 200); !noop) co_return noop.failure();
            if (auto put = co_await client.put(name, picture); !put) co_return put;
            auto quit = co_await client.command(quit_verb, 221);
            co_return quit ? ftp::Outcome<void>{} : ftp::Outcome<void>{quit.failure()};
        });
        EXPECT_TRUE(result) << replies.name << ": " << result.error();
        // Compared inside EXPECT_TRUE so that a mismatch prints the size received and not 300,000
        // bytes of picture.
        EXPECT_TRUE(received == picture) << replies.name << ": " << received.size() << " bytes arrived";
        EXPECT_EQ(commands, (std::vector<std::string>{"USER station", "PASS secret", "NOOP", "PASV",
                                                      "STOR image1.jpg", "QUIT"}))
            << replies.name;
    }
}

// Two operations are refused by the server and two carry a line break in an argument. The closing
// NOOP must still get its own 200, which it would not if an earlier step had left a reply unread.
TEST(FtpClientFaults, RefusalsKeepEachReplyWithItsCommandAndUnsafeArgumentsNeverLeave) {
    std::vector<std::string> commands;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        greet_and_login(session);
        for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
            commands.push_back(command);
            if (command == "PASV") {
                session.send(pasv_reply("127,0,0,1", session.listen_for_data()));
            } else if (command.starts_with("STOR")) {
                session.send("553 Could not create file.\r\n");
                // The data port was opened for a transfer that will not happen, so the peer closes
                // it here without reading from it.
                session.close_data();
            } else if (command.starts_with("RNFR")) {
                session.send("550 No such file.\r\n");
            } else if (command == "NOOP") {
                session.send("200 NOOP ok.\r\n");
            } else {
                // Catches whatever the script does not foresee; such a command is also in the list
                // by now and breaks the comparison at the end.
                session.send("502 Not implemented.\r\n");
            }
        }
    });
    std::vector<bool> outcomes;
    const auto result = run_async([&](auto executor) -> awaitable<ftp::Outcome<void>> {
        Client client(executor);
        if (auto logged = co_await connect_and_login(client, peer.port()); !logged) co_return logged;
        const auto stored = co_await client.put("image1.jpg", "data");
        const auto renamed = co_await client.rename("image29.jpg", "image30.jpg");
        // Sent as it is, this argument would reach the server as two commands, CWD x and DELE
        // Status.gif.
        const auto entered = co_await client.command("CWD", "x\r\nDELE Status.gif", 250);
        const auto unsafe_put = co_await client.put("a\nb.jpg", "data");
        const auto noop = co_await client.command("NOOP", 200);
        // The order matches the calls above. The coroutine itself returns success once logged in,
        // so the result checked first speaks only for the login.
        outcomes = {stored.ok(), renamed.ok(), entered.ok(), unsafe_put.ok(), noop.ok()};
        co_return ftp::Outcome<void>{};
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false, false, false, true}));
    // The rename stops at RNFR, with no RNTO after the 550. The put with a line break in its name
    // does not even ask for a port: there is no second PASV.
    EXPECT_EQ(commands, (std::vector<std::string>{"PASV", "STOR image1.jpg", "RNFR image29.jpg", "NOOP"}));
}

}  // namespace
}  // namespace vistamat::ftp
