#include <windows.h>
#include <bcrypt.h>

#include <cerrno>

#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/windows_file.hpp"

namespace vistamat {

namespace {

int last_error() { return static_cast<int>(::GetLastError()); }

bool is_taken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// A new file that no one else's file can already be: CREATE_NEW fails on a
// taken name, reparse points included.
UniqueFile create_new(const Folder& folder, std::string_view target, std::string& temp, int& code) {
    for (int attempt = 0; attempt < detail::TEMP_ATTEMPTS; ++attempt) {
        temp = detail::temporary_name(target);
        UniqueFile file(windows::open_path(folder.inside(temp), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
        if (file.valid()) return file;
        code = last_error();
        if (!is_taken(code)) return {};
    }
    return {};
}

}  // namespace

void detail::random_bytes(unsigned char* bytes, std::size_t size) {
    ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

std::uint32_t detail::own_user_id() { return 0; }

Result<AtomicFileWriter> AtomicFileWriter::begin(const Folder& folder, std::string_view name, std::uint32_t) {
    auto old = folder.examine(name);
    if (!old) return Error{old.error()};
    const EntryKind kind = old.value().kind;
    if (kind == EntryKind::Folder) return Error{os_error_text(ERROR_DIRECTORY)};
    // Neither written through nor put aside: what stands there is not ours.
    if (kind == EntryKind::Link || kind == EntryKind::Other) {
        return Error{folder.shown(name) + " " + std::string(refusal_reason(kind)) + " : refusé"};
    }
    if (kind == EntryKind::Regular) {
        // A read-only file is refused as writing it in place would be.
        UniqueFile probe(windows::open_path(folder.inside(name), GENERIC_WRITE, windows::SHARE_ALL, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL));
        if (!probe.valid()) return Error{os_error_text(last_error())};
    }
    auto own = folder.open_below(".", Folder::Create::No);
    if (!own) return Error{own.error()};
    std::string temp;
    int code = 0;
    UniqueFile file = create_new(folder, name, temp, code);
    if (!file.valid()) return Error{os_error_text(code)};
    return AtomicFileWriter(std::move(own).value(), std::string(name), std::move(temp), std::move(file));
}

AtomicFileWriter::~AtomicFileWriter() {
    fd_.reset();
    if (!temp_.empty()) ::DeleteFileW(folder_.inside(temp_).c_str());
}

Result<void> AtomicFileWriter::write(std::string_view data) {
    if (!fd_.valid()) return Error{os_error_text(ERROR_INVALID_HANDLE)};
    if (const int failure = write_all(fd_.get(), data); failure != 0) return Error{os_error_text(failure)};
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (!fd_.valid()) return Error{os_error_text(ERROR_INVALID_HANDLE)};
    if (const int failure = sync_file(fd_.get()); failure != 0) return Error{os_error_text(failure)};
    if (const int failure = fd_.close(); failure != 0) return Error{os_error_text(failure)};
    // A link put at the target's name meanwhile is replaced, not written
    // through; the write-through flag returns once the rename is on disk.
    if (!::MoveFileExW(folder_.inside(temp_).c_str(), folder_.inside(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error{os_error_text(last_error())};
    }
    temp_.clear();
    return {};
}

Result<void> create_file_whole(const Folder& folder, std::string_view name, std::string_view content, std::uint32_t,
                               int* code) {
    int ignored = 0;
    int& failure = code != nullptr ? *code : ignored;
    failure = 0;
    if (!is_plain_name(name)) {
        failure = EINVAL;
        return Error{folder.shown(name) + " : nom refusé"};
    }
    std::string temp;
    int system_code = 0;
    UniqueFile file = create_new(folder, name, temp, system_code);
    if (!file.valid()) {
        failure = EIO;
        return Error{os_error_text(path_text(folder.path()), system_code)};
    }
    system_code = write_all(file.get(), content);
    if (system_code == 0) system_code = sync_file(file.get());
    if (system_code == 0) system_code = file.close();
    file.reset();
    // Without MOVEFILE_REPLACE_EXISTING the rename fails on a taken name:
    // of two writers racing, one wins and the other finds its file.
    if (system_code == 0 &&
        !::MoveFileExW(folder.inside(temp).c_str(), folder.inside(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
        system_code = last_error();
    }
    if (system_code != 0) {
        ::DeleteFileW(folder.inside(temp).c_str());
        failure = is_taken(system_code) ? EEXIST : EIO;
        return Error{os_error_text(path_text(folder.inside(name)), system_code)};
    }
    return {};
}

}  // namespace vistamat
