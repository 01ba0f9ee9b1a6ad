#pragma once

// A second start for a station that already runs hands over to the program
// that holds the station's lock (station_lock.hpp): it asks that program to
// bring its window forward, then ends, instead of leaving the operator with
// nothing but an error. The program that holds the lock listens on a
// channel only its own account can reach: a socket in the station folder,
// mode 600 (vistamat.sock), on Windows a local named pipe whose name comes
// from the station folder and the user's session.
//
// The station folder is input: others may be able to write it. Nothing
// here follows a link planted at the socket's name, the listener answers
// only peers of its own account, and a peer that connects and says nothing
// holds nobody up.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/station.hpp"
#include "util/result.hpp"

namespace vistamat {

// What travels on the channel: one line each way.
inline constexpr std::string_view RAISE_REQUEST = "raise\n";
inline constexpr std::string_view RAISE_ANSWER = "raised\n";
// How long the listener waits for a peer's request before hanging up.
inline constexpr std::chrono::milliseconds REQUEST_PATIENCE{1000};
// How long a second start waits for the running program's answer.
inline constexpr std::chrono::milliseconds RAISE_PATIENCE{2500};

class InstanceListener {
public:
    // Listens for the station until destroyed; `on_raise` runs on the
    // listener's own thread for every request, before the peer is answered,
    // so it must only hand the request over (post an event) and not throw.
    // Only the holder of the station's lock may call this: it replaces
    // whatever is left at the socket's name, such as the socket of a
    // program that crashed.
    static Result<InstanceListener> listen(const Station& station, std::function<void()> on_raise);

    InstanceListener(InstanceListener&&) noexcept;
    InstanceListener& operator=(InstanceListener&&) noexcept;
    // Stops listening, without waiting for any peer, and removes the
    // socket from the station folder.
    ~InstanceListener();

    struct State;

private:
    explicit InstanceListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Asks the program running the station to raise its window, and waits at
// most `patience` for its answer. The error says why nobody answered (no
// program listens, a socket left by a crash, no answer in time, a link or
// another account's socket refused), in the words shown to the operator.
Result<void> ask_running_instance_to_raise(const Station& station,
                                           std::chrono::milliseconds patience = RAISE_PATIENCE);

// Where the program of `station` listens: the socket's path, or the pipe's
// name on Windows.
Result<std::string> instance_address(const Station& station);

}  // namespace vistamat
