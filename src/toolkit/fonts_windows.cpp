#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/system_fonts.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/running_program.hpp"

namespace vistamat::toolkit::system_fonts {
namespace {

// Windows has no DejaVu Sans of its own: the program carries it in its
// folder, and falls back on the system's Segoe UI, which draws the same
// characters but looks different from the Linux window. Nor has it a colour
// emoji font FreeType-free code could read: the emoji squares are cut at
// build time from Noto Color Emoji and carried in the executable's
// resources (see the build's render-emoji.py for their layout).
constexpr const wchar_t* kCarriedFont = L"DejaVuSans.ttf";
constexpr const wchar_t* kSystemFont = L"segoeui.ttf";
// Far above any text face; keeps a stray huge file from being read whole.
constexpr std::size_t kMaxFontBytes = 64 * 1024 * 1024;

// The folder of the running executable, wherever it was started from: the
// current folder is the station's business, not the program's.
std::optional<std::filesystem::path> program_folder() {
    const auto program = running_program();
    if (!program) return std::nullopt;
    return program->parent_path();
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

// The emoji resource as the build wrote it: "VMEMOJI1", then per emoji its
// code point, its side and side × side BGRA pixels. A square whose code
// point is not the interface's, or a resource cut short, leaves the rest
// empty: those emoji are then drawn as text.
EmojiSquares parse_emoji(std::string_view bytes) {
    EmojiSquares squares{};
    constexpr std::string_view magic = "VMEMOJI1";
    if (!bytes.starts_with(magic)) return squares;
    bytes.remove_prefix(magic.size());
    const auto take_u32 = [&bytes](std::uint32_t& value) {
        if (bytes.size() < 4) return false;
        value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        bytes.remove_prefix(4);
        return true;
    };
    std::uint32_t code_point = 0;
    std::uint32_t side = 0;
    while (take_u32(code_point) && take_u32(side)) {
        // Far above the colour font's 128-pixel strike.
        if (side == 0 || side > 1024) break;
        const std::size_t size = std::size_t{side} * side * 4;
        if (bytes.size() < size) break;
        const auto* found = std::find(kEmoji.begin(), kEmoji.end(), static_cast<char32_t>(code_point));
        if (found != kEmoji.end()) {
            EmojiSquare& square = squares[static_cast<std::size_t>(found - kEmoji.begin())];
            square.side = static_cast<int>(side);
            square.bgra.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        }
        bytes.remove_prefix(size);
    }
    return squares;
}

// Resources stay mapped for the life of the module: nothing to free.
std::string_view emoji_resource() {
    HRSRC found = ::FindResourceW(nullptr, L"VISTAMAT_EMOJI", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    return {static_cast<const char*>(data), ::SizeofResource(nullptr, found)};
}

}  // namespace

Result<Faces> find() {
    auto carried = read_face(program_folder(), kCarriedFont, "the program's folder");
    if (carried) return Faces{TextFace{"DejaVu Sans", std::move(carried).value(), 0}, parse_emoji(emoji_resource())};
    auto system = read_face(system_fonts_folder(), kSystemFont, "the Windows fonts folder");
    if (system) return Faces{TextFace{"Segoe UI", std::move(system).value(), 0}, parse_emoji(emoji_resource())};
    return Error{"no font to draw text with: neither DejaVu Sans beside the program (" + carried.error() +
                 ") nor Segoe UI (" + system.error() + ")"};
}

}  // namespace vistamat::toolkit::system_fonts
