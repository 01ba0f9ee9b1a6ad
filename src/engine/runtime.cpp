#include "engine/runtime.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

#include "engine/quit_signals.hpp"
#include "engine/task_failure.hpp"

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
            runtime->workers_.emplace_back([self = runtime.get()] {
                // A handler that escapes with an exception must not take
                // the whole pool down: the other streams go on.
                for (;;) {
                    try {
                        self->context_->run();
                        return;
                    } catch (...) {
                        self->report_uncaught(describe_exception(std::current_exception()));
                    }
                }
            });
        }
    } catch (const std::exception& error) {
        return Error{std::string("Failed building the Runtime: ") + error.what()};
    }
    return runtime;
}

void Runtime::on_uncaught(std::function<void(const std::string&)> report) {
    std::lock_guard lock(report_mutex_);
    report_ = std::move(report);
}

void Runtime::report_uncaught(const std::string& what) {
    std::lock_guard lock(report_mutex_);
    try {
        if (report_) {
            report_(what);
            return;
        }
    } catch (...) {
        // The report itself failed (out of memory, most likely): the
        // standard error stream is the last place left to say it.
    }
    std::fprintf(stderr, "vistamat: uncaught exception in a task: %s\n", what.c_str());
}

void Runtime::on_signals(std::initializer_list<int> signals, std::function<void(int)> handler) {
    signals_ = std::make_unique<asio::signal_set>(*context_);
    for (const int number : signals) signals_->add(number);
    signal_handler_ = std::move(handler);
    wait_for_signal();
}

void Runtime::on_quit_request(std::function<void()> handler) {
    signals_ = std::make_unique<asio::signal_set>(*context_);
    for (const int number : quit_signal_numbers()) signals_->add(number);
    signal_handler_ = [handler = std::move(handler)](int) { handler(); };
    wait_for_signal();
    forward_console_close();
}

void Runtime::wait_for_signal() {
    signals_->async_wait([this](const asio::error_code& error, int number) {
        if (error) return;  // cancelled at shutdown
        signal_handler_(number);
        wait_for_signal();
    });
}

Runtime::~Runtime() {
    work_.reset();
    context_->stop();
    for (auto& worker : workers_) worker.join();
    signals_.reset();
    // Destroying the context destroys every suspended task where it waits.
    context_.reset();
}

}  // namespace vistamat
