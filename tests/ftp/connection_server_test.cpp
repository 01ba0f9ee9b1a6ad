// FtpConnection against real servers on loopback: pyftpdlib, plain and with
// explicit TLS, for the exchanges and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "publishing/ftp_connection.hpp"
#include "support/ftp_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat {
namespace {

using asio::awaitable;
using test::PyFtpServer;
using test::run_async;

// Bytes that an ASCII-mode transfer would rewrite: CR LF pairs, lone CR and
// LF, a NUL, and a JPEG's start and end markers around them.
std::string awkward_picture(std::size_t size) {
    std::string picture = "\xFF\xD8\xFF\xE0";
    // Stops two bytes short to leave room for the end marker, so the result is exactly `size`
    // bytes long. Below 6 it is 6 bytes, the two markers alone.
    for (std::size_t i = 0; picture.size() + 2 < size; ++i) {
        static constexpr char pattern[] = {'\r', '\n', 'a', '\n', '\r', '\0', 'z', '\r', '\r', '\n'};
        // The array is a list of characters, not a string literal, so sizeof is 10 and the only
        // NUL in it is the one listed. Where the pattern wraps, two CR LF pairs follow each other.
        picture += pattern[i % sizeof pattern];
    }
    return picture + "\xFF\xD9";
}

std::vector<std::string> tls_preamble(bool secure) {
    // The commands expected before USER. On a plain connection there are none, so both modes can
    // share one expected list.
    if (!secure) return {};
    return {"AUTH TLS", "PBSZ 0", "PROT P"};
}

// Takes `a` by value, so the caller's list is left alone and the copy can be extended and
// returned.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parameter says whether TLS is used. GoogleTest builds a new fixture for every test, so each
// starts with its own server, an empty folder of uploads and a command log that holds nothing from
// another test.
class ConnectionAgainstServer : public ::testing::TestWithParam<bool> {
protected:
    // Trust in the test authority has to be in place before a connection is opened, or the TLS
    // runs would fail on the certificate. The server itself is already built by then, being a
    // member.
    void SetUp() override { test::TestCa::shared().trust_for_this_process(); }

    bool secure() const { return GetParam(); }
    std::string address() const { return "localhost:" + std::to_string(server_.port()); }

    awaitable<ftp::Outcome<FtpConnection>> open() {
        // The TLS name is "localhost", the same host as in address(), so the certificate check
        // passes here.
        return open_connection(ftp::Limits{}, secure(), address(), "localhost", server_.user(), server_.password());
    }

    // GetParam() can be used in a member initialiser because GoogleTest sets the parameter before
    // it constructs the fixture.
    PyFtpServer server_{test::FtpServerOptions{.tls = GetParam()}};
};

// Names the runs Plain and Tls in place of the indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionAgainstServer, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

TEST_P(ConnectionAgainstServer, RotationAndPutSendExactlyTheseCommandsAndKeepEveryByte) {
    // Only three of the thirty names exist, so the rotation below meets mostly missing files, as
    // it would on a site with few pictures.
    for (int i = 1; i <= 3; ++i) test::write_file(server_.root() / ("image" + std::to_string(i) + ".jpg"), "old" + std::to_string(i));
    const std::string picture = awkward_picture(205903);

    const bool stored = run_async([&](auto) -> awaitable<bool> {
        auto connection = co_await open();
        if (!connection) co_return false;
        // The outcome is ignored on purpose: image30.jpg does not exist, and the refusal must
        // leave the connection usable for the renames.
        co_await connection->delete_file("image30.jpg");
        // Goes from the highest number down so that each target name has been vacated first. Going
        // up, image1 would land on image2 before image2 had moved, and its content would be lost.
        for (int i = 29; i >= 1; --i) {
            co_await connection->rename("image" + std::to_string(i) + ".jpg", "image" + std::to_string(i + 1) + ".jpg");
        }
        const auto put = co_await connection->put("image1.jpg", picture);
        co_return put.ok();
    });
    ASSERT_TRUE(stored);

    std::vector<std::string> expected = join(tls_preamble(secure()), {"USER station", "PASS ****", "TYPE I", "DELE image30.jpg"});
    for (int i = 29; i >= 1; --i) {
        expected.push_back("RNFR image" + std::to_string(i) + ".jpg");
        // RNTO follows only an accepted RNFR. That holds for i = 3, 2 and 1, which move to image4,
        // image3 and image2; for 29 down to 4 the server refuses RNFR and the client goes on to
        // the next name.
        if (i <= 3) expected.push_back("RNTO image" + std::to_string(i + 1) + ".jpg");
    }
    expected.insert(expected.end(), {"PASV", "STOR image1.jpg"});
    // Compares the whole log in order, so a command that is extra, missing or repeated fails the
    // test. TYPE I, for instance, is sent once after login and not again before STOR.
    EXPECT_EQ(server_.commands(), expected);

    EXPECT_TRUE(test::file_holds(server_.root() / "image1.jpg", picture));
    EXPECT_TRUE(test::file_holds(server_.root() / "image2.jpg", "old1"));
    EXPECT_TRUE(test::file_holds(server_.root() / "image4.jpg", "old3"));
}

// Bytes whose every 4-byte word holds its own position: a chunk sent
// twice, lost or out of order shows.
std::string numbered_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Byte i is byte i % 4 of the word i / 4, lowest byte first. For i = 1025 the word is 256 and
    // the byte is 256 >> 8 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / 4) >> (8 * (i % 4)));
    return bytes;
}

