#pragma once

// A trial of a profile's settings, step by step, on a connection of its
// own: nothing is written on the server and no stream is disturbed.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>

#include "config/config.hpp"
#include "ftp/limits.hpp"
#include "publishing/stream_event.hpp"

namespace vistamat {

// Checks the local folder (there, readable, writable), then connects,
// switches to TLS when the profile asks, logs in, enters the
// remote folder (without making it) and lists it over a passive data
// connection, then quits. Each step is sent as a event::ProbeStep for
// `slot`; the first failure of the first three ends the trial. With
// `from_root`, a relative remote folder is taken from "/", as a stream does
// once it has put up its status picture. A secure connection is checked
// with the pins of `pin_file`, as the stream would, and what became of the
// certificate is sent as a event::ServerCertificate too.
asio::awaitable<void> probe_connection(FtpProfile profile, Slot slot, bool from_root, ftp::Limits limits,
                                       std::filesystem::path pin_file, EventSender events);

}  // namespace vistamat
