/*
 * Lets a second start of the same station wake the first one over a local named pipe whose name
 * both sides compute alike with pipe_name. On the listening side, listen makes the pipe instances
 * and starts one thread, where serve waits on their events and moves each instance from connecting
 * to reading to answered, then back to connecting. The asking side connects, sends its line and
 * reads the answer, with one deadline shared by its waits on the pipe. An operation under way must
 * end or be cancelled before its OVERLAPPED and buffer are used again, and reset_overlapped must
 * come before the next one. Once serve runs, the pipes belong to its thread, and other threads
 * touch only the stop event.
 */
#include <windows.h>

#include <openssl/evp.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "app/instance_channel.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/wide.hpp"
#include "util/windows_file.hpp"

namespace vistamat {

// A local named pipe, one name per station and per user's session: the
// name is a hash of the account's SID, the session and the station folder
// as the system resolves it, in capitals (the same folder by another path,
// or in other letters, gives the same name; another account, session or
// station, another one). Only the account may open it (its security
// descriptor), never from another machine, and the listener makes it
// first, so that nobody can hold the name before it. Every wait is an
// overlapped one beside an event that ends it, so a peer that says nothing
// holds nobody up and the listener stops at once.

namespace {

using Clock = std::chrono::steady_clock;

// Pipe instances listening at once: as many peers can be heard together.
constexpr std::size_t PIPE_INSTANCES = 4;
// Also the size of the read buffers, so one read can take in a whole request or answer.
constexpr std::size_t REQUEST_LIMIT = 64;
// Far more than the 6 bytes of a request or the 7 of an answer.
constexpr DWORD PIPE_BUFFER = 512;

int last_error() { return static_cast<int>(::GetLastError()); }

HANDLE handle_of(const UniqueFile& file) { return windows::handle_of(file.get()); }

std::string shown_folder(const Station& station) { return "« " + path_text(station.folder()) + " »"; }

// The process's TOKEN_USER: the account's SID.
Result<std::vector<BYTE>> token_user() {
    // The token handle goes into a UniqueFile as soon as it is open, so each later return closes
    // it.
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return Error{os_error_text(last_error())};
    const UniqueFile held(windows::native_of(token));
    // The first call has no buffer and is expected to fail: it only fills in the size. That size
    // covers the SID too, which lies in the same block behind the TOKEN_USER.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return Error{os_error_text(last_error())};
    }
    return user;
}

// The SID points into `user` itself, so it lasts only as long as that vector is neither resized
// nor destroyed. Moving the vector keeps the pointer good; copying it gives a block whose pointer
// still leads to the first.
PSID sid_of(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

std::string hex_sha256(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    // 128 bits tell the stations apart well enough.
    for (unsigned i = 0; i < std::min(size, 16U); ++i) {
        // High half first: byte 0x3c gives "3" then "c", so 16 bytes make 32 digits.
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Both sides call this and must get the same name, so a change to the key's parts, their order or
// the folding cuts off a second start from a program already running with the former name. The
// folder has to exist, since its path is resolved from an open handle.
Result<std::wstring> pipe_name(const Station& station) {
    const auto failed = [&station](const std::string& why) {
        return Error{"nom du canal de " + shown_folder(station) + " introuvable : " + why};
    };
    auto folder = Folder::open(station.folder());
    if (!folder) return failed(folder.error());
    const HANDLE handle = windows::handle_of(folder.value().handle());
    // The call returns the length without the final null when the path fits, and the size needed
    // with the null when it does not. A path of 300 characters first returns 301 against a room of
    // 260; the buffer grows to 301, the next call returns 300, and the text is cut to that.
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                       FILE_NAME_NORMALIZED);
        if (size == 0) return failed(os_error_text(last_error()));
        if (size < resolved.size()) {
            resolved.resize(size);
            break;
        }
        resolved.resize(size);
    }
    // Upper-casing keeps the number of UTF-16 units, so a buffer of the same length is enough. The
    // invariant locale keeps the result from depending on the user's language settings.
    std::wstring folded(resolved.size(), L'\0');
    if (!resolved.empty() &&
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, resolved.data(), static_cast<int>(resolved.size()),
                        folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0) == 0) {
        return failed(os_error_text(last_error()));
    }
    auto user = token_user();
    if (!user) return failed(user.error());
    wchar_t* sid_text = nullptr;
    if (!::ConvertSidToStringSidW(sid_of(user.value()), &sid_text)) return failed(os_error_text(last_error()));
    const std::string sid = windows::narrow(sid_text);
    ::LocalFree(sid_text);
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return failed(os_error_text(last_error()));
    // Neither the SID nor the session number can hold a line break, so the three parts cannot run
    // into each other and give two different keys the same text.
    const std::string key = sid + "\n" + std::to_string(session) + "\n" + windows::narrow(folded);
    return L"\\\\.\\pipe\\vistamat-" + windows::wide(hex_sha256(key));
}

// A security descriptor whose only entry gives the current account full
// access: nobody else may open the pipe.
class UserOnlyAccess {
public:
    // Returned through a pointer because the object refers to itself: attributes_ points to
    // descriptor_, and descriptor_ to the bytes of acl_. Moving or copying the object would leave
    // those pointers on the old one.
    static Result<std::unique_ptr<UserOnlyAccess>> make() {
        auto user = token_user();
        if (!user) return Error{user.error()};
        auto access = std::unique_ptr<UserOnlyAccess>(new UserOnlyAccess(std::move(user).value()));
        const PSID sid = sid_of(access->user_);
        // ACCESS_ALLOWED_ACE already counts the first DWORD of the SID, which is taken off so as
        // not to count it twice. With a 28-byte SID: 8 + 12 - 4 + 28 = 44 bytes.
        access->acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid));
        const auto acl = reinterpret_cast<PACL>(access->acl_.data());
        // The order matters: the list must be initialized before an entry is added, and the
        // descriptor before the list is attached. The descriptor keeps only a pointer to the list,
        // so acl_ must not be resized afterwards.
        if (!::InitializeAcl(acl, static_cast<DWORD>(access->acl_.size()), ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !::InitializeSecurityDescriptor(&access->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&access->descriptor_, TRUE, acl, FALSE)) {
            return Error{os_error_text(last_error())};
        }
        access->attributes_.nLength = sizeof access->attributes_;
        access->attributes_.lpSecurityDescriptor = &access->descriptor_;
        access->attributes_.bInheritHandle = FALSE;
        return access;
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    explicit UserOnlyAccess(std::vector<BYTE> user) : user_(std::move(user)) {}
    std::vector<BYTE> user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Manual reset, not set at first: once an operation ends the event stays set until ResetEvent, so
// a wait does not use up the signal and a pipe not handled in one round of serve is still seen in
// the next.
UniqueFile new_event() { return UniqueFile(windows::native_of(::CreateEventW(nullptr, TRUE, FALSE, nullptr))); }

// Failed means the operation itself ended in error, with the reason in GetLastError; Stopped needs
// a stop event to have been passed to finish.
enum class Wait { Done, Failed, TimedOut, Stopped };

// Waits for the overlapped operation on `file` to end, at most until
// `deadline` or until `stop` is set; what did not end is cancelled and
// waited for, so that `overlapped` may be reused or dropped.
Wait finish(HANDLE file, OVERLAPPED& overlapped, DWORD& transferred, Clock::time_point deadline,
            HANDLE stop = nullptr) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on 0. A deadline already past
    // gives 0, which still picks up an operation that has ended, and the upper bound keeps a long
    // wait from becoming INFINITE.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const DWORD timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    // The operation comes first: when both events are set the lowest index is reported, so a
    // finished operation counts as done rather than stopped.
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woken = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout);
    if (woken == WAIT_OBJECT_0) {
        return ::GetOverlappedResult(file, &overlapped, &transferred, FALSE) ? Wait::Done : Wait::Failed;
    }
    ::CancelIoEx(file, &overlapped);
    ::GetOverlappedResult(file, &overlapped, &transferred, TRUE);
    return woken == WAIT_OBJECT_0 + 1 ? Wait::Stopped : Wait::TimedOut;
}

