#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <string>

#include "publishing/stream_event.hpp"
#include "publishing/ftp_connection.hpp"
#include "util/result.hpp"

namespace vistamat {

// The operator's status picture `file_name` of `folder`, read only when
// both are what they seem: a link there could put any file of the account
// on the public server.
Result<std::string> read_status_picture(const std::filesystem::path& folder, const std::string& file_name);

// Puts `folder`/`file_name` on the server as "/Status.gif" and logs
// "[STATUS] {file_name}", followed by why when the server did
// not take it. Web pages show that picture at any moment, so it goes up as
// "/Status.gif.ftp{n}.part" first and is then renamed over the old
// one: an upload cut short (a slow server when the program quits) leaves
// the old picture whole. Silent and without any exchange when the local
// picture cannot be read; every server failure is absorbed. True when the
// picture was read, so that the working folder was changed to "/" (or at
// least tried). A picture that is there but refused (a link, a FIFO) is
// said with the reason.
asio::awaitable<bool> upload_status(FtpConnection& connection, std::filesystem::path folder, std::string file_name,
                                    const StreamLog& log, Slot slot);

}  // namespace vistamat
