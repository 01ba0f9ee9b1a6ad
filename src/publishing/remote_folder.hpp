#pragma once

// The stream's folder on the server: entered, or made level by level when
// it is missing, so that pictures never land anywhere else.

#include <asio/awaitable.hpp>
#include <string>

#include "publishing/ftp_connection.hpp"

namespace vistamat {

// CWD `path`; when the server refuses and `create` is set, from the
// working folder (or from "/" for an absolute path) each level is entered
// or, failing that, made (MKD) and entered. True when a level was made. The
// failure is the step that stopped it.
asio::awaitable<ftp::Outcome<bool>> enter_folder(FtpConnection& connection, std::string path, bool create);

}  // namespace vistamat
