#pragma once

// A station's Config.xml for tests that only need a configured station,
// written from a Config rather than typed as XML.

#include <filesystem>

#include "config/config.hpp"

namespace vistamat::test {

// Writes `config` as `folder`'s Config.xml, laid out as the program saves
// it, but with each password as it is given: a plain one stays in the
// clear, as a station may type it by hand, and a protected value
// ("vistamat:v1:…") is written as stored. The program's own writer would
// protect every password under the key of the account running the tests,
// creating it in that account's home (found from the account database, so
// no test can move it), and the program reads plain passwords as well.
// A password that could not be opened (unreadable_password) is written
// back as the program does.
void write_station_config(const std::filesystem::path& folder, const Config& config);

}  // namespace vistamat::test
