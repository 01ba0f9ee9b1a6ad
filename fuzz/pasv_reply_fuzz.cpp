// Any 227 or 229 reply: a port, when one is found, is never 0, and nothing
// crashes. Both parsers see every input, as a server may send either text.

#include <cstdlib>

#include "ftp/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pasv = vistamat::ftp::parse_pasv_port(text);
    if (pasv && *pasv == 0) std::abort();
    const auto epsv = vistamat::ftp::parse_epsv_port(text);
    if (epsv && *epsv == 0) std::abort();
    return 0;
}
