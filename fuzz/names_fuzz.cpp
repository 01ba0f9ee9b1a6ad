// A file name, as anyone who can write the watched folder may choose it:
// shown in the log it holds no control character and stays valid UTF-8;
// archived, it fits the file system's limit and is cut between characters.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "publishing/archive.hpp"
#include "util/printable.hpp"
#include "util/utf8.hpp"

namespace {

bool has_control(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = vistamat::utf8::decode(text, pos);
        if (!c) return true;
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (has_control(vistamat::printable(name))) std::abort();

    const std::string archived = vistamat::utf8::replace_invalid(name);
    const std::string fitted = vistamat::fit_name("070509_" + archived);
    if (fitted.size() > vistamat::NAME_LIMIT) std::abort();
    if (!vistamat::utf8::is_valid(fitted)) std::abort();
    if (fitted.rfind("070509_", 0) != 0) std::abort();
    return 0;
}
