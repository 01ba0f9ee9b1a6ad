#include "support/station_config.hpp"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "config/config_fields.hpp"
#include "support/temp_dir.hpp"

namespace vistamat::test {

namespace {

// Markup characters only: the names, addresses, paths and passwords tests
// give a station hold nothing else XML cannot carry as it is.
void append_escaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

// Walks the table the program's reader and writer share, so a member added
// to it is written here too.
template <class Record, std::size_t N>
void append_members(std::string& out, const Record& record,
                    const std::array<config_fields::Field<Record>, N>& fields) {
    for (const auto& [name, member] : fields) {
        std::string_view value = record.*member;
        if constexpr (std::is_same_v<Record, FtpProfile>) {
            if (member == &FtpProfile::FtpPassw && record.password_unreadable()) value = record.unreadable_password;
        }
        out += "    <";
        out += name;
        out += '>';
        append_escaped(out, value);
        out += "</";
        out += name;
        out += ">\n";
    }
}

}  // namespace

void write_station_config(const std::filesystem::path& folder, const Config& config) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config>\n";
    for (const Slot slot : ALL_SLOTS) {
        const std::string element(config_fields::PROFILE_ELEMENTS[slot.index()]);
        out += "  <" + element + ">\n";
        append_members(out, config.profile(slot), config_fields::PROFILE);
        out += "  </" + element + ">\n";
    }
    out += "  <" + std::string(config_fields::GENERAL_ELEMENT) + ">\n";
    append_members(out, config.General, config_fields::GENERAL);
    out += "  </" + std::string(config_fields::GENERAL_ELEMENT) + ">\n</Config>";
    write_file(folder / CONFIG_FILE_NAME, out);
}

}  // namespace vistamat::test