// Starts an overlapped ReadFile or WriteFile; false when it failed at once.
bool started(BOOL done) { return done || ::GetLastError() == ERROR_IO_PENDING; }

// One instance of the pipe and the peer it serves.
struct PipeInstance {
    // Broken has nothing under way and is left out of serve's waits. Answered is also a read, but
    // one made only to notice that the peer hangs up.
    enum class Stage { Broken, Connecting, Reading, Answered };

    UniqueFile pipe;
    UniqueFile event = new_event();
    // The system writes to this and to `buffer` while an operation is under way, so a PipeInstance
    // must stay at its address until the operation has ended.
    OVERLAPPED overlapped{};
    Stage stage = Stage::Broken;
    // The maximum stands for no deadline: an instance may wait for a peer to connect as long as
    // the listener lives.
    Clock::time_point deadline = Clock::time_point::max();
    std::string received;
    char buffer[REQUEST_LIMIT] = {};

    bool waits_on_peer() const { return stage == Stage::Reading || stage == Stage::Answered; }

    void reset_overlapped() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = handle_of(event);
        ::ResetEvent(handle_of(event));
    }

    // Waits for the next peer.
    void connect() {
        received.clear();
        deadline = Clock::time_point::max();
        // An overlapped connect normally reports ERROR_IO_PENDING. ERROR_PIPE_CONNECTED means a
        // peer arrived before the call; no event will tell of it, so reading starts at once.
        // ERROR_NO_DATA needs a disconnect before the instance can be used again, hence the second
        // attempt.
        for (int attempt = 0; attempt < 2; ++attempt) {
            reset_overlapped();
            if (::ConnectNamedPipe(handle_of(pipe), &overlapped) || ::GetLastError() == ERROR_IO_PENDING) {
                stage = Stage::Connecting;
                return;
            }
            if (::GetLastError() == ERROR_PIPE_CONNECTED) {
                connected();
                return;
            }
            // A peer that came and went before we looked.
            if (::GetLastError() != ERROR_NO_DATA) break;
            ::DisconnectNamedPipe(handle_of(pipe));
        }
        stage = Stage::Broken;
    }

    void connected() {
        // Set once for each peer and not moved by later reads, so sending a byte at a time does
        // not win a peer more time.
        deadline = Clock::now() + REQUEST_PATIENCE;
        read(Stage::Reading);
    }

    void read(Stage next) {
        reset_overlapped();
        // At least 1, so a read of zero bytes is not asked for. With 10 bytes received it is 54,
        // which keeps the total within 64.
        const std::size_t room = sizeof buffer - std::min(received.size(), sizeof buffer - 1);
        // A read that completes at once sets the event too, so both cases go on through serve and
        // ended.
        if (!started(::ReadFile(handle_of(pipe), buffer, static_cast<DWORD>(room), nullptr, &overlapped))) {
            again();
            return;
        }
        stage = next;
    }

    // Hangs up on the peer, if any, and waits for the next.
    void again() {
        // Cancelling only asks for the end; the waiting GetOverlappedResult makes sure the system
        // has let go of the buffer and the OVERLAPPED before connect uses them again.
        DWORD ignored = 0;
        ::CancelIoEx(handle_of(pipe), &overlapped);
        ::GetOverlappedResult(handle_of(pipe), &overlapped, &ignored, TRUE);
        ::DisconnectNamedPipe(handle_of(pipe));
        connect();
    }

    // The operation under way ended.
    void ended(const std::function<void()>& on_raise) {
        DWORD transferred = 0;
        const bool done = ::GetOverlappedResult(handle_of(pipe), &overlapped, &transferred, FALSE) != 0;
        // After an answer, the end of the read closes the exchange whatever it brought, even
        // further bytes.
        if (!done || stage == Stage::Answered) {
            again();
            return;
        }
        if (stage == Stage::Connecting) {
            connected();
            return;
        }
        received.append(buffer, transferred);
        // A request may come in pieces: "rai" then "se\n" adds up to the request. Without a line
        // break within 64 bytes the peer is dropped.
        if (received.find('\n') == std::string::npos) {
            if (received.size() < REQUEST_LIMIT) read(Stage::Reading);
            else again();
            return;
        }
        // The whole text must match: "raise\n" followed by anything more in the same read is
        // refused.
        if (received != RAISE_REQUEST) {
            again();
            return;
        }
        on_raise();
        if (!answer()) {
            again();
            return;
        }
        // Hanging up now would throw the answer away before the peer reads
        // it: wait until the peer hangs up, as long as for its request.
        deadline = Clock::now() + REQUEST_PATIENCE;
        read(Stage::Answered);
    }

    // Unlike the reads, the write is waited for here and not in serve's loop. A partly written
    // answer counts as a failure, and the caller then hangs up.
    bool answer() {
        reset_overlapped();
        if (!started(::WriteFile(handle_of(pipe), RAISE_ANSWER.data(), static_cast<DWORD>(RAISE_ANSWER.size()),
                                 nullptr, &overlapped))) {
            return false;
        }
        DWORD written = 0;
        return finish(handle_of(pipe), overlapped, written, Clock::now() + REQUEST_PATIENCE) == Wait::Done &&
               written == RAISE_ANSWER.size();
    }

    // Leaves nothing under way, so that the buffers and events can be destroyed. Unlike again, it
    // does not wait for another peer.
    void stop() {
        if (stage == Stage::Broken) return;
        DWORD ignored = 0;
        ::CancelIoEx(handle_of(pipe), &overlapped);
        ::GetOverlappedResult(handle_of(pipe), &overlapped, &ignored, TRUE);
    }
};

}  // namespace

