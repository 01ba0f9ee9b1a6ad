/*
 * Finds the profile that belongs to a slot and reads yes/no texts.
 */
#include "config/config.hpp"

#include <utility>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace vistamat {

// Casting const away is allowed here, since this overload runs only on a Config that is not const.
FtpProfile& Config::profile(Slot slot) {
    return const_cast<FtpProfile&>(std::as_const(*this).profile(slot));
}

const FtpProfile& Config::profile(Slot slot) const {
    switch (slot.number()) {
        case 1: return FTP1;
        case 2: return FTP2;
        case 3: return FTP3;
        default: return FTP4;
    }
}

bool config_flag(std::string_view text) {
    return equals_ignoring_ascii_case(utf8::trim_space(text), "true");
}

}  // namespace vistamat
