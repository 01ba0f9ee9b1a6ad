/*
 * Runs the trial as one coroutine that goes from the local folder to the connection, TLS, login,
 * remote folder and listing, and sends each outcome as an event while it goes. Report stamps every
 * step with the slot and sets the flag that closes the trial. Each way out sends exactly one step
 * marked last, so a new early return must send one too. ConnectionSteps holds the session up to
 * the login; finish() then turns it into the FtpConnection that can change folder, list and quit.
 */
#include "publishing/connection_probe.hpp"

#include <string>

#include "publishing/ftp_connection.hpp"
#include "publishing/local_folder.hpp"
#include "publishing/remedy.hpp"
#include "publishing/server_trust.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

// Two results can fail a step without ending the trial, so send() and warn() leave `last` to the
// caller, while step() decides it itself on failure.
class Report {
public:
    Report(Slot slot, EventSender events) : slot_(slot), events_(std::move(events)) {}

    // Sends the step, a failure with what to do about it; true when it
    // succeeded.
    bool step(std::string label, const ftp::Outcome<void>& outcome, bool last = false) {
        // A failure is sent as last whatever `last` was passed, so the caller has to return once
        // this gives false; anything sent later would follow the closing step.
        if (outcome) {
            send(std::move(label), true, {}, last);
            return true;
        }
        send(std::move(label), false, with_remedy(outcome.failure()), true);
        return false;
    }
    void send(std::string label, bool ok, std::string detail, bool last) {
        events_.send(event::ProbeStep{slot_, std::move(label), ok, std::move(detail), last});
    }
    // Sent with ok false and the extra flag set, which sets it apart from a plain failure; the
    // detail goes out as given, without with_remedy.
    void warn(std::string label, std::string detail, bool last) {
        events_.send(event::ProbeStep{slot_, std::move(label), false, std::move(detail), last, true});
    }

private:
    Slot slot_;
    EventSender events_;
};

// 0 gives "dossier vide", 1 gives "1 fichier" and 2 gives "2 fichiers".
std::string files_count(std::size_t count) {
    if (count == 0) return "dossier vide";
    return std::to_string(count) + (count == 1 ? " fichier" : " fichiers");
}

}  // namespace

