// A self-signed server trusted from the settings, frame by frame as an
// operator would, with the window's OpenGL context on a private X server:
// refused, trusted, published to; its key changed, refused again, the new
// one trusted, published to; the pin forgotten.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::TestCa;

// Whether `part` is in the text drawn, also when the view wrapped it: a line
// broken at a space reads the same.
bool has(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return true;
    std::string joined = text;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    return joined.find(part) != std::string::npos;
}

// A fingerprint as the view shows it: its label, then two rows of 16 pairs.
std::string shown(const std::string& label, const std::string& pairs) {
    return label + "\n" + pairs.substr(0, 47) + "\n" + pairs.substr(48);
}

StreamTimings quick() {
    StreamTimings timings;
    timings.reconnect_delay = 300ms;
    timings.cycle_pause = 100ms;
    timings.settle = 100ms;
    return timings;
}

class CertificateTrustView : public ::testing::Test {
protected:
    explicit CertificateTrustView(StreamTimings timings = quick()) : timings_(timings) {
        // Tall enough for a changed certificate's details and warning, a
        // pin's and the session box below 💾, all at once, without scrolling.
        ImGui::GetIO().DisplaySize = ImVec2(550.0f, 1500.0f);
    }

    // Profile 1 on air to the server over TLS, publishing what lands in the
    // station's pictures folder.
    Config configured(const std::filesystem::path& folder) const {
        std::filesystem::create_directory(folder / "pictures");
        Config config;
        config.FTP1.FtpNom = "nas";
        config.FTP1.FtpActif = "true";
        config.FTP1.FtpSecure = "true";
        config.FTP1.FtpAdress = server_address_;
        config.FTP1.FtpUser = server_.user();
        config.FTP1.FtpPassw = server_.password();
        config.FTP1.DossierLocal = (folder / "pictures").string();
        return config;
    }

    std::string settings_text() {
        return ui_.text_drawn_by([&] { (void)state_.settings().show(state_.core(), ui_.context()); });
    }

    // The clickable items down the settings' widget column, top to bottom,
    // from the Actif box to 💾: not the tab of profile 2, which the column
    // crosses above them, nor the session box below 💾.
    std::vector<ImVec2> settings_widgets() {
        state_.top_panel().select(View::Settings);
        ui_.frame(state_);
        const float x = ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Distant :").x + 20.0f;
        std::vector<ImVec2> widgets;
        for (const ImVec2& at : ui_.hoverable_items_down(state_, x)) {
            if (at.y > 60.0f) widgets.push_back(at);
        }
        if (widgets.size() < 2) return {};
        return {widgets.begin() + 1, widgets.end() - 1};
    }

    // The buttons between 🔌 Tester and 💾, as many as expected.
    std::vector<ImVec2> trust_buttons(std::size_t expected) {
        const auto widgets = settings_widgets();
        // two boxes, six fields, 🔌 Tester, then these, then 💾
        EXPECT_EQ(widgets.size(), 10u + expected) << settings_text();
        if (widgets.size() != 10u + expected) return {};
        return std::vector<ImVec2>(widgets.begin() + 9, widgets.end() - 1);
    }

    // "Oublier", the `index`th of `buttons`, then its question answered:
    // the answer takes the button's place.
    void forget(const std::vector<ImVec2>& buttons, std::size_t index) {
        ASSERT_LT(index, buttons.size());
        ui_.click(state_, buttons[index]);
        EXPECT_TRUE(has(settings_text(), "Oublier cette clé ?"));
        const auto asked = trust_buttons(buttons.size());
        ASSERT_EQ(asked.size(), buttons.size());
        EXPECT_NE(pins(), "") << "not forgotten before the answer";
        ui_.click(state_, asked[index]);
    }

    std::string pins() const {
        std::error_code none;
        if (!std::filesystem::exists(pin_file_, none)) return {};
        std::ifstream in(pin_file_);
        std::string text, line;
        while (std::getline(in, line)) {
            if (!line.starts_with("#")) text += line + "\n";
        }
        return text;
    }

