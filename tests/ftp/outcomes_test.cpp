// What a server says reaches the log as one clean, bounded line.

#include <gtest/gtest.h>

#include "ftp/outcomes.hpp"

namespace vistamat::ftp {
namespace {

TEST(Clean, KeepsOneReadableLineOfBoundedLength) {
    // In UTF-8 each é takes two bytes, so this is 200 characters in 400 bytes: a bound counted in
    // bytes would cut it too early.
    const std::string two_hundred_e_acute = [] {
        std::string text;
        for (int i = 0; i < 200; ++i) text += "é";
        return text;
    }();
    // A control character becomes one space, whether it is LF, tab, bell, escape or the two-byte
    // C1 code, and spaces are not merged. A byte that is not valid UTF-8 becomes U+FFFD. At 201
    // characters the text keeps its first 200 and gains an ellipsis.
    const std::pair<std::string, std::string> cases[] = {
        {"530 Login incorrect.", "530 Login incorrect."},
        {"530-Non.\n530 Vraiment non.", "530-Non. 530 Vraiment non."},
        {"550 tab\there, bell\a, escape\x1b[31m", "550 tab here, bell , escape [31m"},
        {"550 \xC2\x85next line \x7F", "550  next line  "},  // C1 controls and DEL too
        {"550 caf\xE9 latin-1", "550 caf\xEF\xBF\xBD latin-1"},
        {two_hundred_e_acute, two_hundred_e_acute},  // 200 characters, not bytes
        {two_hundred_e_acute + "x", two_hundred_e_acute + "…"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(outcomes::clean(text), expected) << testing::PrintToString(text);
    }
}

TEST(Refused, NamesTheCauseAndQuotesTheServer) {
    // USER and PASS share one message, since either may be where a login fails. PASV has words of
    // its own but the general cause, and a verb without its own wording, such as CWD, is named in
    // the message.
    const struct {
        std::string_view verb;
        Cause cause;
        const char* message;
    } cases[] = {
        {outcomes::USER, Cause::LoginRefused, "identifiant ou mot de passe refusé (530 Non.)"},
        {outcomes::PASS, Cause::LoginRefused, "identifiant ou mot de passe refusé (530 Non.)"},
        {outcomes::AUTH, Cause::TlsRefused, "le serveur refuse TLS (530 Non.)"},
        {outcomes::STOR, Cause::UploadRefused, "envoi refusé (530 Non.)"},
        {outcomes::PASV, Cause::Refused, "mode passif refusé (530 Non.)"},
        {outcomes::GREETING, Cause::Unexpected, "accueil inattendu du serveur (530 Non.)"},
        {"CWD", Cause::Refused, "commande CWD refusée (530 Non.)"},
    };
    for (const auto& c : cases) {
        // The same 530 reply goes in for each row, so only the verb can account for a different
        // cause or message.
        const Failure failure = outcomes::refused(c.verb, Reply{530, "530 Non."});
        EXPECT_EQ(failure.cause, c.cause) << c.verb;
        EXPECT_EQ(failure.message, c.message) << c.verb;
    }
}

// A server that echoes the login it refuses must not put the password in
// the log, nor may hiding it garble the words around it.
TEST(WithoutSecret, HidesThePasswordOnlyWhereItStandsAsAWord) {
    // Secrets under four characters are left alone, counted as characters: "éèà" is six bytes but
    // still too short. Longer ones are replaced only between word boundaries, where quotes,
    // slashes, punctuation and the ends of the text count as boundaries, but digits and accented
    // letters do not. So "pass" stays in "passé" and "pass1".
    const struct {
        const char* what;
        std::string secret;
        std::string message;
        std::string shown;
    } cases[] = {
        {"a short password is not looked for", "p", "identifiant ou mot de passe refusé (530 p refusé)",
         "identifiant ou mot de passe refusé (530 p refusé)"},
        {"three characters are still short", "éèà", "refusé (530 éèà)", "refusé (530 éèà)"},
        {"a word of its own", "s3cret", "refusé (530 Login s3cret incorrect.)", "refusé (530 Login *** incorrect.)"},
        {"in quotes", "hunter2", "refusé (530 Mot de passe « hunter2 » incorrect)",
         "refusé (530 Mot de passe « *** » incorrect)"},
        {"between ASCII quotes and punctuation", "hunter2", "refusé (530 'hunter2': bad; \"hunter2\".)",
         "refusé (530 '***': bad; \"***\".)"},
        {"at both ends of the text", "hunter2", "hunter2 refusé hunter2", "*** refusé ***"},
        {"inside a word", "asse", "mot de passe refusé (530 Bad password)", "mot de passe refusé (530 Bad password)"},
        {"next to a letter with an accent", "pass", "refusé (530 passé, pass)", "refusé (530 passé, ***)"},
        {"next to a digit", "pass", "refusé (530 pass1 2pass pass)", "refusé (530 pass1 2pass ***)"},
        {"several times, some inside words", "root", "refusé (530 root rootkit root/root)",
         "refusé (530 *** rootkit ***/***)"},
        {"no password", "", "refusé (530 Non.)", "refusé (530 Non.)"},
    };
    for (const auto& c : cases) {
        // The whole message is searched, including the client's own words: with the secret "asse",
        // the "passe" in "mot de passe" must survive.
        const Failure hidden = outcomes::without_secret(outcomes::failure(Cause::LoginRefused, c.message), c.secret);
        EXPECT_EQ(hidden.message, c.shown) << c.what;
        // Hiding the secret rewrites the message only; the cause has to come through unchanged.
        EXPECT_EQ(hidden.cause, Cause::LoginRefused) << c.what;
    }
}

}  // namespace
}  // namespace vistamat::ftp