// The parameters are taken by value because the coroutine is suspended at each co_await, when
// references to the caller's arguments could already dangle.
asio::awaitable<void> probe_connection(FtpProfile profile, Slot slot, bool from_root, ftp::Limits limits,
                                       std::filesystem::path pin_file, EventSender events) {
    Report report(slot, events);
    // First, and whatever it finds the server is tried too: a new station
    // usually has both to set right.
    const LocalFolderCheck local = check_local_folder(utf8_path(profile.DossierLocal));
    // Invalid UTF-8 is replaced in the label only; the check above used the folder as the profile
    // has it.
    const std::string local_label = profile.DossierLocal.empty()
                                        ? std::string("Dossier local")
                                        : "Dossier local « " + utf8::replace_invalid(profile.DossierLocal) + " »";
    // None of these steps is last, even on failure, since the server is still to be tried.
    switch (local.kind) {
        case LocalFolderCheck::Kind::Ready: report.send(local_label, true, local.detail, false); break;
        case LocalFolderCheck::Kind::Missing:
            report.send(local_label, false,
                        local.detail + (profile.DossierLocal.empty()
                                            ? " : choisissez le dossier où votre décodeur enregistre les images"
                                            : " : créez-le avec « Créer ce dossier » sous le champ Local"),
                        false);
            break;
        case LocalFolderCheck::Kind::Unusable: report.send(local_label, false, local.detail, false); break;
    }
    const bool secure = config_flag(profile.FtpSecure);
    auto server = ftp::parse_server_address(profile.FtpAdress);
    if (!server) {
        report.send(ftp::host_label(profile.FtpAdress), false, server.error(), true);
        co_return;
    }
    // The shown address and the TLS name are copied out here because `dialled` is moved into
    // connect() below. The address also serves later to look up the pins.
    ftp::ServerAddress dialled = std::move(server).value();
    const std::string address = dialled.shown;
    ftp::TlsPeer peer = dialled.tls_name;

    ConnectionSteps steps;
    auto connected = co_await steps.connect(limits, std::move(dialled));
    if (!report.step("Connexion à " + utf8::replace_invalid(address), connected)) co_return;
    if (secure) {
        // When the pins cannot be read, `peer` keeps the name taken from the address and no pin
        // from the file, and the handshake is tried all the same.
        auto expected = expected_peer(pin_file, address, peer.name);
        if (expected) peer = std::move(expected).value();
        auto protected_ = co_await steps.start_tls(peer);
        // Called before the outcome is examined, so a failed handshake is passed on as well as a
        // successful one.
        report_certificate(events, slot, address, peer, protected_);
        std::string label = peer.pinned_key.empty() ? "Passage en TLS" : "Passage en TLS (certificat approuvé)";
        if (!expected) {
            // Said in the step, since the trial then ran without the pins.
            const std::string problem = "certificats approuvés illisibles : " + expected.error();
            if (!protected_) {
                report.send(std::move(label), false, with_remedy(protected_.failure()) + " ; " + problem, true);
                co_return;
            }
            // The handshake worked, so the step succeeds and the trial goes on to the login, with
            // the pin problem as its detail.
            report.send(std::move(label), true, problem, false);
        } else if (!report.step(std::move(label), protected_)) {
            co_return;
        }
    }
    std::string user = profile.FtpUser;
    const std::string login_label = "Identification en tant que « " + utf8::replace_invalid(user) + " »";
    // Looked at only now, so that the connection and TLS steps have already been reported when the
    // password has to be typed again.
    if (profile.password_unreadable()) {
        report.send(login_label, false,
                    "mot de passe enregistré illisible : retapez-le", true);
        // No login was tried, but the session is open: finish() gives the object that has quit(),
        // which ends it properly.
        FtpConnection unused = steps.finish(secure);
        (void)co_await unused.quit();
        co_return;
    }
    std::string password = profile.FtpPassw;
    auto logged_in = co_await steps.login(user, password);
    if (!report.step(login_label, logged_in)) co_return;
    FtpConnection connection = steps.finish(secure);

    if (!profile.FtpDossier.empty()) {
        // With from_root, "images" is entered as "/" and then "images", while "/images" is entered
        // directly. The result of the move to "/" is ignored: if it fails, the profile's folder is
        // tried from wherever the session stands, and that result is the one reported.
        if (from_root && !profile.FtpDossier.starts_with('/')) {
            std::string root = "/";
            (void)co_await connection.change_folder(root);
        }
        std::string dossier = profile.FtpDossier;
        auto entered = co_await connection.change_folder(dossier);
        const std::string label = "Dossier distant « " + utf8::replace_invalid(dossier) + " »";
        if (entered) {
            report.send(label, true, {}, false);
        } else if (entered.failure().cause == ftp::Cause::Refused) {
            // Most likely missing, which the stream mends: listing the login
            // folder instead would prove nothing about this one.
            report.warn(label, entered.error() + " ; le flux essaiera de le créer à sa connexion", false);
            // The listing is not tried, but its step is still sent, as the last one, so the trial
            // does not end without a word on the data connection.
            report.warn("Connexion de données (liste du dossier)", "non essayée : le dossier distant n'existe pas encore",
                        true);
            (void)co_await connection.quit();
            co_return;
        } else {
            // Any cause other than a refusal is not last: the listing below is still tried, and
            // its step closes the trial.
            report.send(label, false, with_remedy(entered.failure()), false);
        }
    }
    // The listing proves what a picture needs besides the login: the
    // passive data connection, under TLS where the profile asks for it.
    std::string here;
    auto listed = co_await connection.list(here);
    if (listed) {
        // Last on both branches, and sent before quit(), whose result changes nothing in the
        // report.
        report.send("Connexion de données (liste du dossier)", true, files_count(listed.value().size()), true);
    } else {
        report.send("Connexion de données (liste du dossier)", false, with_remedy(listed.failure()), true);
    }
    (void)co_await connection.quit();
}

}  // namespace vistamat
