// What only POSIX shows of the instance channel: the socket's mode and
// owner, links and leftovers at its name, a peer of another account.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "app/instance_channel.hpp"
#include "app/instance_stations.hpp"
#include "app/raw_instance_client.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace vistamat {
namespace {

using test::counting_listener;
using test::station_in;

// lstat describes the entry itself, so a link is never mistaken for the socket it leads to. On
// failure the test is marked failed and a zeroed entry is returned.
struct stat entry_at(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Counts hidden entries too, so a temporary name starting with a dot would not go unnoticed.
long entries_in(const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// A socket file nobody listens on any more, as a killed program leaves it.
void leave_dead_socket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero of the cleared address is left to end the path.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    // bind() creates the file, listen() is never called, and closing the descriptor does not
    // remove the name: connecting to it is then refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
}

// Reset at the end of the scope, whatever the test asserted.
class Umask {
public:
    // umask() sets the new mask and returns the old one in the same call. The mask belongs to the
    // whole process, hence the restoring at the end of the scope.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST(InstanceChannelPosix, TheSocketIsTheAccountsAloneEvenUnderAnOpenUmask) {
    test::TempDir dir;
    const Station station = station_in(dir / "station");
    std::atomic<int> raised = 0;
    // A mask of 0 takes no permission away, so the 0600 found below must be the channel's own
    // doing. It has to be set before the listener creates its socket.
    const Umask open_umask(0);
    const InstanceListener listener = counting_listener(station, raised);

    const struct stat socket = entry_at(station.folder() / "vistamat.sock");
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    // 07777 drops the file type and keeps the permissions with the set-id and sticky bits, so none
    // of those may be set either.
    EXPECT_EQ(socket.st_mode & 07777, 0600U);
    EXPECT_EQ(socket.st_uid, ::geteuid());
    // Nothing of the private step is left beside it.
    EXPECT_EQ(entries_in(station.folder()), 1);
}

TEST(InstanceChannelPosix, WhateverIsLeftAtTheSocketsNameIsReplacedNotFollowed) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& name, const std::filesystem::path& elsewhere)> leave;
    };
    const Case cases[] = {
        {"the socket of a program that crashed",
         [](const std::filesystem::path& name, const std::filesystem::path&) { leave_dead_socket(name); }},
        {"a link to a file elsewhere",
         [](const std::filesystem::path& name, const std::filesystem::path& elsewhere) {
             std::filesystem::create_symlink(elsewhere / "precious", name);
         }},
        {"a link to a folder elsewhere",
         [](const std::filesystem::path& name, const std::filesystem::path& elsewhere) {
             // Anything that followed this link would create its file inside `elsewhere`, which
             // the count of entries there gives away.
             std::filesystem::create_directory_symlink(elsewhere, name);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Station station = station_in(dir / "station");
        const auto elsewhere = dir / "elsewhere";
        std::filesystem::create_directory(elsewhere);
        test::write_file(elsewhere / "precious", "kept");
        const auto name = station.folder() / "vistamat.sock";
        c.leave(name, elsewhere);
        // None of the leftovers may pass for a running program, or a start would hand over to
        // nobody.
        EXPECT_FALSE(ask_running_instance_to_raise(station));

        std::atomic<int> raised = 0;
        {
            // The inner scope ends the listener before the checks below, which need its name gone
            // from the folder.
            const InstanceListener listener = counting_listener(station, raised);
            EXPECT_TRUE(S_ISSOCK(entry_at(name).st_mode));
            const auto asked = ask_running_instance_to_raise(station);
            EXPECT_TRUE(asked) << asked.error();
        }
        EXPECT_EQ(raised, 1);
        // symlink_status() does not follow links, so one whose target is missing would still count
        // as left behind.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name)));
        EXPECT_EQ(test::read_file(elsewhere / "precious"), "kept");
        EXPECT_EQ(entries_in(elsewhere), 1);
    }
}

TEST(InstanceChannelPosix, AStartDoesNotFollowALinkToAnotherStationsSocket) {
    test::TempDir dir;
    const Station asked = station_in(dir / "asked");
    const Station other = station_in(dir / "other");
    std::atomic<int> raised = 0;
    // The other station's listener is really running, so following the link would get an answer
    // and raise the wrong window; a dead target would prove nothing.
    const InstanceListener listener = counting_listener(other, raised);
    std::filesystem::create_symlink(other.folder() / "vistamat.sock", asked.folder() / "vistamat.sock");

    const auto answer = ask_running_instance_to_raise(asked);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("lien symbolique"), std::string::npos) << answer.error();
    EXPECT_EQ(raised, 0);
}

// The socket's mode already keeps other accounts out; the listener does not
// count on it, and a peer of another account who reaches the socket anyway
// is hung up on unanswered.
TEST(InstanceChannelPosix, APeerOfAnotherAccountIsNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be a peer of another account";
    test::TempDir dir;
    const Station station = station_in(dir / "station");
    // The way to the socket is opened on purpose: 0755 on the outer folder, 0711 on the station's
    // and 0666 on the socket. With the file permissions out of the way, only the listener's own
    // check of its peer can refuse.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                                 ~std::filesystem::perms::group_write);
    std::filesystem::permissions(station.folder(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_exec);
    std::atomic<int> raised = 0;
    const InstanceListener listener = counting_listener(station, raised);
    const std::string address = test::address_of(station);
    ASSERT_EQ(::chmod(address.c_str(), 0666), 0);

    // The text tells the outcomes apart: "not connected" would mean that the permissions stopped
    // the peer and the check was never reached, while "answered: " with nothing after it means
    // connected, then hung up on.
    const auto ask_raw = [&address]() -> std::string {
        test::RawInstanceClient peer(address);
        if (!peer.connected()) return "not connected";
        peer.send(RAISE_REQUEST);
        return "answered: " + peer.receive_until_closed();
    };
    EXPECT_EQ(test::run_unprivileged(ask_raw), "answered: ");
    EXPECT_EQ(raised, 0);
    // The same request from the listener's own account is answered.
    EXPECT_EQ(ask_raw(), "answered: " + std::string(RAISE_ANSWER));
    EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace vistamat
