#include "stream/status.hpp"

#include "util/file_io.hpp"

namespace vistamat {

asio::awaitable<void> upload_status(FtpConnection& connection, std::filesystem::path folder, std::string file_name,
                                    const EventSender& events, std::size_t stream) {
    const auto picture = read_whole_file(folder / file_name);
    if (!picture) co_return;
    std::string root = "/";
    co_await connection.change_folder(root);
    std::string remote = "Status.gif";
    co_await connection.put(remote, picture.value());
    events.log("FTP" + std::to_string(stream) + ": [STATUS] " + file_name);
}

}  // namespace vistamat
