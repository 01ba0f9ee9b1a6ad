#pragma once

// Config.xml's document, apart from the file it lives in and from where the
// password key is kept, so both can be chosen by the caller.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/password.hpp"
#include "util/result.hpp"

namespace vistamat {

// The Config held by the bytes of a Config.xml file, or the all-empty Config
// when the bytes are not a usable configuration.
Config config_from_xml(std::string_view file, const PasswordVault& vault);

Result<std::string> config_to_xml(const Config& config, const PasswordVault& vault);

Result<void> write_config(const std::filesystem::path& folder, const Config& config, const PasswordVault& vault);

}  // namespace vistamat
