#pragma once

#include <ctime>

namespace vistamat {

// The broken-down local time of `when`, safe to call from any thread.
std::tm local_time_of(std::time_t when);

}  // namespace vistamat
