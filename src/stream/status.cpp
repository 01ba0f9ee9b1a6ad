#include "stream/status.hpp"

#include "util/file_io.hpp"

namespace vistamat {

asio::awaitable<void> upload_status(FtpConnection& connection, std::filesystem::path folder, std::string file_name,
                                    const EventSender& events, std::size_t stream) {
    const auto picture = read_whole_file(folder / file_name);
    if (!picture) co_return;
    std::string root = "/";
    co_await connection.change_folder(root);
    // One name per stream: streams that share a server must not take each
    // other's half-sent picture, nor delete the whole one in its place.
    std::string partial = "Status.gif.ftp" + std::to_string(stream) + ".part";
    std::string remote = "Status.gif";
    const bool stored = co_await connection.put(partial, picture.value());
    if (stored) {
        const bool renamed = co_await connection.rename(partial, remote);
        if (!renamed) {
            // Some servers refuse to rename over an existing file. For the
            // moment between the two, the page shows no status rather than
            // a broken one.
            co_await connection.delete_file(remote);
            co_await connection.rename(partial, remote);
        }
    }
    events.log("FTP" + std::to_string(stream) + ": [STATUS] " + file_name);
}

}  // namespace vistamat
