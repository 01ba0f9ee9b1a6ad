// The application core with no window at all: a station folder, a real
// runtime and a real FTP server, driven through the methods the views call.

#include "app/application.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/config.hpp"
#include "engine/runtime.hpp"
#include "publishing/stream_harness.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/ftp_server.hpp"
#include "support/log_lines.hpp"
#include "support/station_config.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;

std::size_t lines_ending_with(const Application& core, const std::string& end) {
    return test::lines_ending_with(core.log_lines(), end);
}

// Applies events as the window's frames would, gathering what they changed,
// until `done` holds; false after `limit`.
template <class Condition>
bool pump(Application& core, Application::Changes& seen, Condition done, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto changes = core.apply_events();
        seen.previews.insert(seen.previews.end(), changes.previews.begin(), changes.previews.end());
        seen.close_window = seen.close_window || changes.close_window;
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

class ApplicationCore : public ::testing::Test {
protected:
    ApplicationCore() : here_(elsewhere_.path()) {
        std::filesystem::create_directories(station_ / "Status");
        std::filesystem::create_directories(station_ / "incoming");
        test::write_file(station_ / "Status" / "OnAir.gif", "GIF89a on air");
        test::write_file(station_ / "Status" / "OffAir.gif", "GIF89a off air");
        // Password in the clear, as a station may write it by hand.
        Config config = relay(server_.password());
        config.FTP2.DossierLocal = (station_ / "incoming").string();
        test::write_station_config(station_.path(), config);
    }

    // Profile 2, on air to the server as "Relais", with `password` stored
    // as given.
    Config relay(const std::string& password) const {
        Config config;
        config.FTP2.FtpNom = "Relais";
        config.FTP2.FtpActif = "true";
        config.FTP2.FtpAdress = "localhost:" + std::to_string(server_.port());
        config.FTP2.FtpUser = server_.user();
        config.FTP2.FtpPassw = password;
        return config;
    }

    test::TempDir station_;
    // The process's current folder is elsewhere: the core must not need it.
    test::TempDir elsewhere_;
    test::CurrentDir here_;
    test::PyFtpServer server_;
};

TEST_F(ApplicationCore, LoadsTheStationPublishesSavesAndQuitsWithNoWindow) {
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    Application core(Station::at(station_.path()).value(), runtime.value()->executor(), test::fast_timings());
    Application::Changes seen;

    EXPECT_EQ(core.edited().FTP2.FtpNom, "Relais");
    EXPECT_EQ(core.edited(), core.saved());
    EXPECT_FALSE(core.has_preview(Slot(2)));
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "FTP2: [STATUS] OnAir.gif") == 1; }));
    EXPECT_EQ(core.log_lines().front().text, "Démarrage de Vistamat...");
    EXPECT_TRUE(core.log_lines()[1].text.ends_with(" - Dossier de la station : " + station_.path().string()));
    EXPECT_TRUE(core.log_lines()[2].text.ends_with(" - FTP2: Connexion à localhost:" + std::to_string(server_.port()) + "..."));

    // A picture arrives: published, its preview announced and written in
    // the station, not in the current folder.
    test::write_file(station_ / "incoming" / "sstv.jpg", "une image");
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "FTP2: [OK] Image envoyée : sstv.jpg") == 1; }));
    EXPECT_EQ(seen.previews, std::vector<Slot>{Slot(2)});
    EXPECT_TRUE(core.has_preview(Slot(2)));
    EXPECT_TRUE(test::file_holds(station_ / "LastImage" / "Ftp2.jpg", "une image"));
    EXPECT_TRUE(test::file_holds(server_.root() / "image1.jpg", "une image"));

    // An edit, saved: written in the background, then the streams restart.
    core.edited().FTP2.FtpNom = "Relais nord";
    core.save();
    EXPECT_TRUE(core.saving());
    EXPECT_EQ(core.saved().FTP2.FtpNom, "Relais") << "the saved settings change once the file is written";
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "[SUCCÈS] Configuration enregistrée.") == 1; }));
    EXPECT_FALSE(core.saving());
    EXPECT_EQ(core.saved().FTP2.FtpNom, "Relais nord");
    EXPECT_EQ(load_config(station_.path()).FTP2.FtpNom, "Relais nord");
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "FTP2: [STATUS] OnAir.gif") == 2; }))
        << "the new generation connects";

    // Quit: the window may close once the stream has gone off air, and
    // its line is in the log by then.
    core.quit();
    EXPECT_TRUE(core.closing());
    ASSERT_TRUE(pump(core, seen, [&] { return seen.close_window; }));
    EXPECT_EQ(lines_ending_with(core, "FTP2: [STATUS] OffAir.gif"), 2u) << "one per generation: the save and the quit";
    EXPECT_EQ(core.stop_signal().watcher_count(), 0u) << "every stream has ended";
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", "GIF89a off air"));
    EXPECT_TRUE(core.streams_going_off_air().empty());
    EXPECT_EQ(test::lines_with(core.log_lines(), "OffAir non publié"), 0u);

    // Once quitting, a save is refused: it would put the servers back on air.
    core.save();
    EXPECT_FALSE(core.saving());

    EXPECT_TRUE(std::filesystem::is_empty(elsewhere_.path())) << "nothing written in the current folder";
}

