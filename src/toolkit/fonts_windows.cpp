#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/system_fonts.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"

namespace vistamat::toolkit::system_fonts {
namespace {

// Windows has no DejaVu Sans of its own: the program carries it in its
// folder, and falls back on the system's Segoe UI, which draws the same
// characters but looks different from the Linux window. There is no colour
// emoji font to rasterise yet: every emoji square stays empty, so the
// interface's emoji are drawn as text, as far as the text face has them.
constexpr const wchar_t* kCarriedFont = L"DejaVuSans.ttf";
constexpr const wchar_t* kSystemFont = L"segoeui.ttf";
// Far above any text face; keeps a stray huge file from being read whole.
constexpr std::size_t kMaxFontBytes = 64 * 1024 * 1024;

// The folder of the running executable, wherever it was started from: the
// current folder is the station's business, not the program's.
std::optional<std::filesystem::path> program_folder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return std::nullopt;
        // A name that fills the buffer may have been cut short.
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

// The system's fonts folder from the account's known folders, rather than
// from %WINDIR%, which the environment of whoever started us may change.
std::optional<std::filesystem::path> system_fonts_folder() {
    wchar_t* folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(found) && folder != nullptr) path = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

// The face's bytes, or why they could not be had, for the error that names
// every place tried.
Result<std::string> read_face(const std::optional<std::filesystem::path>& folder, const wchar_t* file,
                              const char* folder_named) {
    if (!folder) return Error{std::string(folder_named) + " unknown"};
    const std::filesystem::path path = *folder / file;
    auto bytes = read_whole_file(path, kMaxFontBytes);
    if (!bytes) return Error{path_text(path) + ": " + bytes.error()};
    if (bytes.value().empty()) return Error{path_text(path) + ": empty"};
    return bytes;
}

}  // namespace

Result<Faces> find() {
    auto carried = read_face(program_folder(), kCarriedFont, "the program's folder");
    if (carried) return Faces{TextFace{"DejaVu Sans", std::move(carried).value(), 0}, {}};
    auto system = read_face(system_fonts_folder(), kSystemFont, "the Windows fonts folder");
    if (system) return Faces{TextFace{"Segoe UI", std::move(system).value(), 0}, {}};
    return Error{"no font to draw text with: neither DejaVu Sans beside the program (" + carried.error() +
                 ") nor Segoe UI (" + system.error() + ")"};
}

}  // namespace vistamat::toolkit::system_fonts
