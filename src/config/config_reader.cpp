/*
 * Turns the text of Config.xml into a Config. load_config() reads the file and picks a vault, then
 * config_from_xml() feeds the text to expat, whose callbacks drive a Mapper that fills members by
 * depth and element name. Passwords are opened only after the whole document has been accepted. A
 * document refused during parsing gives an empty Config, never a half-filled one.
 */
#include <expat.h>

#include <bitset>
#include <memory>
#include <optional>

#include "config/config_fields.hpp"
#include "config/config_xml.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

// Only these four are white space at the ends of a value: a no-break space
// typed on purpose stays.
std::string_view trim_xml_space(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    // For "  a b\n", begin is 2 and the last kept character is at 4, so the length is 3. The
    // search from the end cannot fail, as begin has already found a character.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

template <class Record, std::size_t N>
std::optional<std::size_t> field_index(const std::array<config_fields::Field<Record>, N>& fields,
                                       std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].first == name) return i;
    }
    return std::nullopt;
}

// Expat callbacks that map the elements onto a Config as they stream past.
// Depth 1 is the root, 2 the records, 3 the members.
class Mapper {
public:
    explicit Mapper(XML_Parser parser) : parser_(parser) {}

    Config config;
    bool rejected = false;
    bool root_closed = false;

    void start(std::string_view name) {
        // Counted inside skipped elements too, so that end() can tell which closing tag ends the
        // skip. An unknown element at depth 2 sets skip_from_ to 2; its child raises depth_ to 3
        // and leaves it alone, and only the close at depth 2 clears it.
        ++depth_;
        if (skip_from_ != 0) return;
        if (depth_ == 2) {
            start_record(name);
        } else if (depth_ == 3) {
            start_member(name);
        } else if (depth_ > 3) {
            skip_from_ = depth_;  // markup inside a value is not part of it
        }
    }

    void end() {
        if (skip_from_ == depth_) {
            skip_from_ = 0;
        } else if (skip_from_ == 0) {
            if (depth_ == 3) {
                *member_ = trim_xml_space(text_);
                // Without this, the white space between two members would go on being collected by
                // text().
                member_ = nullptr;
            } else if (depth_ == 2) {
                profile_ = nullptr;
                general_ = nullptr;
            } else if (depth_ == 1) {
                // Whatever follows the root is not ours to read.
                root_closed = true;
                XML_StopParser(parser_, XML_FALSE);
            }
        }
        --depth_;
    }

    void text(std::string_view data) {
        // Appended, not assigned, because expat may deliver one value in several calls, for
        // instance around an entity or a line break.
        if (skip_from_ == 0 && member_ != nullptr) text_.append(data);
    }

    void reject() {
        rejected = true;
        XML_StopParser(parser_, XML_FALSE);
    }

private:
    void start_record(std::string_view name) {
        std::size_t record = 0;
        while (record < config_fields::PROFILE_ELEMENTS.size() && config_fields::PROFILE_ELEMENTS[record] != name) {
            ++record;
        }
        if (record < config_fields::PROFILE_ELEMENTS.size()) {
            profile_ = &config.profile(Slot(static_cast<int>(record) + 1));
        } else if (name == config_fields::GENERAL_ELEMENT) {
            general_ = &config.General;
        } else {
            skip_from_ = depth_;
            return;
        }
        // record is 0 to 3 for a profile and 4 for General, hence the extra bit in the set. A
        // second "FTP2" finds bit 1 set, and the whole document is refused rather than one of the
        // two chosen.
        if (records_seen_.test(record)) return reject();
        records_seen_.set(record);
        // Duplicates are judged within one record: each profile may have its own FtpNom.
        members_seen_.reset();
    }

    void start_member(std::string_view name) {
        std::optional<std::size_t> index;
        if (profile_ != nullptr) {
            index = field_index(config_fields::PROFILE, name);
            if (index) member_ = &(profile_->*config_fields::PROFILE[*index].second);
        } else if (general_ != nullptr) {
            index = field_index(config_fields::GENERAL, name);
            if (index) member_ = &(general_->*config_fields::GENERAL[*index].second);
        }
        if (!index) {
            skip_from_ = depth_;
            return;
        }
        if (members_seen_.test(*index)) return reject();
        members_seen_.set(*index);
        text_.clear();
    }

