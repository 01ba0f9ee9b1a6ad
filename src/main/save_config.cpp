/*
 * Writes the edited configuration, then restarts the streams from that same state; a failed write
 * is logged and returns first, leaving the running streams alone.
 */
#include "main/save_config.hpp"

#include "stream/supervisor.hpp"

namespace vistamat {

void save_config(AppState& state) {
    const auto written = write_config(state.config);
    if (!written) {
        state.event_sender.log("[ERREUR] Échec sauvegarde : " + written.error());
        return;
    }
    state.event_sender.log("[SUCCÈS] Configuration enregistrée.");
    restart_streams(state.runtime, state.stop_sender, state.config, state.event_sender, state.timings);
}

}  // namespace vistamat
