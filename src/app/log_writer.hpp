#pragma once

// Puts the log's lines into the station's log file on a thread of its own,
// in the order given, so that the window never waits on the disk: a slow
// disk, a network home folder or a full one only delays the file. When the
// file stops taking lines, and when it takes them again, the writer says so
// once, as an event; the lines meanwhile are lost to the file only.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_event.hpp"
#include "util/result.hpp"

namespace vistamat {

// Where the lines go: LogFile::append, or a stand-in in tests.
using LogSink = std::function<Result<void>(const std::string& line)>;

// Lines waiting beyond this many are dropped, so that a disk that never
// answers cannot make the program grow without end.
inline constexpr std::size_t LOG_WRITER_BACKLOG = 100000;

class LogWriter {
public:
    LogWriter(LogSink sink, AppSender events);
    // Writes what is still waiting, then ends the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Never waits on the disk. `line` has no line feed.
    void write(std::string line);

    // Waits until every line written so far has been handed to the sink,
    // and what became of it sent. For tests; the window never calls it.
    void wait_until_written();

private:
    void run();

    LogSink sink_;
    AppSender events_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<std::string> waiting_;
    bool writing_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace vistamat