    XML_Parser parser_;
    int depth_ = 0;
    int skip_from_ = 0;  // depth of the ignored element being skipped, or 0
    FtpProfile* profile_ = nullptr;
    GeneralConfig* general_ = nullptr;
    std::string* member_ = nullptr;
    std::string text_;
    std::bitset<config_fields::PROFILE_ELEMENTS.size() + 1> records_seen_;
    // Sized for the larger table, the profile's 10 members, and shared with General's 9.
    std::bitset<config_fields::PROFILE.size()> members_seen_;
};

Mapper& mapper_of(void* data) { return *static_cast<Mapper*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char**) { mapper_of(data).start(name); }
void on_end(void* data, const XML_Char*) { mapper_of(data).end(); }
void on_text(void* data, const XML_Char* text, int length) {
    mapper_of(data).text(std::string_view(text, static_cast<std::size_t>(length)));
}

// Entities beyond the five predefined ones are refused outright, declared or
// not: no expansion blow-up, no outside file.
void on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    mapper_of(data).reject();
}
void on_skipped_entity(void* data, const XML_Char*, int) { mapper_of(data).reject(); }

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

Config config_from_xml(std::string_view file, const PasswordVault& vault) {
    if (!utf8::is_valid(file)) return {};

    // The encoding given here overrides whatever the XML declaration says;
    // expat skips a byte-order mark at the very start by itself.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return {};
    Mapper mapper(parser.get());
    // Expat keeps this bare pointer for the callbacks, so the mapper must stay at the same address
    // until parsing is over.
    XML_SetUserData(parser.get(), &mapper);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
    XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces because XML_Parse takes an int length.
    constexpr std::size_t piece = 1 << 20;
    bool failed = false;
    // The last argument of XML_Parse marks the final piece: 2.5 MiB goes in as 1, 1 and 0.5 MiB,
    // with only the third marked. The body runs at least once, so an empty file is also parsed,
    // and fails for want of a root.
    do {
        const std::string_view chunk = file.substr(0, piece);
        file.remove_prefix(chunk.size());
        failed = XML_Parse(parser.get(), chunk.data(), static_cast<int>(chunk.size()), file.empty()) !=
                 XML_STATUS_OK;
    } while (!failed && !file.empty());

    if (mapper.rejected || !mapper.root_closed) return {};
    // Stopping at the end of the root makes XML_Parse report XML_ERROR_ABORTED, which is the
    // normal outcome here. reject() ends with the same code, so the rejected flag has to be
    // checked separately.
    if (failed && XML_GetErrorCode(parser.get()) != XML_ERROR_ABORTED) return {};

    for (const Slot slot : ALL_SLOTS) {
        FtpProfile& profile = mapper.config.profile(slot);
        auto opened = vault.open(profile.FtpPassw);
        if (opened) {
            profile.FtpPassw = std::move(opened).value();
        } else {
            profile.unreadable_password = std::move(profile.FtpPassw);
            // A moved-from string has no guaranteed content, and password_unreadable() relies on
            // this one being empty.
            profile.FtpPassw.clear();
        }
    }
    // A member of a local object is not moved implicitly on return; without std::move it would be
    // copied.
    return std::move(mapper.config);
}

Config load_config(const std::filesystem::path& folder) {
    auto file = read_whole_file(folder / CONFIG_FILE_NAME, CONFIG_SIZE_LIMIT);
    if (!file) return {};
    auto vault = PasswordVault::for_current_user();
    // Without an account there is no key: protected values stay shut.
    const PasswordVault fallback{std::filesystem::path()};
    return config_from_xml(file.value(), vault ? vault.value() : fallback);
}

// Checks causes in order: no vault for the user, then a key that fails its check, and only when
// both are fine, a key that does not match the stored passwords.
std::string password_key_trouble() {
    auto vault = PasswordVault::for_current_user();
    if (!vault) return vault.error();
    if (auto key = vault.value().check_key(); !key) return key.error();
    return vault.value().mismatch_reason();
}

}  // namespace vistamat