// What a source was asked and what it gave, call by call.
struct SourceLog {
    // Gets one entry per call, including a call that fails, while `given` gets one only when bytes
    // or the final 0 are returned. The two lengths are equal exactly when no call failed.
    std::vector<std::size_t> capacities;
    std::vector<std::size_t> given;
    int failures = 0;
};

// Hands `bytes` out in uneven pieces, as reads of a file may, and fails
// with `failure` once `fail_at` bytes are out.
ftp::Source uneven_source(std::string_view bytes, std::shared_ptr<SourceLog> log,
                          std::size_t fail_at = std::string_view::npos,
                          ftp::Failure failure = {ftp::Cause::BadArgument, "", {}}) {
    // `bytes` is a view, so the string behind it must outlive the source. The position `sent`
    // lives in the lambda and moves with it, which is why it is mutable; the log is shared so that
    // the test can still read it after the source has been moved into put().
    return [bytes, log, fail_at, failure, sent = std::size_t{0}](
               char* buffer, std::size_t capacity) mutable -> ftp::Outcome<std::size_t> {
        static constexpr std::size_t pieces[] = {1, 4096, std::size_t{1} << 20, 700001, 13};
        log->capacities.push_back(capacity);
        // Tested before any byte is copied. With fail_at 0 the first call fails; with fail_at
        // equal to the size, all the bytes go out and the failure comes where the closing 0 would
        // have been. The default npos is never reached.
        if (sent >= fail_at) {
            ++log->failures;
            return failure;
        }
        // The piece is chosen by the number of successful calls so far: 1 byte, then 4096, then 1
        // MiB and so on, starting over after five.
        const std::size_t piece = pieces[log->given.size() % std::size(pieces)];
        // The smallest of four bounds. The check above keeps fail_at - sent above zero, so a
        // result of 0 can come only from running out of bytes or from a zero capacity. At the end
        // of the bytes, that 0 tells the client there is no more.
        const std::size_t size = std::min({capacity, piece, bytes.size() - sent, fail_at - sent});
        std::memcpy(buffer, bytes.data() + sent, size);
        sent += size;
        log->given.push_back(size);
        return size;
    };
}

TEST_P(ConnectionAgainstServer, AStreamedUploadOfSeveralMegabytesArrivesByteForByte) {
    // The three extra bytes end the upload in the middle of a word and off any round block size,
    // so a short last piece is covered too.
    const std::string picture = numbered_bytes(5 * 1024 * 1024 + 3);
    const auto log = std::make_shared<SourceLog>();

    const bool stored = run_async([&](auto) -> awaitable<bool> {
        auto connection = co_await open();
        if (!connection) co_return false;
        // Made before the co_await: GCC 12 mis-destroys the temporaries of
        // default arguments inside one.
        auto source = uneven_source(picture, log);
        const auto put = co_await connection->put("image1.jpg", std::move(source));
        co_return put.ok();
    });
    // Has to come first: the log and the file say something only if the upload went through.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(test::file_holds(server_.root() / "image1.jpg", picture));

    // One buffer of at most a chunk, refilled; the source is not asked
    // again once it said it had no more.
    for (const std::size_t capacity : log->capacities) {
        EXPECT_GT(capacity, 0u);
        EXPECT_LE(capacity, ftp::Client::UPLOAD_CHUNK);
    }
    ASSERT_FALSE(log->given.empty());
    // The final 0 was handed out, so the client read up to the end and did not stop on a short
    // piece. The count below shows that it was handed out only once.
    EXPECT_EQ(log->given.back(), 0u);
    EXPECT_EQ(std::count(log->given.begin(), log->given.end(), 0u), 1);
    // As many answers as calls means that the source never failed.
    EXPECT_EQ(log->capacities.size(), log->given.size());
}

