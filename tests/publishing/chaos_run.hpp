#pragma once

// Two streams of the real engine publish through fault-injecting relays to
// two vsftpd servers (plain FTP and explicit FTPS) while a writer drops
// pictures into their folders, then the run checks that nothing was lost,
// nothing archived twice, and every stream still works once the path is
// clean again. The test runs a short version, the benchmark the full one.

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "publishing/publishing.hpp"
#include "support/chaos_proxy.hpp"

namespace vistamat::test {

struct ChaosRunOptions {
    int pictures = 40;  // shared out between the two streams
    ChaosSettings faults{};
    StreamTimings timings{};
    // The writer waits up to this long between two pictures.
    std::chrono::milliseconds writer_gap{100};
    // For every picture to be archived once the writer is done.
    std::chrono::seconds limit{120};
};

struct ChaosRunReport {
    // One line per broken promise; empty when the run held.
    std::vector<std::string> failures;
    std::array<ChaosCounts, 2> faults{};
    std::array<int, 2> connected{};      // "[SUCCÈS] Connecté" per stream
    std::array<int, 2> failed{};         // "[ERREUR] Échec connexion : …" per stream
    std::array<int, 2> publications{};   // "[OK] Image envoyée : …" per stream
    std::array<int, 2> pictures{};       // written into each stream's folder
    std::chrono::milliseconds elapsed{};  // first picture written to last archived

    std::string summary() const;
};

// Default timings when none are given: short pauses, a settle time that
// covers the writer, and a keep-alive that finds dead idle connections.
StreamTimings chaos_timings();

ChaosRunReport run_chaos(const ChaosRunOptions& options);

}  // namespace vistamat::test
