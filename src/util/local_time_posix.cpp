/*
 * localtime_r fills the caller's own tm, not storage shared between threads.
 */
#include "util/local_time.hpp"

namespace vistamat {

std::tm local_time_of(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

}  // namespace vistamat