struct InstanceListener::State {
    // Held within State, which lives on the heap: moving an InstanceListener moves only the
    // pointer, and the addresses given to the system stay good.
    std::array<PipeInstance, PIPE_INSTANCES> pipes;
    UniqueFile stop = new_event();
    std::function<void()> on_raise;
    std::thread thread;

    explicit State(std::function<void()> raise) : on_raise(std::move(raise)) {}

    ~State() {
        // No thread exists when listen gave up halfway; then only the handles are closed.
        // Otherwise the join must come before the members go, since serve uses them until it
        // returns.
        if (thread.joinable()) {
            ::SetEvent(handle_of(stop));
            thread.join();
        }
    }

    void serve() {
        for (auto& pipe : pipes) pipe.connect();
        std::vector<HANDLE> events;
        std::vector<PipeInstance*> waiting;
        for (;;) {
            // The stop event takes index 0 so that it wins over pipes that are ready at the same
            // time. The lists are rebuilt each round because stages and deadlines change.
            events.assign({handle_of(stop)});
            waiting.clear();
            auto earliest = Clock::time_point::max();
            for (auto& pipe : pipes) {
                if (pipe.stage == PipeInstance::Stage::Broken) continue;
                events.push_back(handle_of(pipe.event));
                waiting.push_back(&pipe);
                earliest = std::min(earliest, pipe.deadline);
            }
            DWORD timeout = INFINITE;
            if (earliest != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
                timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
            }
            const DWORD woken =
                ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
            // Events are one place ahead of `waiting`: a wake at index 3 belongs to waiting[2]. A
            // timeout lies outside this range and goes straight to the deadlines below.
            if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + events.size()) {
                waiting[woken - WAIT_OBJECT_0 - 1]->ended(on_raise);
            }
            const auto now = Clock::now();
            // Checked after each wake and not just on a timeout, so a busy instance cannot keep a
            // silent peer on another one past its time.
            for (auto& pipe : pipes) {
                if (pipe.waits_on_peer() && pipe.deadline <= now) pipe.again();
            }
        }
        // Done on this thread before it ends, so the join in ~State returns with no operation left
        // on the pipes.
        for (auto& pipe : pipes) pipe.stop();
    }
};

