#include "app/app_event.hpp"

namespace vistamat {

Event to_event(StreamEvent item) {
    // Emplaced rather than converted on return: GCC 12 then sees every
    // member of the moved alternative as set.
    Event converted;
    std::visit([&](auto& alternative) { converted.emplace<std::decay_t<decltype(alternative)>>(std::move(alternative)); },
               item);
    return converted;
}

}  // namespace vistamat
