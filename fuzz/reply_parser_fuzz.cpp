// Any bytes from a server, in any pieces: the same replies come out, none
// larger than the bounds, and the parser never crashes.

#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/reply.hpp"

namespace {

struct Parsed {
    std::vector<std::pair<int, std::string>> replies;
    bool failed = false;
    bool operator==(const Parsed&) const = default;
};

Parsed parse(std::string_view bytes, std::size_t piece) {
    vistamat::ftp::ReplyParser parser;
    Parsed parsed;
    while (!bytes.empty()) {
        const auto chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        parser.feed(chunk);
        while (auto reply = parser.next()) {
            if (reply->text.size() > vistamat::ftp::ReplyParser::MAX_REPLY) std::abort();
            parsed.replies.emplace_back(reply->code, reply->text);
        }
    }
    parsed.failed = parser.failed();
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (!(parse(bytes, bytes.size() + 1) == parse(bytes, piece))) std::abort();
    return 0;
}
