#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "app/instance_channel.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

// An AF_UNIX address holds 108 bytes, and a station folder may be deeper
// than that. Every bind and connect therefore goes through
// /proc/self/fd/N, N a descriptor of the folder or of the socket itself:
// the address stays short, and the folder is the one opened, not whatever
// its path leads to by then.
//
// The socket is bound in a private folder (mode 700, made for the purpose
// inside the station folder), given mode 600 there, and only then renamed
// to its name in the station folder: no other account can ever reach it
// through a looser mode, and nothing else in the process has to change its
// umask. The rename also replaces, without following it, whatever was at
// that name: a socket left by a crash, or a link someone planted.

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SOCKET_NAME = "vistamat.sock";
// Peers waiting for their request to arrive; the oldest goes when more come.
constexpr std::size_t MAX_WAITING_PEERS = 8;
constexpr std::size_t REQUEST_LIMIT = 64;

struct UnixAddress {
    sockaddr_un address{};
    socklen_t size = 0;
};

// "/proc/self/fd/N" or "/proc/self/fd/N/name": far below the limit.
UnixAddress through_descriptor(int fd, std::string_view name) {
    std::string text = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty()) {
        text += '/';
        text += name;
    }
    UnixAddress unix_address;
    unix_address.address.sun_family = AF_UNIX;
    std::memcpy(unix_address.address.sun_path, text.data(), text.size());
    unix_address.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return unix_address;
}

int fd_of(const UniqueFile& file) { return static_cast<int>(file.get()); }