TEST_F(ApplicationCore, AFailedSaveKeepsTheSavedSettingsAndTheRunningStreams) {
    std::filesystem::remove(station_ / "Config.xml");
    std::filesystem::create_directory(station_ / "Config.xml");  // cannot be written over
    asio::io_context runtime;
    Application core(Station::at(station_.path()).value(), runtime.get_executor(), test::fast_timings());
    const StopWatcher running = core.stop_signal().watcher();

    core.edited().FTP1.FtpNom = "perdu ?";
    core.save();
    runtime.poll();
    core.apply_events();
    ASSERT_EQ(core.log_lines().size(), 3u);
    EXPECT_TRUE(core.log_lines()[2].text.ends_with(" - [ERREUR] Échec sauvegarde : Is a directory (os error 21)"))
        << core.log_lines()[2].text;
    EXPECT_EQ(core.saved(), Config{});
    EXPECT_EQ(core.edited().FTP1.FtpNom, "perdu ?") << "the edit stays, to be saved again";
    EXPECT_FALSE(running.stop_requested());
}

// Sealed under no key anyone has: as after copying Config.xml from another
// machine, or saving it once under sudo.
TEST_F(ApplicationCore, AnUnreadablePasswordIsSaidAtStartKeptOnSaveAndNeverSentToTheServer) {
    const std::string sealed = "vistamat:v1:q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8BI0Vn";
    test::write_station_config(station_.path(), relay(sealed));
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    Application core(Station::at(station_.path()).value(), runtime.value()->executor(), test::fast_timings());
    Application::Changes seen;

    ASSERT_TRUE(core.saved().FTP2.password_unreadable());
    const auto said = [&] {
        return test::lines_with(core.log_lines(), " - [ERREUR] Mot de passe illisible (FTP2) : ");
    };
    ASSERT_GE(core.log_lines().size(), 3u);
    EXPECT_EQ(said(), 1u);
    EXPECT_TRUE(core.log_lines()[2].text.ends_with("; retapez-le dans les réglages et sauvegardez. D'ici là, ce flux ne "
                                              "se connecte pas."))
        << core.log_lines()[2].text;
    ASSERT_TRUE(pump(core, seen, [&] { return core.stop_signal().watcher_count() == 0; })) << "the stream never starts";
    for (const auto& [line, severity] : core.log_lines()) EXPECT_EQ(line.find("FTP2: Connexion"), std::string::npos) << line;

    core.edited().FTP2.FtpNom = "Relais nord";
    core.save();
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "[SUCCÈS] Configuration enregistrée.") == 1; }));
    const auto written = read_whole_file(station_ / "Config.xml");
    ASSERT_TRUE(written.ok());
    EXPECT_NE(written.value().find("<FtpPassw>" + sealed + "</FtpPassw>"), std::string::npos) << written.value();
    EXPECT_NE(written.value().find("Relais nord"), std::string::npos);
    EXPECT_EQ(said(), 2u) << "said again after the save, since the stream still waits";
    core.quit();
    ASSERT_TRUE(pump(core, seen, [&] { return seen.close_window; }));
}

