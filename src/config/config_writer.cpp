#include "config/config_fields.hpp"
#include "config/config_xml.hpp"
#include "util/atomic_file.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

// XML 1.0 cannot carry these at all, not even as references; writing one
// would make the whole file unreadable at the next start.
bool xml_can_carry(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

void append_escaped(std::string& out, std::string_view value) {
    const std::string text = utf8::replace_invalid(value);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = utf8::decode(text, pos);
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A raw CR would come back as LF: XML folds line ends on reading.
            case '\r': out += "&#13;"; break;
            default:
                if (xml_can_carry(*c)) out.append(text, start, pos - start);
        }
    }
}

template <class Record, std::size_t N>
Result<void> append_members(std::string& out, const Record& record,
                            const std::array<config_fields::Field<Record>, N>& fields, const PasswordVault* vault) {
    for (const auto& [name, member] : fields) {
        std::string_view value = record.*member;
        Result<std::string> protected_password = std::string();
        if constexpr (std::is_same_v<Record, FtpProfile>) {
            if (member == &FtpProfile::FtpPassw && record.password_unreadable()) {
                // Written back as it was read, for the key that opens it.
                value = record.unreadable_password;
            } else if (member == &FtpProfile::FtpPassw) {
                protected_password = vault->protect(value);
                if (!protected_password) return Error{protected_password.error()};
                value = protected_password.value();
            }
        }
        out += "    <";
        out += name;
        out += '>';
        append_escaped(out, value);
        out += "</";
        out += name;
        out += ">\n";
    }
    return {};
}

}  // namespace

Result<std::string> config_to_xml(const Config& config, const PasswordVault& vault) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config>\n";
    for (const Slot slot : ALL_SLOTS) {
        const std::string number = std::to_string(slot.number());
        out += "  <FTP" + number + ">\n";
        if (auto members = append_members(out, config.profile(slot), config_fields::PROFILE, &vault); !members) {
            return Error{members.error()};
        }
        out += "  </FTP" + number + ">\n";
    }
    out += "  <General>\n";
    if (auto members = append_members(out, config.General, config_fields::GENERAL, nullptr); !members) {
        return Error{members.error()};
    }
    out += "  </General>\n</Config>";
    return out;
}

namespace {

// The key is looked up only when a password typed in has to be protected:
// a user without an account entry, or with a key in trouble, can still save
// the rest.
bool needs_key(const Config& config) {
    for (const Slot slot : ALL_SLOTS) {
        if (!config.profile(slot).FtpPassw.empty()) return true;
    }
    return false;
}

Result<PasswordVault> vault_for(const Config& config) {
    if (!needs_key(config)) return PasswordVault(std::filesystem::path());
    return PasswordVault::for_current_user();
}

}  // namespace

Result<std::string> config_to_xml(const Config& config) {
    auto vault = vault_for(config);
    if (!vault) return Error{vault.error()};
    return config_to_xml(config, vault.value());
}

Result<void> write_config(const std::filesystem::path& folder, const Config& config, const PasswordVault& vault) {
    auto document = config_to_xml(config, vault);
    if (!document) return Error{document.error()};
    const auto file = folder / CONFIG_FILE_NAME;
    if (auto written = replace_file(file, document.value()); !written) return written;
    // The station's lock makes this program its only writer: any other
    // temporary file of ours there was left by a save that never ended.
    remove_stale_temporaries(file);
    return {};
}

Result<void> write_config(const std::filesystem::path& folder, const Config& config) {
    auto vault = vault_for(config);
    if (!vault) return Error{vault.error()};
    return write_config(folder, config, vault.value());
}

}  // namespace vistamat