// A source that gives up (a picture cut short on the disk) fails its put
// with its own failure; the connection carries on, in step with the server.
TEST_P(ConnectionAgainstServer, ASourceThatFailsFailsThePutAndTheConnectionCarriesOn) {
    const std::string picture = numbered_bytes(4 * 1024 * 1024);
    // Three moments to fail: on the first call, after 3145733 of the 4194304 bytes, and once every
    // byte is out. The last one matters because the upload then has its full length and must still
    // count as failed.
    const struct {
        const char* name;
        std::size_t fail_at;
        bool reaches_the_server;
    } cases[] = {
        {"before.jpg", 0, false},
        {"midway.jpg", 3 * 1024 * 1024 + 5, true},
        {"at-the-end.jpg", picture.size(), true},
    };
    struct Seen {
        // The defaults are the wrong answers, so a field that is never filled in shows up as a
        // failure and not as a pass.
        bool put_ok = true;
        ftp::Cause cause = ftp::Cause::Unexpected;
        std::string message;
        bool next_put_ok = false;
        int failures = 0;
    };

    const auto seen = run_async([&](auto) -> awaitable<std::vector<Seen>> {
        std::vector<Seen> all;
        auto connection = co_await open();
        // Returns an empty list, which the size check after run_async turns into a failure. ASSERT
        // macros cannot be used here, since they leave by a plain return, which a coroutine does
        // not allow.
        if (!connection) co_return all;
        for (const auto& c : cases) {
            const auto log = std::make_shared<SourceLog>();
            // A cause and a message made here for each case, so the test can tell that put() hands
            // on the source's own failure and not one of the client's.
            const ftp::Failure cut{ftp::Cause::BadArgument,
                                   std::string("« ") + c.name + " » a raccourci pendant l'envoi", {}};
            auto source = uneven_source(picture, log, c.fail_at, cut);
            std::string name = c.name;
            const auto put = co_await connection->put(std::move(name), std::move(source));
            Seen one;
            one.put_ok = put.ok();
            if (!put) {
                one.cause = put.failure().cause;
                one.message = put.error();
            }
            std::string after = std::string("after-") + c.name;
            // Shows that the connection is still in step: had a reply to the broken upload been
            // left unread, this put would take it for its own. It also passes the picture as text,
            // the other form that put() accepts.
            const auto next = co_await connection->put(std::move(after), "whole");
            one.next_put_ok = next.ok();
            // Read after the second put, so a late extra call to the failed source would be
            // counted too.
            one.failures = log->failures;
            all.push_back(std::move(one));
        }
        const auto alive = co_await connection->keep_alive();
        // Throws away the results when the connection is dead at the end, so that the size check
        // fails the test.
        if (!alive) all.clear();
        co_return all;
    });
    ASSERT_EQ(seen.size(), std::size(cases));

    const auto commands = server_.commands();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_FALSE(seen[i].put_ok) << c.name;
        EXPECT_EQ(seen[i].cause, ftp::Cause::BadArgument) << c.name;
        EXPECT_EQ(seen[i].message, std::string("« ") + c.name + " » a raccourci pendant l'envoi") << c.name;
        EXPECT_EQ(seen[i].failures, 1) << c.name << ": asked again after failing";
        EXPECT_TRUE(seen[i].next_put_ok) << c.name;
        EXPECT_TRUE(test::file_holds(server_.root() / (std::string("after-") + c.name), "whole")) << c.name;
        // Looks for the exact STOR line in the server's log. When the source fails on its first
        // call the server must not hear of the file at all, so the first bytes have to be fetched
        // before STOR is sent.
        const bool stored = std::find(commands.begin(), commands.end(), std::string("STOR ") + c.name) != commands.end();
        EXPECT_EQ(stored, c.reaches_the_server) << c.name;
        // Absence is checked only where no STOR was sent. For the other two cases the test leaves
        // open what remains on the server.
        if (!c.reaches_the_server) {
            EXPECT_FALSE(std::filesystem::exists(server_.root() / c.name)) << c.name;
        }
    }
}