InstanceListener::InstanceListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;
InstanceListener::~InstanceListener() = default;

Result<InstanceListener> InstanceListener::listen(const Station& station, std::function<void()> on_raise) {
    const std::string context = "écoute impossible pour les démarrages suivants dans " + shown_folder(station);
    auto name = pipe_name(station);
    if (!name) return Error{context + " : " + name.error()};
    auto access = UserOnlyAccess::make();
    if (!access) return Error{context + " : " + access.error()};
    auto state = std::make_unique<State>(std::move(on_raise));
    if (!state->stop.valid()) return Error{os_error_text(context, last_error())};
    // All instances are made before the thread starts, so a failure is reported to the caller. A
    // peer may already connect before serve runs; connect then finds it through
    // ERROR_PIPE_CONNECTED.
    bool first = true;
    for (auto& pipe : state->pipes) {
        // The first instance claims the name: if the pipe already exists,
        // someone else made it.
        const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
        pipe.pipe.reset(windows::native_of(::CreateNamedPipeW(name.value().c_str(), open_mode, pipe_mode,
                                                              static_cast<DWORD>(PIPE_INSTANCES), PIPE_BUFFER,
                                                              PIPE_BUFFER, 0, access.value()->attributes())));
        if (!pipe.pipe.valid()) {
            // Read before any text is built, since other calls could change the last error.
            const int code = last_error();
            if (first && code == ERROR_ACCESS_DENIED) return Error{context + " : le canal est déjà pris"};
            return Error{os_error_text(context, code)};
        }
        if (!pipe.event.valid()) return Error{os_error_text(context, last_error())};
        first = false;
    }
    // The reference stays good after `state` is moved into the listener: the pointer changes
    // hands, the State does not move.
    State& running = *state;
    state->thread = std::thread([&running] { running.serve(); });
    return InstanceListener(std::move(state));
}

