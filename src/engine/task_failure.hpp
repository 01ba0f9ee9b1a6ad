#pragma once

// Exceptions that escape a task end up reported, never in a silent
// catch-all.

#include <exception>
#include <functional>
#include <string>

namespace vistamat {

// The exception's own text, or a French word for one that carries none.
std::string describe_exception(std::exception_ptr error);

// A co_spawn completion handler for tasks that are not restarted: an
// exception that ended the task is handed to `report` with its text.
struct ReportTaskFailure {
    std::function<void(const std::string&)> report;

    void operator()(std::exception_ptr error) const {
        if (error) report(describe_exception(error));
    }
};

}  // namespace vistamat