TEST_P(ConnectionAgainstServer, EachOperationSucceedsOrFailsByItsReply) {
    std::filesystem::create_directory(server_.root() / "sstv");
    // Placed inside sstv, so that the DELE below succeeds only if the change of folder took
    // effect.
    test::write_file(server_.root() / "sstv" / "old.jpg", "x");

    const auto outcomes = run_async([&](auto) -> awaitable<std::vector<std::pair<std::string, bool>>> {
        std::vector<std::pair<std::string, bool>> seen;
        auto connection = co_await open();
        if (!connection) co_return seen;
        // Records the outcomes in call order under a label; the list is compared as a whole after
        // the coroutine ends. The steps depend on each other, so their order cannot be changed
        // freely.
        const auto note = [&](const char* name, const auto& outcome) { seen.emplace_back(name, outcome.ok()); };
        seen.emplace_back("secure", connection->secure());
        // The first refusal comes early on purpose: every later success shows that a refused
        // command does not fail the connection.
        note("CWD absent", co_await connection->change_folder("absent"));
        note("CWD sstv", co_await connection->change_folder("sstv"));
        note("DELE old", co_await connection->delete_file("old.jpg"));
        note("DELE absent", co_await connection->delete_file("old.jpg"));
        note("put", co_await connection->put("a.jpg", "picture"));
        note("rename", co_await connection->rename("a.jpg", "b.jpg"));
        // a.jpg became b.jpg one line earlier, so the server refuses the RNFR and no RNTO may
        // follow.
        note("rename absent", co_await connection->rename("a.jpg", "c.jpg"));
        // Back to the root, so that the last put names a folder that is missing there.
        note("CWD /", co_await connection->change_folder("/"));
        note("NOOP", co_await connection->keep_alive());
        // Last: pyftpdlib's TLS handler answers the unused data connection's
        // close with a stray 226 after refusing the STOR.
        note("put where no folder is", co_await connection->put("absent/b.jpg", "picture"));
        co_return seen;
    });
    // The first entry is not an operation: it checks that the connection itself reports the mode
    // it was opened in.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"secure", secure()},   {"CWD absent", false}, {"CWD sstv", true},      {"DELE old", true},
        {"DELE absent", false}, {"put", true},         {"rename", true},        {"rename absent", false},
        {"CWD /", true},        {"NOOP", true},        {"put where no folder is", false},
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "b.jpg", "picture"));
    EXPECT_FALSE(std::filesystem::exists(server_.root() / "sstv" / "old.jpg"));

    const auto commands = server_.commands();
    // The accepted rename sends RNTO b.jpg, so only the line for c.jpg has to be missing.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RNTO c.jpg"), 0) << "RNTO only after 350";
    for (const auto& command : commands) {
        // Passive mode is reached by PASV alone, and no command asks for the current folder.
        EXPECT_FALSE(command.starts_with("EPSV") || command.starts_with("PWD") || command.starts_with("PORT")) << command;
    }
}

TEST_P(ConnectionAgainstServer, UserAcceptedAtOnceIsLoggedInWithoutPass) {
    const std::string user = server_.user_without_password();
    const bool opened = run_async([&](auto) -> awaitable<bool> {
        // The empty password would still produce a PASS line if the client sent one without
        // waiting for the answer to USER.
        auto connection = co_await open_connection(ftp::Limits{}, secure(), address(), "localhost", user, "");
        if (!connection) co_return false;
        // Being let in by the client is not enough: a command accepted afterwards shows that the
        // server too regards the user as logged in.
        const auto alive = co_await connection->keep_alive();
        co_return alive.ok();
    });
    EXPECT_TRUE(opened);
    const auto commands = server_.commands();
    // Matches on the start of the line, since the log masks the password, as in "PASS ****".
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.starts_with("PASS"); }), 0);
}

// What the operator reads after "Échec connexion : ": the cause, the
// server's own words, and never the password.
struct FailedOpening {
    const char* name;
    std::string address;
    std::string user;
    std::string password;
    ftp::Cause cause;
    // Each part must occur somewhere in the message. They are fragments because the rest, such as
    // the server's text after "530 ", is not fixed by this test.
    std::vector<std::string> message_holds;
};

void expect_failure(const FailedOpening& c, bool secure, const std::string& tls_name = "localhost") {
    // Brings the failure out of the coroutine as an optional, where nullopt means that the
    // connection opened after all. The checks then run in a plain function, where ASSERT is
    // allowed.
    const auto failure = run_async([&](auto) -> awaitable<std::optional<ftp::Failure>> {
        const auto connection = co_await open_connection(ftp::Limits{}, secure, c.address, tls_name, c.user, c.password);
        if (connection) co_return std::nullopt;
        co_return connection.failure();
    });
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(failure->cause, c.cause) << c.name << ": " << failure->message;
    for (const auto& part : c.message_holds) {
        EXPECT_NE(failure->message.find(part), std::string::npos) << c.name << ": " << failure->message;
    }
    // Searching for an empty string finds it at position 0, so without this condition a case with
    // no password would fail every time.
    if (!c.password.empty()) {
        EXPECT_EQ(failure->message.find(c.password), std::string::npos) << c.name;
    }
}

