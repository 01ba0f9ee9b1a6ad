#include "ftp/reply.hpp"

namespace vistamat::ftp {

namespace {

// The reply code at the start of a line, when the line starts with one: three
// digits, the first 1 to 5, then a space, a hyphen or the end of the line.
std::optional<int> code_of(std::string_view line) {
    if (line.size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    }
    if (line[0] < '1' || line[0] > '5') return std::nullopt;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return std::nullopt;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool opens_multiline(std::string_view line) { return line.size() > 3 && line[3] == '-'; }

}  // namespace

bool answers(const Reply& reply, Awaited awaited) {
    if (reply.code >= 200) return true;
    return awaited == Awaited::TransferStart && (reply.code == 125 || reply.code == 150);
}

void ReplyParser::feed(std::string_view bytes) {
    while (!bytes.empty() && !failed()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (partial_line_.size() + piece.size() > MAX_LINE + 1) {  // +1: a CR before the LF
            return fail("reply line too long");
        }
        partial_line_.append(piece);
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end + 1);

        std::string_view line = partial_line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > MAX_LINE) return fail("reply line too long");
        take_line(line);
        partial_line_.clear();
    }
}

void ReplyParser::take_line(std::string_view line) {
    const auto code = code_of(line);
    if (open_) {
        if (open_->text.size() + 1 + line.size() > MAX_REPLY) return fail("reply too long");
        open_->text += '\n';
        open_->text.append(line);
        // Only "DDD " with the opening code ends a multi-line reply; other
        // lines, numbered or not, are part of its text.
        if (code == open_->code && !opens_multiline(line)) {
            ready_.push_back(std::move(*open_));
            open_.reset();
        }
        return;
    }
    if (!code) return fail("malformed reply: " + std::string(line.substr(0, 80)));
    Reply reply{*code, std::string(line)};
    if (opens_multiline(line)) {
        open_ = std::move(reply);
    } else {
        ready_.push_back(std::move(reply));
    }
}

std::optional<Reply> ReplyParser::next() {
    if (ready_.empty()) return std::nullopt;
    Reply reply = std::move(ready_.front());
    ready_.pop_front();
    return reply;
}

void ReplyParser::fail(std::string message) {
    error_ = std::move(message);
    partial_line_.clear();
    open_.reset();
}

}  // namespace vistamat::ftp