TEST_F(ApplicationCore, QuitClosesAtTheLimitWhenAStreamCannotGoOffAir) {
    // A server that logs in, then never answers again.
    test::FakeFtpPeer stalled(test::log_in_then_stall);
    Config config;
    config.FTP1.FtpActif = "true";
    config.FTP1.FtpAdress = "127.0.0.1:" + std::to_string(stalled.port());
    test::write_station_config(station_.path(), config);
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    Application core(Station::at(station_.path()).value(), runtime.value()->executor(), test::fast_timings(), 300ms);
    Application::Changes seen;
    ASSERT_TRUE(pump(core, seen, [&] { return lines_ending_with(core, "FTP1: [SUCCÈS] Connecté") == 1; }));

    core.quit();
    ASSERT_TRUE(pump(core, seen, [&] { return seen.close_window; }));
    EXPECT_GT(core.stop_signal().watcher_count(), 0u) << "closed at the limit, the stream still waiting";
    EXPECT_EQ(lines_ending_with(core, "OffAir.gif"), 0u);
    EXPECT_EQ(test::lines_with(core.log_lines(), "OffAir non publié"), 0u) << "it never went on air";
}

// A server that was on air and freezes before the quit: the window names it
// while it waits, and says before it closes that it did not go off air.
TEST_F(ApplicationCore, AStreamStillOnAirAtTheLimitIsNamedAndLogged) {
    // Logs in, then answers nothing more: the stream is on air (it has no
    // status picture to put up), and its goodbye at the quit gets no reply.
    test::FakeFtpPeer frozen([](test::FakeFtpPeer::Session& session) {
        session.send("220 Bienvenue\r\n");
        for (const char* reply : {"331 Mot de passe ?\r\n", "230 Entrez\r\n", "200 Binaire\r\n"}) {
            session.read_command();
            session.send(reply);
        }
        while (!session.read_command().empty()) {
        }
    });
    std::filesystem::remove_all(station_ / "Status");
    Config config;
    config.FTP3.FtpActif = "true";
    config.FTP3.FtpNom = "Gelé";
    config.FTP3.FtpAdress = "127.0.0.1:" + std::to_string(frozen.port());
    test::write_station_config(station_.path(), config);
    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    Application core(Station::at(station_.path()).value(), runtime.value()->executor(), test::fast_timings(), 300ms);
    Application::Changes seen;
    ASSERT_TRUE(pump(core, seen, [&] { return core.stream_connected(Slot(3)); }));
    EXPECT_TRUE(core.streams_going_off_air().empty()) << "not before the quit";

    core.quit();
    EXPECT_EQ(core.streams_going_off_air(), std::vector<Slot>{Slot(3)});
    ASSERT_TRUE(pump(core, seen, [&] { return seen.close_window; }));
    const std::string still_on_air = "FTP3: [ERREUR] OffAir non publié : pas de réponse du serveur en 0,3 s";
    EXPECT_EQ(lines_ending_with(core, still_on_air), 1u);
    EXPECT_EQ(core.log_lines().back().severity, Severity::Error);
    core.wait_for_log_file();
    const auto file = read_whole_file(station_ / "vistamat.log");
    ASSERT_TRUE(file.ok());
    EXPECT_NE(file.value().find(still_on_air), std::string::npos) << file.value();
}

TEST(Station, DerivesEveryFileFromOneAbsoluteFolder) {
    const auto station = Station::at("/srv/station");
    ASSERT_TRUE(station) << station.error();
    EXPECT_EQ(station.value().config_file(), "/srv/station/Config.xml");
    EXPECT_EQ(station.value().status_folder(), "/srv/station/Status");
    EXPECT_EQ(station.value().preview(Slot(3)), "/srv/station/LastImage/Ftp3.jpg");

    const auto relative = Station::at("station");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "le dossier de la station doit être un chemin absolu : station");
}

}  // namespace
}  // namespace vistamat
