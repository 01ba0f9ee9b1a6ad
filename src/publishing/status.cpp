#include "publishing/status.hpp"

#include "util/folder.hpp"
#include "util/path_text.hpp"

namespace vistamat {

Result<std::string> read_status_picture(const std::filesystem::path& folder, const std::string& file_name) {
    const auto opened = Folder::open_inside(folder);
    if (!opened) return Error{opened.error()};
    return opened.value().read(file_name);
}

namespace {

// A station without status pictures is an ordinary one; a picture that is
// there but refused (a link, a FIFO) is worth a line. Only to choose the
// message: nothing is read through what this looks at.
bool is_absent(const std::filesystem::path& folder, const std::string& file_name) {
    std::error_code error;
    return std::filesystem::symlink_status(folder / utf8_path(file_name), error).type() == std::filesystem::file_type::not_found;
}

}  // namespace

asio::awaitable<bool> upload_status(FtpConnection& connection, std::filesystem::path folder, std::string file_name,
                                    const StreamLog& log, Slot slot) {
    const auto picture = read_status_picture(folder, file_name);
    if (!picture) {
        if (!is_absent(folder, file_name)) {
            log.status(file_name + " : non publiée, " + picture.error(), true);
        }
        co_return false;
    }
    std::string root = "/";
    (void)co_await connection.change_folder(root);
    // One name per stream: streams that share a server must not take each
    // other's half-sent picture, nor delete the whole one in its place.
    std::string partial = "Status.gif.ftp" + std::to_string(slot.number()) + ".part";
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
    log.status(placed ? file_name : file_name + " : non publiée, " + placed.error(), !placed);
    co_return true;
}

}  // namespace vistamat
