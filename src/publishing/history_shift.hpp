#pragma once

// The server side of a publication: the picture goes up under UPLOAD_NAME,
// then the history shifts down one place and UPLOAD_NAME becomes
// image1.jpg. The order, and the journal that lets a restart finish it, are
// described in publication_journal.hpp.

#include <asio/awaitable.hpp>
#include <string>

#include "publishing/ftp_connection.hpp"

namespace vistamat {

// Shifts the history from `from` (see first_missing): DELE image30.jpg and
// every rename from image29.jpg down for a whole shift, else the renames
// from image{from - 1}.jpg down. A refusal on a connection that still
// answers means that picture does not exist yet, and counts as done. Fails
// only when the connection broke.
asio::awaitable<ftp::Outcome<void>> shift_history(FtpConnection& connection, int from);

enum class Placement {
    Done,     // the upload is image1.jpg
    Refused,  // the server refuses to rename it; nothing else went wrong
};

// Renames UPLOAD_NAME to image1.jpg; the failure when the connection broke.
struct Placed {
    Placement placement = Placement::Done;
    std::string refusal;  // what the server said, when Refused
};
asio::awaitable<ftp::Outcome<Placed>> place_upload(FtpConnection& connection);

}  // namespace vistamat
