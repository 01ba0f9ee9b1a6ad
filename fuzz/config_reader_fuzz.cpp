// Any bytes as Config.xml: the reader must neither crash nor leak, and
// whatever it accepts must survive a save and a reload unchanged.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/config_xml.hpp"

namespace {

const vistamat::PasswordVault& vault() {
    static const vistamat::PasswordVault instance(std::filesystem::temp_directory_path() /
                                                  ("vistamat-fuzz-" + std::to_string(::getpid())) / "password.key");
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const vistamat::Config config = vistamat::config_from_xml(file, vault());
    if (config == vistamat::Config{}) return 0;
    const auto saved = vistamat::config_to_xml(config, vault());
    if (!saved) std::abort();
    if (!(vistamat::config_from_xml(saved.value(), vault()) == config)) std::abort();
    return 0;
}