Result<void> ask_running_instance_to_raise(const Station& station, std::chrono::milliseconds patience) {
    // Fixed before anything else, so that waiting for a free instance, sending and reading share
    // one patience instead of having one each.
    const auto deadline = Clock::now() + patience;
    const std::string shown = shown_folder(station);
    auto name = pipe_name(station);
    if (!name) return Error{"aucun programme à prévenir : " + name.error()};
    const std::string nobody_listens = "aucun programme n'écoute pour " + shown;
    const Error no_answer{"le programme qui tient " + shown + " n'a pas répondu à temps"};

    UniqueFile pipe;
    for (;;) {
        // Identification only: the listener may know who asks, never act
        // as the asker.
        const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
        pipe.reset(windows::native_of(::CreateFileW(name.value().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    OPEN_EXISTING, flags, nullptr)));
        if (pipe.valid()) break;
        const int code = last_error();
        if (code == ERROR_FILE_NOT_FOUND) return Error{nobody_listens};
        if (code != ERROR_PIPE_BUSY) return Error{os_error_text(nobody_listens, code)};
        // Every instance serves a peer: wait for one to be free.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Zero must not reach WaitNamedPipeW, where it means the pipe's default wait and not "no
        // time".
        if (left <= 0) return no_answer;
        // Other outcomes go round the loop: a free instance may be taken by another start first,
        // and if the pipe has gone CreateFileW gives the precise error.
        if (!::WaitNamedPipeW(name.value().c_str(), static_cast<DWORD>(left)) && last_error() == ERROR_SEM_TIMEOUT) {
            return no_answer;
        }
    }
    // Windows lets a program take the foreground only when the one the
    // operator just started hands it over.
    ULONG listener_process = 0;
    // Done before the request is sent, because the listener may raise its window as soon as it
    // reads it. If this fails the request still goes out.
    if (::GetNamedPipeServerProcessId(handle_of(pipe), &listener_process)) {
        ::AllowSetForegroundWindow(listener_process);
    }

    // One event serves the write and then each read, which works because finish returns only once
    // the operation has ended.
    const UniqueFile event = new_event();
    if (!event.valid()) return Error{os_error_text(shown, last_error())};
    OVERLAPPED overlapped{};
    overlapped.hEvent = handle_of(event);
    DWORD transferred = 0;
    if (!started(::WriteFile(handle_of(pipe), RAISE_REQUEST.data(), static_cast<DWORD>(RAISE_REQUEST.size()), nullptr,
                             &overlapped))) {
        return Error{os_error_text(nobody_listens, last_error())};
    }
    switch (finish(handle_of(pipe), overlapped, transferred, deadline)) {
        case Wait::Done: break;
        case Wait::Failed: return Error{os_error_text(nobody_listens, last_error())};
        case Wait::TimedOut:
        case Wait::Stopped: return no_answer;
    }

    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < REQUEST_LIMIT) {
        char buffer[REQUEST_LIMIT];
        overlapped = OVERLAPPED{};
        overlapped.hEvent = handle_of(event);
        ::ResetEvent(handle_of(event));
        const bool reading = started(
            ::ReadFile(handle_of(pipe), buffer, static_cast<DWORD>(sizeof buffer), nullptr, &overlapped));
        // A read refused at once is treated like one that failed later; in both cases GetLastError
        // still holds the reason read below.
        const Wait wait = reading ? finish(handle_of(pipe), overlapped, transferred, deadline) : Wait::Failed;
        if (wait == Wait::TimedOut || wait == Wait::Stopped) return no_answer;
        if (wait == Wait::Failed) {
            const int code = last_error();
            if (code == ERROR_BROKEN_PIPE) {
                return Error{"le programme qui tient " + shown + " a raccroché sans répondre"};
            }
            return Error{os_error_text("le programme qui tient " + shown, code)};
        }
        answer.append(buffer, transferred);
    }
    if (answer != RAISE_ANSWER) return Error{"réponse inattendue du programme qui tient " + shown};
    return {};
}

// Computed afresh from the station, so it can be asked without a listener, and fails where
// pipe_name does, such as when the folder cannot be opened.
Result<std::string> instance_address(const Station& station) {
    auto name = pipe_name(station);
    if (!name) return Error{name.error()};
    return windows::narrow(name.value());
}

}  // namespace vistamat
