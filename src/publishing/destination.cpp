/*
 * Reduces a profile's host, port and folder to one canonical spelling, so that plain equality
 * tells whether two profiles write to the same place. shared_destinations builds that value once
 * per active profile through destination_of, then compares the slots pairwise. key_digest is
 * independent of both: it hashes the text it is given and keeps no state.
 */
#include "publishing/destination.hpp"

#include <cstdint>
#include <vector>

#include "ftp/server_address.hpp"
#include "util/ascii.hpp"

namespace vistamat {

namespace {

std::string normalised_folder(std::string_view folder) {
    std::vector<std::string_view> parts;
    while (!folder.empty()) {
        const auto slash = folder.find('/');
        const std::string_view part = folder.substr(0, slash);
        // Without the npos case, npos + 1 would wrap to 0 and the loop would restart on the same
        // last part for ever.
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and is dropped: "../a//b/" gives "/a/b".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string path;
    for (const auto part : parts) path += "/" + std::string(part);
    return path.empty() ? "/" : path;
}

}  // namespace

std::string Destination::text() const { return host + ":" + std::to_string(port) + folder; }

std::optional<Destination> destination_of(const FtpProfile& profile) {
    const auto server = ftp::parse_server_address(profile.FtpAdress);
    if (!server) return std::nullopt;
    std::string host = server.value().host;
    for (char& c : host) c = ascii_lower(c);
    return Destination{std::move(host), server.value().port, normalised_folder(profile.FtpDossier)};
}

std::array<std::optional<Slot>, PROFILE_COUNT> shared_destinations(const std::array<FtpProfile, PROFILE_COUNT>& profiles) {
    std::array<std::optional<Destination>, PROFILE_COUNT> destinations;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (config_flag(profiles[i].FtpActif)) destinations[i] = destination_of(profiles[i]);
    }
    std::array<std::optional<Slot>, PROFILE_COUNT> shared{};
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // Two empty optionals compare equal, so without this skip two inactive profiles would
        // count as sharing.
        if (!destinations[i]) continue;
        for (std::size_t j = 0; j < profiles.size(); ++j) {
            if (j != i && destinations[j] == destinations[i]) {
                shared[i] = Slot(static_cast<int>(j) + 1);
                break;
            }
        }
    }
    return shared;
}

std::string key_digest(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        // Where char is signed, a byte above 0x7F would otherwise sign-extend and change the
        // digest from one platform to another.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = DIGITS[hash & 0xF];
    return text;
}

}  // namespace vistamat
