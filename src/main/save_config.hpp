#pragma once

#include "main/app_state.hpp"

namespace vistamat {

// Writes Config.xml from the configuration being edited and reports the
// outcome in the log; after a successful write the streams restart with the
// saved profiles.
void save_config(AppState& state);

}  // namespace vistamat