TEST_P(ConnectionAgainstServer, FailuresToOpenSayWhy) {
    // These rows must give the same cause and text in both modes. The two wrong logins reach the
    // server and quote its 530, while the user with a line break is refused without the second
    // command being sent. The name under .invalid is reserved never to resolve, and port 1 is
    // expected to have no listener.
    const FailedOpening cases[] = {
        {"wrong password", address(), server_.user(), "wrongpass", ftp::Cause::LoginRefused,
         {"identifiant ou mot de passe refusé (530 "}},
        {"unknown user", address(), "intrus", server_.password(), ftp::Cause::LoginRefused,
         {"identifiant ou mot de passe refusé (530 "}},
        {"user with a line break", address(), "station\r\nDELE x", server_.password(), ftp::Cause::BadArgument,
         {"caractère interdit"}},
        {"nothing listening", "127.0.0.1:1", server_.user(), server_.password(), ftp::Cause::ConnectionRefused,
         {"connexion refusée par 127.0.0.1:1"}},
        {"unknown host", "host.invalid:21", server_.user(), server_.password(), ftp::Cause::NameNotFound,
         {"host.invalid"}},
        {"IPv6 address without brackets", "::1", server_.user(), server_.password(), ftp::Cause::BadArgument,
         {"Hôte « ::1 » : une adresse IPv6 s'écrit entre crochets"}},
    };
    for (const auto& c : cases) expect_failure(c, secure());
}

TEST(SecureConnection, RefusedWithoutFallingBackToPlainAndSaysWhy) {
    // This test does not use the fixture, so it sets up the trust itself, before any connection is
    // opened.
    test::TestCa::shared().trust_for_this_process();
    PyFtpServer plain_only;
    PyFtpServer tls_server{test::FtpServerOptions{.tls = true}};
    // Its certificate does not come from the trusted test authority, and this server differs from
    // tls_server in nothing else.
    PyFtpServer untrusted{test::FtpServerOptions{.tls = true, .certificate = test::TestCa::Name::Untrusted}};
    const auto at = [](const PyFtpServer& server) { return "localhost:" + std::to_string(server.port()); };
    // Computed from the certificate files, so the message has to show the fingerprint of the
    // certificate that the server really presented.
    const std::string untrusted_print =
        test::sha256_fingerprint(test::TestCa::shared().cert_file(test::TestCa::Name::Untrusted));
    const std::string localhost_print =
        test::sha256_fingerprint(test::TestCa::shared().cert_file(test::TestCa::Name::Localhost));
    struct Case {
        FailedOpening opening;
        // A reference to the very server the row connects to, for reading its log afterwards. The
        // servers are declared before the table and so outlive it.
        const PyFtpServer& server;
        std::string tls_name;
    };
    // Each row has a server of its own, because the whole log is compared below. The second row
    // connects to localhost with a valid certificate but asks for other.example: the name checked
    // is the TLS name given, not the address.
    const Case cases[] = {
        {{"server without TLS", at(plain_only), plain_only.user(), plain_only.password(), ftp::Cause::TlsRefused,
          {"le serveur refuse TLS (500 "}},
         plain_only, "localhost"},
        {{"certificate for another host", at(tls_server), tls_server.user(), tls_server.password(),
          ftp::Cause::CertificateWrongName,
          {"autre nom que other.example : localhost, 127.0.0.1", "SHA-256 " + localhost_print}},
         tls_server, "other.example"},
        {{"certificate not from a trusted authority", at(untrusted), untrusted.user(), untrusted.password(),
          ftp::Cause::CertificateUntrusted, {"certificat non reconnu, auto-signé", "SHA-256 " + untrusted_print}},
         untrusted, "localhost"},
    };
    for (const auto& c : cases) {
        expect_failure(c.opening, true, c.tls_name);
        // AUTH TLS is the only command the server may have seen. After a refusal or a rejected
        // certificate, neither USER nor PASS goes out, so the password is never sent over a plain
        // or unverified connection.
        EXPECT_EQ(c.server.commands(), std::vector<std::string>{"AUTH TLS"}) << c.opening.name;
    }
}

}  // namespace
}  // namespace vistamat
