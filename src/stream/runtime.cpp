#include "stream/runtime.hpp"

#include <exception>
#include <system_error>

namespace vistamat {

Runtime::Runtime()
    : context_(std::make_unique<asio::io_context>()),
      work_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          asio::make_work_guard(*context_))) {}

Result<std::unique_ptr<Runtime>> Runtime::start(unsigned workers) {
    std::unique_ptr<Runtime> runtime;
    try {
        runtime.reset(new Runtime());
        for (unsigned i = 0; i < std::max(1u, workers); ++i) {
            runtime->workers_.emplace_back([context = runtime->context_.get()] {
                // A task that escapes with an exception must not take the
                // whole pool down: the other streams go on.
                for (;;) {
                    try {
                        context->run();
                        return;
                    } catch (...) {
                    }
                }
            });
        }
    } catch (const std::exception& error) {
        return Error{std::string("Failed building the Runtime: ") + error.what()};
    }
    return runtime;
}

Runtime::~Runtime() {
    work_.reset();
    context_->stop();
    for (auto& worker : workers_) worker.join();
    // Destroying the context destroys every suspended task where it waits.
    context_.reset();
}

}  // namespace vistamat
