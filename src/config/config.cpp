#include "config/config.hpp"

#include <cassert>
#include <utility>

#include "util/utf8.hpp"

namespace vistamat {

FtpProfile& Config::profile(int slot) {
    return const_cast<FtpProfile&>(std::as_const(*this).profile(slot));
}

const FtpProfile& Config::profile(int slot) const {
    assert(slot >= 1 && slot <= PROFILE_COUNT);
    switch (slot) {
        case 1: return FTP1;
        case 2: return FTP2;
        case 3: return FTP3;
        default: return FTP4;
    }
}

bool config_flag(std::string_view text) {
    const std::string_view core = utf8::trim_space(text);
    constexpr std::string_view word = "true";
    if (core.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = core[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace vistamat
