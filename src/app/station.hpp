#pragma once

// A station: the one folder that holds everything the program reads and
// writes for it, and the name of each file in it. Made once at start-up
// from an absolute path and handed to whoever needs a file.

#include <cstddef>
#include <filesystem>
#include <string>

#include "publishing/station_files.hpp"
#include "util/result.hpp"

namespace vistamat {

// What belongs to the user running the station rather than to the station;
// empty paths where the user has nowhere to keep them.
struct UserFiles {
    std::filesystem::path pin_file;        // servers trusted by their key
    std::filesystem::path autostart_file;  // the desktop session's entry
    static UserFiles of_current_user();
};

class Station {
public:
    // Refuses a relative path: what it names would depend on the current
    // folder of the moment. The user's files are the current user's unless
    // named.
    static Result<Station> at(const std::filesystem::path& folder);
    static Result<Station> at(const std::filesystem::path& folder, UserFiles user);

    const std::filesystem::path& folder() const { return folder_; }
    // Why this folder was taken when it is not the one the start named
    // (French, for the log); empty otherwise.
    const std::string& origin() const { return origin_; }
    void set_origin(std::string why) { origin_ = std::move(why); }
    std::filesystem::path config_file() const;
    // Held by the one program that runs the station.
    std::filesystem::path lock_file() const { return folder_ / "vistamat.lock"; }
    // What the window's log showed, kept across runs.
    std::filesystem::path log_file() const { return folder_ / "vistamat.log"; }
    std::filesystem::path status_folder() const { return files_.status_folder; }
    std::filesystem::path preview(Slot slot) const { return files_.preview(slot); }
    const StationFiles& stream_files() const { return files_; }
    const std::filesystem::path& autostart_file() const { return autostart_file_; }

private:
    Station(std::filesystem::path folder, UserFiles user);

    std::filesystem::path folder_;
    StationFiles files_;
    std::filesystem::path autostart_file_;
    std::string origin_;
};

}  // namespace vistamat