bool peer_is_own_account(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

std::string random_suffix() {
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A folder of this account's alone, made inside the station folder for the
// time it takes to bind, then removed with what is left in it.
class PrivateFolder {
public:
    static Result<PrivateFolder> make(const Folder& station) {
        const int parent = static_cast<int>(station.handle());
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = std::string(SOCKET_NAME) + "-" + random_suffix();
            if (::mkdirat(parent, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return Error{os_error_text(station.shown(name), errno)};
            }
            PrivateFolder folder(parent, std::move(name));
            folder.fd_.reset(::openat(parent, folder.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.fd_.valid()) return Error{os_error_text(station.shown(folder.name_), errno)};
            // Someone who may write the station folder could have put a
            // folder of theirs in its place meanwhile.
            struct stat info {};
            if (::fstat(fd_of(folder.fd_), &info) != 0) return Error{os_error_text(station.shown(folder.name_), errno)};
            if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
                return Error{station.shown(folder.name_) + " remplacé pendant sa création : refusé"};
            }
            return folder;
        }
        return Error{"aucun nom libre pour un dossier provisoire dans « " + path_text(station.path()) + " »"};
    }

    PrivateFolder(PrivateFolder&& other) noexcept
        : parent_(other.parent_), name_(std::exchange(other.name_, {})), fd_(std::move(other.fd_)) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder() {
        if (name_.empty()) return;
        if (fd_.valid()) ::unlinkat(fd_of(fd_), SOCKET_NAME, 0);
        ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    }

    int fd() const { return fd_of(fd_); }

private:
    PrivateFolder(int parent, std::string name) : parent_(parent), name_(std::move(name)) {}
    int parent_;
    std::string name_;
    UniqueFile fd_;
};

struct WaitingPeer {
    UniqueFile fd;
    Clock::time_point deadline;
    std::string received;
};

}  // namespace

struct InstanceListener::State {
    Folder station;
    UniqueFile socket;
    // Which file the socket is, so that only that one is removed at the end.
    dev_t device = 0;
    ino_t inode = 0;
    UniqueFile wake_read;
    UniqueFile wake_write;
    std::function<void()> on_raise;
    std::thread thread;

    State(Folder folder, std::function<void()> raise) : station(std::move(folder)), on_raise(std::move(raise)) {}

    ~State() {
        if (thread.joinable()) {
            const char byte = 0;
            while (::write(fd_of(wake_write), &byte, 1) < 0 && errno == EINTR) {
            }
            thread.join();
        }
        struct stat info {};
        const int folder = static_cast<int>(station.handle());
        if (::fstatat(folder, SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device &&
            info.st_ino == inode) {
            ::unlinkat(folder, SOCKET_NAME, 0);
        }
    }

    void serve() {
        std::deque<WaitingPeer> peers;
        std::vector<pollfd> polled;
        for (;;) {
            polled.assign({pollfd{fd_of(wake_read), POLLIN, 0}, pollfd{fd_of(socket), POLLIN, 0}});
            auto earliest = Clock::time_point::max();
            for (const auto& peer : peers) {
                polled.push_back(pollfd{fd_of(peer.fd), POLLIN, 0});
                earliest = std::min(earliest, peer.deadline);
            }
            int timeout = -1;
            if (earliest != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
            if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
            if (polled[0].revents != 0) return;
            for (std::size_t i = peers.size(); i-- > 0;) {
                if (polled[i + 2].revents != 0 && !hear(peers[i])) peers.erase(peers.begin() + static_cast<long>(i));
            }
            const auto now = Clock::now();
            std::erase_if(peers, [now](const WaitingPeer& peer) { return peer.deadline <= now; });
            if (polled[1].revents != 0) accept_peers(peers);
        }
    }

    void accept_peers(std::deque<WaitingPeer>& peers) {
        for (;;) {
            UniqueFile peer(::accept4(fd_of(socket), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer.valid()) return;
            if (!peer_is_own_account(fd_of(peer))) continue;
            if (peers.size() == MAX_WAITING_PEERS) peers.pop_front();
            peers.push_back(WaitingPeer{std::move(peer), Clock::now() + REQUEST_PATIENCE, {}});
        }
    }

    // Reads what `peer` sent; false once it is done with, answered or not.
    bool hear(WaitingPeer& peer) {
        char buffer[REQUEST_LIMIT];
        const ssize_t n = ::recv(fd_of(peer.fd), buffer, sizeof buffer, 0);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return false;
        peer.received.append(buffer, static_cast<std::size_t>(n));
        if (peer.received.find('\n') == std::string::npos) return peer.received.size() < REQUEST_LIMIT;
        if (peer.received == RAISE_REQUEST) {
            on_raise();
            // A few bytes into an empty socket: they fit at once or the peer
            // is gone.
            (void)::send(fd_of(peer.fd), RAISE_ANSWER.data(), RAISE_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return false;
    }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;
InstanceListener::~InstanceListener() = default;

Result<InstanceListener> InstanceListener::listen(const Station& station, std::function<void()> on_raise) {
    auto folder = Folder::open(station.folder());
    if (!folder) return Error{"écoute impossible pour les démarrages suivants : " + folder.error()};
    auto state = std::make_unique<State>(std::move(folder).value(), std::move(on_raise));
    const std::string shown = state->station.shown(SOCKET_NAME);
    const auto failed = [&shown](int code) { return Error{os_error_text("écoute impossible sur " + shown, code)}; };

    auto made = PrivateFolder::make(state->station);
    if (!made) return Error{"écoute impossible sur " + shown + " : " + made.error()};
    const PrivateFolder& private_folder = made.value();

    state->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state->socket.valid()) return failed(errno);
    const UnixAddress address = through_descriptor(private_folder.fd(), SOCKET_NAME);
    if (::bind(fd_of(state->socket), reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0 ||
        ::listen(fd_of(state->socket), 16) != 0) {
        return failed(errno);
    }
    // In the private folder nobody else can put a link at the name.
    struct stat info {};
    if (::fchmodat(private_folder.fd(), SOCKET_NAME, 0600, 0) != 0 ||
        ::fstatat(private_folder.fd(), SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return failed(errno);
    }
    state->device = info.st_dev;
    state->inode = info.st_ino;

    int pipe_ends[2] = {-1, -1};
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return failed(errno);
    state->wake_read.reset(pipe_ends[0]);
    state->wake_write.reset(pipe_ends[1]);

    if (::renameat(private_folder.fd(), SOCKET_NAME, static_cast<int>(state->station.handle()), SOCKET_NAME) != 0) {
        return failed(errno);
    }
    State& running = *state;
    state->thread = std::thread([&running] { running.serve(); });
    return InstanceListener(std::move(state));
}

Result<void> ask_running_instance_to_raise(const Station& station, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    auto folder = Folder::open(station.folder());
    if (!folder) return Error{"aucun programme à prévenir : " + folder.error()};
    const std::string shown = folder.value().shown(SOCKET_NAME);
    const std::string nobody_listens = "aucun programme n'écoute sur " + shown;

    // The socket itself, never what a link there leads to: connecting
    // through its descriptor reaches exactly the file examined here.
    const UniqueFile at(
        ::openat(static_cast<int>(folder.value().handle()), SOCKET_NAME, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!at.valid()) {
        if (errno == ENOENT) return Error{nobody_listens + " (absent)"};
        return Error{os_error_text(shown, errno)};
    }
    struct stat info {};
    if (::fstat(fd_of(at), &info) != 0) return Error{os_error_text(shown, errno)};
    if (S_ISLNK(info.st_mode)) return Error{shown + " " + std::string(refusal_reason(EntryKind::Link)) + " : refusé"};
    if (!S_ISSOCK(info.st_mode)) return Error{shown + " n'est pas un socket : refusé"};
    if (info.st_uid != ::geteuid()) return Error{shown + " appartient à un autre compte : refusé"};

    const UniqueFile socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return Error{os_error_text(shown, errno)};
    const int fd = fd_of(socket);
    const Error no_answer{"le programme qui écoute sur " + shown + " n'a pas répondu à temps"};
    // Each wait is bounded by what is left of the patience.
    const auto bound_waits = [&]() {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const timeval limit{static_cast<time_t>(left.count() / 1'000'000),
                            static_cast<suseconds_t>(left.count() % 1'000'000)};
        return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
               ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    };
    const auto is_timeout = [](int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; };

    const UnixAddress address = through_descriptor(fd_of(at), {});
    for (;;) {
        if (!bound_waits()) return no_answer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0) break;
        const int code = errno;
        if (code == EINTR) continue;
        if (code == ECONNREFUSED) return Error{nobody_listens + " (reste d'un programme arrêté)"};
        if (is_timeout(code)) return no_answer;
        return Error{os_error_text(nobody_listens, code)};
    }
    if (!peer_is_own_account(fd)) return Error{shown + " : programme d'un autre compte, refusé"};

    std::string_view request = RAISE_REQUEST;
    while (!request.empty()) {
        if (!bound_waits()) return no_answer;
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (is_timeout(errno)) return no_answer;
            return Error{os_error_text(nobody_listens, errno)};
        }
        request.remove_prefix(static_cast<std::size_t>(n));
    }

    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < REQUEST_LIMIT) {
        if (!bound_waits()) return no_answer;
        char buffer[REQUEST_LIMIT];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (is_timeout(errno)) return no_answer;
            return Error{os_error_text("le programme qui écoute sur " + shown, errno)};
        }
        if (n == 0) return Error{"le programme qui écoute sur " + shown + " a raccroché sans répondre"};
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer != RAISE_ANSWER) return Error{"réponse inattendue du programme qui écoute sur " + shown};
    return {};
}

Result<std::string> instance_address(const Station& station) { return path_text(station.folder() / SOCKET_NAME); }

}  // namespace vistamat
