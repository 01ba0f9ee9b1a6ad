/*
 * Prints a Config as one braced line of its non-empty members, the profile slots first and the
 * general record last. The tables in config_fields pair each name with a pointer to member, so
 * print_members can serve both record types.
 */
#include "support/config_printer.hpp"

#include <iomanip>

#include "config/config_fields.hpp"

namespace vistamat {

namespace {

template <class Record, class Fields>
void print_members(std::ostream& out, std::string_view record_name, const Record& record, const Fields& fields) {
    for (const auto& [name, member] : fields) {
        if (!(record.*member).empty()) out << ' ' << record_name << '.' << name << '=' << std::quoted(record.*member);
    }
}

}  // namespace

void PrintTo(const Config& config, std::ostream* out) {
    *out << '{';
    for (int slot = 1; slot <= PROFILE_COUNT; ++slot) {
        // Slots count from 1 and the table from 0, so slot 1 takes its name from entry 0.
        const std::string_view element = config_fields::PROFILE_ELEMENTS[static_cast<std::size_t>(slot - 1)];
        print_members(*out, element, config.profile(Slot(slot)), config_fields::PROFILE);
        if (const auto& kept = config.profile(Slot(slot)).unreadable_password; !kept.empty()) {
            *out << ' ' << element << ".unreadable_password=" << std::quoted(kept);
        }
    }
    print_members(*out, config_fields::GENERAL_ELEMENT, config.General, config_fields::GENERAL);
    *out << " }";
}

}  // namespace vistamat
