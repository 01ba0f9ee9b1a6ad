#pragma once

// Files inside folders that other people or programs may also write: the
// watched folder a decoder (or anyone with write access to it) fills, the
// station folder. Every name found inside such a folder is input. A
// symbolic link there could aim a read at a private file (which would then
// be published) or a write at a file elsewhere (a line appended to a login
// script), so nothing here ever follows a link at a name it is given:
// files and sub-folders are opened relative to the folder's own descriptor
// with O_NOFOLLOW (on Windows: by full path under a folder handle that
// keeps the folder from being moved, without following a reparse point),
// and a link is refused with an error that names it.
//
// Only the folder a caller starts from (`Folder::open`) is taken with its
// path as given, links included: that path is the operator's own choice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/entry_info.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

// A file opened for reading, with what the system said of what was opened.
struct OpenedFile {
    UniqueFile fd;
    EntryInfo info;
};

inline constexpr std::size_t NO_READ_LIMIT = static_cast<std::size_t>(-1);

class Folder {
public:
    enum class Create : std::uint8_t { No, Yes };

    // The folder at `path`, created with its missing parents when asked.
    static Result<Folder> open(const std::filesystem::path& path, Create create = Create::No);

    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;

    const std::filesystem::path& path() const { return path_; }
    NativeFile handle() const { return handle_.get(); }
    // The same folder, whatever path each was opened by.
    bool same_as(const Folder& other) const;

    // The folder at `path` whose own folder is taken as given and whose last
    // name is not followed: a station's sub-folder, which someone who can
    // write the station folder could otherwise turn into a link.
    static Result<Folder> open_inside(const std::filesystem::path& path, Create create = Create::No);

    // A folder below this one, `relative` component by component, each
    // opened without following a link; missing ones are created when asked.
    // "." components are skipped; ".." and an absolute path are refused.
    Result<Folder> open_below(const std::filesystem::path& relative, Create create) const;

    // Every name directly inside, "." and ".." left out, in listing order.
    Result<std::vector<std::string>> names() const;
    // What `name` is, a link not followed; Missing when there is none.
    Result<EntryInfo> examine(std::string_view name) const;

    // Opens `name` for reading: never a link, never anything but a regular
    // file (a FIFO cannot hold the caller: it is opened without waiting).
    Result<OpenedFile> open_file(std::string_view name) const;
    // Its whole content, at most `limit` bytes.
    Result<std::string> read(std::string_view name, std::size_t limit = NO_READ_LIMIT) const;

    // Opens `name` for appending, made with `mode` when missing; refused
    // when it is a link or not a regular file.
    Result<UniqueFile> open_append(std::string_view name, std::uint32_t mode = 0644) const;

    // Appends `text` to `name` (made with `mode` when missing) and flushes
    // it to disk before returning, as open_append refuses.
    Result<void> append(std::string_view name, std::string_view text, std::uint32_t mode = 0644) const;

    // Moves `name` to `to_name` in `to` without ever replacing what is
    // there (the error then says so, and `*code` is EEXIST). Across file
    // systems the file is copied through descriptors, then removed.
    Result<void> move_without_replacing(std::string_view name, const Folder& to, std::string_view to_name,
                                        int* code = nullptr) const;
    Result<void> rename(std::string_view from, std::string_view to) const;
    // Removes a file (or link) named `name`; a missing one is not an error.
    Result<void> remove(std::string_view name) const;
    // Flushes the folder itself, so that a rename in it survives a power cut.
    void sync() const;

    // The path of `name` in this folder.
    std::filesystem::path inside(std::string_view name) const;
    // "« folder/name »", how messages name a file of this folder.
    std::string shown(std::string_view name) const;

private:
    Folder(std::filesystem::path path, UniqueFile handle) : path_(std::move(path)), handle_(std::move(handle)) {}
    Result<Folder> child(const std::string& name, Create create) const;
    // Another handle on this same folder.
    Result<Folder> reopen() const;
    Error refused_open(std::string_view name, int code) const;

    std::filesystem::path path_;
    UniqueFile handle_;
};

// A name fit for one entry of a folder: not empty, no '/', not "." or "..",
// nothing the system reads as more than a name.
bool is_plain_name(std::string_view name);
// What the system adds to is_plain_name: on Windows, no backslash (a separator)
// and no ':' (which would name a drive or a hidden stream of a file).
bool system_accepts_name(std::string_view name);

}  // namespace vistamat
