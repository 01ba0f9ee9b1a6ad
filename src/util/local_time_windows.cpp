#include "util/local_time.hpp"

namespace vistamat {

std::tm local_time_of(std::time_t when) {
    std::tm local{};
    // The C runtime's thread-safe form, its arguments the other way round.
    ::localtime_s(&local, &when);
    return local;
}

}  // namespace vistamat
