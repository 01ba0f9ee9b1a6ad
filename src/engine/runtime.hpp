#pragma once

// The asynchronous runtime: one io_context run by one worker thread per
// logical processor. Tasks are coroutines; shutting down stops the
// context, joins the workers and destroys the context, which destroys every
// task where it is suspended. Nothing is awaited.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace vistamat {

class Runtime {
public:
    // "Failed building the Runtime: …" when the workers cannot be started.
    static Result<std::unique_ptr<Runtime>> start(unsigned workers = std::thread::hardware_concurrency());

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::any_io_executor executor() { return context_->get_executor(); }

    // Told the text of any exception that escapes a handler, from the
    // worker's thread; the worker then goes on with the other tasks.
    // Until one is set, such texts go to the standard error stream.
    void on_uncaught(std::function<void(const std::string&)> report);

    // From now on each of `signals` calls `handler` with its number, on a
    // worker, instead of its default action. Called once, from one thread.
    void on_signals(std::initializer_list<int> signals, std::function<void(int)> handler);

    // on_signals for whatever asks this process to end on its system:
    // Ctrl+C, a kill, the end of the session (SIGHUP); on Windows, Ctrl+C,
    // Ctrl+Break and the closing of its console, which Windows grants only
    // a few seconds.
    void on_quit_request(std::function<void()> handler);

private:
    Runtime();
    void report_uncaught(const std::string& what);
    void wait_for_signal();

    std::unique_ptr<asio::io_context> context_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::mutex report_mutex_;
    std::function<void(const std::string&)> report_;
    std::vector<std::thread> workers_;
    // Destroyed after the workers have stopped, before the context.
    std::unique_ptr<asio::signal_set> signals_;
    std::function<void(int)> signal_handler_;
};

}  // namespace vistamat