    const TestCa& ca_ = TestCa::shared();
    test::Vsftpd server_{test::VsftpdOptions{.tls = true, .certificate = TestCa::Name::Untrusted}};
    const std::string server_address_ = "localhost:" + std::to_string(server_.port());
    const std::string first_key_ = test::key_sha256_fingerprint(ca_.cert_file(TestCa::Name::Untrusted));
    const std::string new_key_ = test::key_sha256_fingerprint(ca_.cert_file(TestCa::Name::UntrustedNewKey));
    StreamTimings timings_;
    test::TempDir home_;
    const std::filesystem::path pin_file_ = home_ / "vistamat" / "pinned-servers.txt";
    test::UiStation station_{{.opengl = true,
                              .user_files = UserFiles{pin_file_, {}},
                              .config = [this](const std::filesystem::path& folder) { return configured(folder); },
                              .timings = timings_}};
    const std::filesystem::path pictures_ = station_.folder() / "pictures";
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
};

TEST_F(CertificateTrustView, TrustedFromTheSettingsRefusedWhenItChangesAndForgotten) {
    ASSERT_TRUE(station_.logged("FTP1: [ERREUR] Échec connexion : certificat non reconnu, auto-signé (SHA-256 " +
                                test::sha256_fingerprint(ca_.cert_file(TestCa::Name::Untrusted)) + ")"));
    std::string text = settings_text();
    for (const std::string& part : {"Certificat refusé de " + server_address_ + " :", std::string("Sujet : CN=localhost"),
                                     std::string("Émetteur : CN=localhost"), std::string("Valable du 20"),
                                     shown("Empreinte SHA-256 du certificat :",
                                           test::sha256_fingerprint(ca_.cert_file(TestCa::Name::Untrusted))),
                                     shown("Empreinte SHA-256 de sa clé publique :", first_key_),
                                     std::string("Faire confiance à ce certificat")}) {
        EXPECT_TRUE(has(text, part)) << part << " in:\n" << text;
    }
    EXPECT_FALSE(has(text, "Oublier"));

    auto buttons = trust_buttons(1);
    ASSERT_EQ(buttons.size(), 1u);
    ui_.click(state_, buttons[0]);
    // Written on the runtime, as a save is; the line says it is done.
    ASSERT_TRUE(station_.logged("Certificat de " + server_address_ + " approuvé (clé SHA-256 " + first_key_));
    EXPECT_EQ(pins(), server_address_ + " " + first_key_ + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(pin_file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(station_.lines_with("Certificat de " + server_address_ + " approuvé (clé SHA-256 " + first_key_), 1u);
    text = settings_text();
    EXPECT_FALSE(has(text, "Faire confiance")) << text;
    EXPECT_TRUE(has(text, shown("Certificat approuvé pour " + server_address_ + ", clé SHA-256 :", first_key_))) << text;

    test::write_file(pictures_ / "first.jpg", test::solid_jpeg(16, 12, 200, 0, 0));
    ASSERT_TRUE(station_.logged("FTP1: [OK] Image envoyée : first.jpg"));
    EXPECT_TRUE(std::filesystem::exists(server_.root() / "image1.jpg"));

    // The server's certificate is replaced: the stream's next connection
    // meets a key it was not told to trust.
    server_.restart_with(TestCa::Name::UntrustedNewKey);
    test::write_file(pictures_ / "second.jpg", test::solid_jpeg(16, 12, 0, 200, 0));
    ASSERT_TRUE(station_.logged(
        "FTP1: [ERREUR] Échec connexion : certificat changé depuis qu'il a été approuvé : clé SHA-256 " + new_key_ +
        " au lieu de " + first_key_));
    text = settings_text();
    const std::string command = "openssl s_client -starttls ftp -connect " + server_address_ +
                                " </dev/null | openssl x509 -noout -fingerprint -sha256";
    for (const std::string& part : {"Certificat de " + server_address_ + " changé depuis son approbation :",
                                     shown("Empreinte SHA-256 de sa clé publique :", new_key_),
                                     shown("Clé approuvée jusqu'ici :", first_key_),
                                     std::string("La clé de ce serveur a changé depuis que vous lui avez fait confiance."),
                                     std::string("qu'un tiers s'interpose"), command,
                                     std::string("Faire confiance à la nouvelle clé")}) {
        EXPECT_TRUE(has(text, part)) << part << " in:\n" << text;
    }
    EXPECT_FALSE(has(text, "Faire confiance à ce certificat")) << text;
    // Copy the command, trust the new key, forget the old one.
    buttons = trust_buttons(3);
    ASSERT_EQ(buttons.size(), 3u);
    ui_.click(state_, buttons[0]);
    EXPECT_STREQ(ImGui::GetClipboardText(), command.c_str());
    // The new key is trusted only once the question is answered.
    ui_.click(state_, buttons[1]);
    EXPECT_TRUE(has(settings_text(), "Faire confiance à la nouvelle clé de " + server_address_ + " ?"));
    buttons = trust_buttons(3);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(pins(), server_address_ + " " + first_key_ + "\n") << "not trusted before the answer";
    ui_.click(state_, buttons[1]);
    ASSERT_TRUE(station_.logged("Certificat de " + server_address_ + " approuvé (clé SHA-256 " + new_key_));
    EXPECT_EQ(pins(), server_address_ + " " + new_key_ + "\n");
    ASSERT_TRUE(station_.logged("FTP1: [OK] Image envoyée : second.jpg"));

    buttons = trust_buttons(1);
    forget(buttons, 0);
    ASSERT_TRUE(station_.logged("Certificat de " + server_address_ + " oublié"));
    EXPECT_EQ(pins(), "");
    EXPECT_EQ(station_.lines_with("Certificat de " + server_address_ + " oublié"), 1u);
    EXPECT_FALSE(has(settings_text(), "Certificat approuvé"));

    // Without the pin, the connection test meets the refusal and offers
    // to trust again.
    const auto widgets = settings_widgets();
    ASSERT_EQ(widgets.size(), 10u);
    ui_.click(state_, widgets[8]);
    ASSERT_TRUE(station_.run_until([&] { return !state_.core().connection_test(Slot(1)).running; }));
    text = settings_text();
    EXPECT_TRUE(has(text, "Certificat refusé de " + server_address_ + " :")) << text;
    EXPECT_TRUE(has(text, shown("Empreinte SHA-256 de sa clé publique :", new_key_))) << text;
}

// Streams that wait minutes between attempts after a run of refusals, as
// a station does.
class TrustActsNow : public CertificateTrustView {
protected:
    TrustActsNow() : CertificateTrustView(patient()) {}

    static StreamTimings patient() {
        StreamTimings timings = quick();
        timings.reconnect_delay = 10min;
        timings.longest_reconnect_delay = 10min;
        return timings;
    }
};

// Trusting or forgetting ends the stream's wait at once: the operator sees
// whether it worked within seconds, not ten minutes later.
TEST_F(TrustActsNow, TrustingAndForgettingEndTheStreamsWait) {
    test::write_file(pictures_ / "first.jpg", test::solid_jpeg(16, 12, 200, 0, 0));
    // Refused: the stream now waits ten minutes, unless told otherwise.
    ASSERT_TRUE(station_.logged("FTP1: [ERREUR] Échec connexion : certificat non reconnu"));
    auto buttons = trust_buttons(1);
    ASSERT_EQ(buttons.size(), 1u);
    ui_.click(state_, buttons[0]);
    ASSERT_TRUE(station_.logged("FTP1: [OK] Image envoyée : first.jpg"));

    // The key changes: refused, and waited for; once the old pin is
    // forgotten the stream tries at once and meets the plain refusal.
    server_.restart_with(TestCa::Name::UntrustedNewKey);
    test::write_file(pictures_ / "second.jpg", test::solid_jpeg(16, 12, 0, 200, 0));
    ASSERT_TRUE(station_.logged("FTP1: [ERREUR] Échec connexion : certificat changé depuis qu'il a été approuvé"));
    const auto refusals = station_.lines_with("FTP1: [ERREUR] Échec connexion : certificat non reconnu");
    buttons = trust_buttons(3);  // copy the command, trust the new key, forget
    forget(buttons, 2);
    ASSERT_TRUE(station_.logged("Certificat de " + server_address_ + " oublié"));
    ASSERT_TRUE(station_.run_until([&] {
        return station_.lines_with("FTP1: [ERREUR] Échec connexion : certificat non reconnu") > refusals;
    }));
}

}  // namespace
}  // namespace vistamat
