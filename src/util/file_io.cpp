/*
 * Reads a regular file whole into memory under a size limit, taking kind and size from the opened
 * file rather than its path.
 */
#include "util/file_io.hpp"

namespace vistamat {

namespace {

std::string size_text(std::size_t bytes) {
    // Division rounds down: 1572864 bytes read "1 Mo".
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " Mo";
    return std::to_string(bytes) + " octets";
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    auto file = open_for_reading(path);
    if (!file) return Error{file.error()};
    auto info = info_of(file.value().get());
    if (!info) return Error{info.error()};
    if (info.value().kind != EntryKind::Regular) return Error{"ce n'est pas un fichier ordinaire"};
    const std::string too_large = "fichier trop grand (plus de " + size_text(limit) + ")";
    if (info.value().size > limit) return Error{too_large};
    // The file can grow after its size was taken, so the read gets the limit too.
    auto content = read_to_end(file.value().get(), static_cast<std::size_t>(info.value().size), limit);
    if (!content && content.error() == TOO_LARGE) return Error{too_large};
    return content;
}

}  // namespace vistamat
