#pragma once

// What the client's operations say when they fail, as plain functions over
// text; shared by the files that implement ftp::Client.

#include <asio/error_code.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "ftp/limits.hpp"
#include "ftp/reply.hpp"
#include "util/result.hpp"

namespace vistamat::ftp::outcomes {

// Verbs that label waits and errors. The greeting answers no command.
constexpr std::string_view GREETING;
constexpr std::string_view AUTH = "AUTH";
constexpr std::string_view USER = "USER";
constexpr std::string_view PASS = "PASS";
constexpr std::string_view RNFR = "RNFR";
constexpr std::string_view RNTO = "RNTO";
constexpr std::string_view PASV = "PASV";
constexpr std::string_view STOR = "STOR";

inline bool accepted(const Reply& reply, int code, int also = 0) {
    return reply.code == code || (also != 0 && reply.code == also);
}

inline Error failure(std::string_view what, const asio::error_code& ec) {
    return Error{std::string(what) + ": " + ec.message()};
}

// The first line of a reply the exchange did not want.
inline Error unexpected(std::string_view what, const Reply& reply) {
    return Error{std::string(what) + ": " + reply.text.substr(0, reply.text.find('\n'))};
}

// A connect or a handshake that the limit cut short.
inline Error no_answer(std::string_view what, std::chrono::milliseconds limit) {
    return Error{std::string(what) + ": no answer within " + describe(limit)};
}

// A write that moved nothing for the length of the limit.
inline Error no_progress(std::string_view what, std::chrono::milliseconds limit) {
    return Error{std::string(what) + ": no progress within " + describe(limit)};
}

inline Error no_reply(std::string_view verb, std::chrono::milliseconds limit) {
    if (verb.empty()) return Error{"no greeting within " + describe(limit)};
    return Error{"no reply within " + describe(limit) + " to " + std::string(verb)};
}

// How a cancelled reply wait names itself.
inline std::string reply_to(std::string_view verb) {
    return verb.empty() ? std::string("greeting") : "reply to " + std::string(verb);
}

}  // namespace vistamat::ftp::outcomes
