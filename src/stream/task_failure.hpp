#pragma once

// Exceptions that escape a task end up in the log, never in a silent
// catch-all.

#include <exception>
#include <string>

#include "stream/event_channel.hpp"

namespace vistamat {

// The exception's own text, or a French word for one that carries none.
std::string describe_exception(std::exception_ptr error);

// A co_spawn completion handler for tasks that are not restarted: an
// exception that ended the task is logged as "{prefix}[ERREUR] {what}".
struct LogTaskFailure {
    EventSender events;
    std::string prefix;

    void operator()(std::exception_ptr error) const;
};

}  // namespace vistamat
