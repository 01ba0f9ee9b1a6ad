// vsftpd insists that every data connection resumes the control
// connection's TLS session and that uploads end with close_notify; a client
// that gets either wrong sees its second upload refused or truncated.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "publishing/ftp_connection.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace vistamat {
namespace {

using asio::awaitable;
using test::run_async;
using test::Vsftpd;
using test::VsftpdOptions;

// Each test body runs once per TLS version listed below and passes GetParam() to a vsftpd that it
// starts itself, so a failure's name tells which version broke.
class ConnectionAgainstVsftpd : public ::testing::TestWithParam<VsftpdOptions::TlsVersion> {};

INSTANTIATE_TEST_SUITE_P(TlsVersions, ConnectionAgainstVsftpd,
                         ::testing::Values(VsftpdOptions::TlsVersion::Tls12Only, VsftpdOptions::TlsVersion::Tls13Only),
                         [](const auto& param_info) {
                             // Whatever is not Tls12Only is named Tls13. A third version in the
                             // list would get that name too, and GoogleTest does not accept two
                             // instances with one name.
                             return param_info.param == VsftpdOptions::TlsVersion::Tls12Only ? "Tls12" : "Tls13";
                         });

TEST_P(ConnectionAgainstVsftpd, SuccessivePutsOnOneConnectionArriveWhole) {
    test::TestCa::shared().trust_for_this_process();
    Vsftpd server(VsftpdOptions{.tls = true, .version = GetParam()});

    // 17 bytes over 3 MiB make an odd length, 3,145,745: no chunk size that is a power of two
    // above one divides it, so the last piece is a partial one.
    std::string first(3 * 1024 * 1024 + 17, '\0');
    // The cast keeps the low eight bits: i = 1 gives 989, stored as 0xDD, and i = 2 gives 1979,
    // stored as 0xBB.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>((i * 7919) >> 3);
    // JPEG's start and end markers around a CRLF: bytes above 0x7F and a line end that a transfer
    // in text mode could alter. The spaces also end the hex escapes.
    const std::string second = "\xFF\xD8 second picture \r\n\xFF\xD9";

    const auto outcomes = run_async([&](auto) -> awaitable<std::vector<bool>> {
        auto connection = co_await open_connection(ftp::Limits{}, true, "localhost:" + std::to_string(server.port()), "localhost",
                                                   server.user(), server.password());
        // An empty vector cannot equal the four expected values, so a failed connection fails the
        // comparison below, where the server's log is printed.
        if (!connection) co_return std::vector<bool>{};
        const auto put1 = co_await connection->put("image1.jpg", first);
        const auto put2 = co_await connection->put("image2.jpg", second);
        // Same name as the first upload with far shorter content: 22 bytes must replace the 3 MiB,
        // with no old tail left behind.
        const auto put3 = co_await connection->put("image1.jpg", second);
        // One more command after the uploads shows that the control connection still works and
        // that no upload left a failure reply for it to read.
        const auto noop = co_await connection->keep_alive();
        co_return std::vector<bool>{put1.ok(), put2.ok(), put3.ok(), noop.ok()};
    });
    // Compared as one list, so the position tells the step: {true, false, true, true} means that
    // the second upload failed.
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, true})) << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", second));
    EXPECT_TRUE(test::file_holds(server.root() / "image2.jpg", second));
}

TEST_P(ConnectionAgainstVsftpd, LargePutArrivesByteForByte) {
    test::TestCa::shared().trust_for_this_process();
    Vsftpd server(VsftpdOptions{.tls = true, .version = GetParam()});
    std::string picture(12 * 1024 * 1024, '\0');
    // Multiplication comes before the shift, and the cast keeps bits 24 to 31 of the product: i =
    // 1 gives 0x9E, i = 2 gives 0x3C.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 2654435761u >> 24);

    const bool stored = run_async([&](auto) -> awaitable<bool> {
        auto connection = co_await open_connection(ftp::Limits{}, true, "localhost:" + std::to_string(server.port()), "localhost",
                                                   server.user(), server.password());
        if (!connection) co_return false;
        const auto put = co_await connection->put("big.jpg", picture);
        co_return put.ok();
    });
    // Without a stored file the comparison below would only add noise, so the test stops here and
    // shows the server's log.
    ASSERT_TRUE(stored) << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "big.jpg", picture));
}

