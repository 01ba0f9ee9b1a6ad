#pragma once

// Command lines and the pieces of replies that carry data, as plain
// functions over text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat::ftp {

// "VERB argument\r\n". An argument holding CR, LF or NUL is refused: sent,
// it would end the command early and let the rest run as a command of its own.
Result<std::string> encode_command(std::string_view verb, std::string_view argument);
Result<std::string> encode_command(std::string_view verb);

// The port of a 227 reply: six comma-separated numbers anywhere in the text,
// with or without parentheses. The four address numbers are not returned:
// the data connection goes to the control connection's peer.
std::optional<std::uint16_t> parse_pasv_port(std::string_view reply_text);

// The port of a 229 reply (RFC 2428), "... (|||6446|)": after a "(" a
// delimiter (a visible ASCII character other than a digit) three times,
// the port (1 to 65535), the delimiter again and ")". A text with other
// parentheses is looked through for the first that holds this. No address
// travels in it: the data connection goes to the control connection's peer.
std::optional<std::uint16_t> parse_epsv_port(std::string_view reply_text);

}  // namespace vistamat::ftp
