#pragma once

// What a publication has done on its server so far, kept in the station
// folder so that a power cut or a kill at any moment is finished after the
// restart exactly once. A publication first uploads its picture under
// UPLOAD_NAME, which the station's page never shows; only once the server
// has it whole is the journal written and the history shifted, then the
// upload renamed to image1.jpg, then the picture remembered as published,
// then the journal removed. So:
//   - no journal: the history is whole; an upload left half done is simply
//     replaced by the next one;
//   - a journal: the picture it names is whole on the server, under
//     UPLOAD_NAME or already as image1.jpg, and the history may be shifted
//     part of the way; the publication is finished before any other.
//
// One journal per destination (account and server folder): only the stream
// that holds that destination's turn reads or writes it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "publishing/pictures.hpp"
#include "util/folder.hpp"
#include "util/result.hpp"

namespace vistamat {

inline constexpr std::string_view UPLOAD_NAME = "vistamat-upload.tmp";

struct JournalEntry {
    std::string destination;       // the account and folder, as Destination and user name it
    std::filesystem::path folder;  // the watched folder the picture is in
    std::string name;              // the picture's name in that folder
    FileIdentity identity;

    bool operator==(const JournalEntry&) const = default;
};

// "publishing-<digest of the destination>" in the state folder.
std::string journal_name(std::string_view destination);

std::string encode_journal(const JournalEntry& entry);
// Nullopt for anything that is not a whole journal: a file cut short is
// one that was never complete, since it is replaced atomically.
std::optional<JournalEntry> decode_journal(std::string_view text);

// The journal of `destination` in `state`, if there is a readable one.
std::optional<JournalEntry> read_journal(const Folder& state, std::string_view destination);
// Written atomically and synced before it returns.
Result<void> write_journal(const Folder& state, const JournalEntry& entry);
Result<void> remove_journal(const Folder& state, std::string_view destination);

}  // namespace vistamat
