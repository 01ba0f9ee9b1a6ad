#pragma once

// One of the four profile places, FTP1 to FTP4: the settings' profile, the
// stream that publishes it, its preview and its lines in the log all go by
// it. A number outside 1..PROFILE_COUNT is a programming error, caught
// where the slot is made.

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <string>

namespace vistamat {

inline constexpr int PROFILE_COUNT = 4;

class Slot {
public:
    constexpr explicit Slot(int number) : number_(number) { assert(number >= 1 && number <= PROFILE_COUNT); }

    // 1 to PROFILE_COUNT, as the operator sees it.
    constexpr int number() const { return number_; }
    // 0 to PROFILE_COUNT - 1, for arrays of one thing per slot.
    constexpr std::size_t index() const { return static_cast<std::size_t>(number_ - 1); }
    // "FTP{n}", the name of the profile and of its stream's log lines.
    std::string name() const { return "FTP" + std::to_string(number_); }

    constexpr auto operator<=>(const Slot&) const = default;

private:
    int number_;
};

inline constexpr std::array<Slot, PROFILE_COUNT> ALL_SLOTS{Slot(1), Slot(2), Slot(3), Slot(4)};

}  // namespace vistamat
