#pragma once

// FTP replies as plain data: bytes from the control connection go in, whole
// replies come out. No I/O here, so every way a server can cut or garble its
// replies is testable with strings.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vistamat::ftp {

struct Reply {
    int code = 0;
    std::string text;  // every line of the reply, joined by '\n', without line ends
};

// What an exchange waits for. A server may send preliminary replies (1xx)
// before the reply that ends an exchange: "120 ready in 5 minutes" before
// its greeting, "110 restart marker" before anything. Only the start of a
// transfer is itself a preliminary reply: STOR's 125 or 150.
enum class Awaited { Completion, TransferStart };

// Whether `reply` is the one awaited, or one to pass over.
bool answers(const Reply& reply, Awaited awaited);

class ReplyParser {
public:
    // A hostile or broken server must not make us buffer without end.
    static constexpr std::size_t MAX_LINE = 8 * 1024;
    static constexpr std::size_t MAX_REPLY = 64 * 1024;

    // Takes the next bytes read from the connection. After an error the
    // parser stays failed and ignores everything else.
    void feed(std::string_view bytes);

    // The oldest complete reply not yet taken.
    std::optional<Reply> next();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    void take_line(std::string_view line);
    void fail(std::string message);

    std::string partial_line_;
    std::optional<Reply> open_;  // a multi-line reply waiting for its last line
    std::deque<Reply> ready_;
    std::string error_;
};

}  // namespace vistamat::ftp
