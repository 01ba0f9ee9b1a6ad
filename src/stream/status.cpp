#include "stream/status.hpp"

#include "util/file_io.hpp"

// Coroutine code below names every argument of a co_await call and keeps
// co_await out of ?:, && and ||: GCC 12 miscompiles temporaries there.

namespace vistamat {

asio::awaitable<bool> upload_status(FtpConnection& connection, std::filesystem::path folder, std::string file_name,
                                    const EventSender& events, std::size_t stream) {
    const auto picture = read_whole_file(folder / file_name);
    if (!picture) co_return false;
    std::string root = "/";
    (void)co_await connection.change_folder(root);
    // One name per stream: streams that share a server must not take each
    // other's half-sent picture, nor delete the whole one in its place.
    std::string partial = "Status.gif.ftp" + std::to_string(stream) + ".part";
    std::string remote = "Status.gif";
    auto placed = co_await connection.put(partial, picture.value());
    if (placed) {
        placed = co_await connection.rename(partial, remote);
        if (!placed) {
            // Some servers refuse to rename over an existing file. For the
            // moment between the two, the page shows no status rather than
            // a broken one.
            (void)co_await connection.delete_file(remote);
            placed = co_await connection.rename(partial, remote);
        }
    }
    std::string line = "FTP" + std::to_string(stream) + ": [STATUS] " + file_name;
    if (!placed) line += " : non publiée, " + placed.error();
    events.log(std::move(line));
    co_return true;
}

}  // namespace vistamat
