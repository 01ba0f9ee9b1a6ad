#include "publishing/remote_folder.hpp"

#include <vector>

namespace vistamat {

namespace {

std::vector<std::string> levels_of(const std::string& path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

}  // namespace

asio::awaitable<ftp::Outcome<bool>> enter_folder(FtpConnection& connection, std::string path, bool create) {
    std::string whole = path;
    auto entered = co_await connection.change_folder(whole);
    if (entered) co_return false;
    // Only a refusal means the folder may be missing; anything else (a lost
    // connection) would fail every step below too.
    if (!create || entered.failure().cause != ftp::Cause::Refused) co_return entered.failure();

    if (path.starts_with('/')) {
        std::string root = "/";
        auto at_root = co_await connection.change_folder(root);
        if (!at_root) co_return at_root.failure();
    }
    bool made = false;
    const auto levels = levels_of(path);
    for (std::string level : levels) {
        // A single level is the path itself, refused a moment ago.
        if (level != path) {
            auto into = co_await connection.change_folder(level);
            if (into) continue;
            if (into.failure().cause != ftp::Cause::Refused) co_return into.failure();
        }
        auto created = co_await connection.make_folder(level);
        if (!created) co_return created.failure();
        made = true;
        auto into_new = co_await connection.change_folder(level);
        if (!into_new) co_return into_new.failure();
    }
    co_return made;
}

}  // namespace vistamat
