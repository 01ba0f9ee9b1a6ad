// Any 227 reply: a port, when one is found, is never 0, and nothing crashes.

#include <cstdlib>

#include "ftp/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto port = vistamat::ftp::parse_pasv_port(std::string_view(reinterpret_cast<const char*>(data), size));
    if (port && *port == 0) std::abort();
    return 0;
}
