/*
 * Hands lines from callers to the sink on a single thread. write() queues them under the mutex,
 * and run() takes them out in order and calls the sink. The destructor sets ending_ and joins, and
 * run() returns only once the queue is empty.
 */
#include "app/log_writer.hpp"

namespace vistamat {

LogWriter::LogWriter(LogSink sink, AppSender events)
    : sink_(std::move(sink)), events_(std::move(events)), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LogWriter::write(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= LOG_WRITER_BACKLOG) return;
        waiting_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void LogWriter::wait_until_written() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return waiting_.empty() && !writing_; });
}

void LogWriter::run() {
    bool works = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        writing_ = false;
        if (waiting_.empty()) written_.notify_all();
        wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        std::string line = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        // Released so that write() can queue while the sink works; writing_ stays true meanwhile,
        // so wait_until_written() does not mistake an empty queue for finished work.
        lock.unlock();
        const auto kept = sink_(line);
        if (kept.ok() != works) {
            works = kept.ok();
            events_.send(event::LogFileChanged{works ? std::nullopt : std::optional<std::string>(kept.error())});
        }
        lock.lock();
    }
}

}  // namespace vistamat
