/*
 * Rewrites paths between the two sides as text wherever it can. Under wine a Z: path only loses
 * its drive and has its slashes turned, and wine itself is asked only about a path on another
 * drive.
 */
#include "support/host_path.hpp"

#include <algorithm>
#include <stdexcept>

#include "util/path_text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vistamat::test {

#ifdef _WIN32

std::string host_path(const std::filesystem::path& path) {
    // The Linux side has a working folder of its own.
    const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
    std::string text = path_text(absolute);
    // The long-path prefix goes first, so that the drive letter is at index 0 for the test below.
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') {
        // "Z:\tmp\x" becomes "\tmp\x" here and "/tmp/x" on the next line.
        text.erase(0, 2);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text.empty() ? "/" : text;
    }
    // Another drive, such as the prefix's C:, is a Linux folder too; only
    // wine knows which.
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    // Looked up by name at run time, since only wine's kernel32 has it; when it is null, the throw
    // below answers.
    static const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix != nullptr) {
        if (char* unix_name = to_unix(absolute.c_str()); unix_name != nullptr) {
            std::string found(unix_name);
            ::HeapFree(::GetProcessHeap(), 0, unix_name);
            return found;
        }
    }
    throw std::runtime_error("the Linux side cannot see " + text);
}

std::filesystem::path local_path(std::string_view linux_path) {
    std::string text(linux_path);
    std::replace(text.begin(), text.end(), '/', '\\');
    // Only a rooted path gets the drive: "a/b" becomes "a\b" and stays relative.
    return utf8_path(linux_path.starts_with('/') ? "Z:" + text : text);
}

#else

std::string host_path(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path local_path(std::string_view linux_path) { return std::filesystem::path(std::string(linux_path)); }

#endif

}  // namespace vistamat::test
