#include "publishing/history_shift.hpp"

#include "publishing/history.hpp"
#include "publishing/publication_journal.hpp"

namespace vistamat {

// A refused step is asked about with a NOOP: on a live connection it was
// the server's answer about that name; a broken connection fails every
// later exchange at once.

asio::awaitable<ftp::Outcome<void>> shift_history(FtpConnection& connection, int from) {
    if (from > HISTORY_DEPTH) {
        std::string oldest = history_name(HISTORY_DEPTH);
        const auto deleted = co_await connection.delete_file(oldest);
        if (!deleted) {
            const auto alive = co_await connection.keep_alive();
            if (!alive) co_return alive.failure();
        }
        from = HISTORY_DEPTH;
    }
    for (int index = from - 1; index >= 1; --index) {
        std::string name = history_name(index);
        std::string below = history_name(index + 1);
        const auto renamed = co_await connection.rename(name, below);
        if (!renamed) {
            const auto alive = co_await connection.keep_alive();
            if (!alive) co_return alive.failure();
        }
    }
    co_return ftp::Outcome<void>{};
}

asio::awaitable<ftp::Outcome<Placed>> place_upload(FtpConnection& connection) {
    std::string upload(UPLOAD_NAME);
    std::string newest = history_name(1);
    const auto renamed = co_await connection.rename(upload, newest);
    if (renamed) co_return Placed{};
    const auto alive = co_await connection.keep_alive();
    if (!alive) co_return alive.failure();
    co_return Placed{Placement::Refused, renamed.error()};
}

}  // namespace vistamat