// vsftpd refuses an upload whose TLS ends without close_notify, as an
// abandoned one does: that reply must be read with the abandoned upload,
// not taken by the next command.
TEST_P(ConnectionAgainstVsftpd, AnAbandonedUploadLeavesTheConnectionInStep) {
    test::TestCa::shared().trust_for_this_process();
    Vsftpd server(VsftpdOptions{.tls = true, .version = GetParam()});
    const std::string second = "\xFF\xD8 second picture \r\n\xFF\xD9";
    // The source's own failure. Its message must come out of put() unchanged, which is how the
    // test tells it from a refusal sent by the server.
    const ftp::Failure cut{ftp::Cause::BadArgument, "« p.jpg » a raccourci pendant l'envoi", {}};
    // Three full chunks, then the picture turns out shorter than listed.
    ftp::Source cut_short = [&cut, left = 3 * ftp::Client::UPLOAD_CHUNK](
                                char* buffer, std::size_t capacity) mutable -> ftp::Outcome<std::size_t> {
        // The failure comes on the call after the last byte. Asked for UPLOAD_CHUNK bytes at a
        // time, the source fills three buffers and fails on the fourth call.
        if (left == 0) return cut;
        // Bounded by both, so the buffer is not overrun and `left` cannot wrap below zero.
        // std::min wants one type for both, so 3 * UPLOAD_CHUNK must remain a std::size_t.
        const std::size_t size = std::min(capacity, left);
        std::fill_n(buffer, size, 'x');
        left -= size;
        return size;
    };

    const auto outcomes = run_async([&](auto) -> awaitable<std::vector<std::string>> {
        auto connection = co_await open_connection(ftp::Limits{}, true, "localhost:" + std::to_string(server.port()),
                                                   "localhost", server.user(), server.password());
        if (!connection) co_return std::vector<std::string>{"no connection"};
        // The source is moved in and spent, as its count lives in the closure. `cut` is captured
        // by reference and must outlive the upload.
        const auto abandoned = co_await connection->put("image1.jpg", std::move(cut_short));
        const auto next = co_await connection->put("image2.jpg", second);
        const auto noop = co_await connection->keep_alive();
        co_return std::vector<std::string>{abandoned.ok() ? "ok" : abandoned.error(), next.ok() ? "ok" : next.error(),
                                           noop.ok() ? "ok" : noop.error()};
    });
    // The first entry must be the source's message, not the server's complaint about the truncated
    // file. A reply left unread would turn up as an error in the second or third entry.
    EXPECT_EQ(outcomes, (std::vector<std::string>{cut.message, "ok", "ok"})) << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image2.jpg", second));
}

// vsftpd without TLS answers AUTH as a command it will not take before a
// login: the operator reads that the server refuses TLS, in its words.
TEST(SecureAgainstPlainVsftpd, SaysTheServerRefusesTls) {
    test::TestCa::shared().trust_for_this_process();
    // The server has TLS off while the client below asks for it: the connection has to fail, not
    // go on in the clear.
    Vsftpd server(VsftpdOptions{.tls = false});
    const auto failure = run_async([&](auto) -> awaitable<std::optional<ftp::Failure>> {
        auto connection = co_await open_connection(ftp::Limits{}, true, "localhost:" + std::to_string(server.port()),
                                                   "localhost", server.user(), server.password());
        // An empty result means that the connection was made, which is the wrong outcome here; the
        // ASSERT below catches it before the failure is read.
        if (connection) co_return std::nullopt;
        co_return connection.failure();
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, ftp::Cause::TlsRefused) << failure->message;
    // The prefix stops after the 5, so any 5xx reply will do and the server's wording stays free.
    EXPECT_TRUE(failure->message.starts_with("le serveur refuse TLS (5")) << failure->message;
}

}  // namespace
}  // namespace vistamat
