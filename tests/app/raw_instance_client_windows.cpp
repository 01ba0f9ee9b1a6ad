/*
 * Connects a test peer to a named pipe and exchanges raw bytes with its server. The constructor
 * leaves the handle invalid when it can't open the pipe, so callers check connected() before the
 * other calls.
 */
#include <windows.h>

#include "app/raw_instance_client.hpp"
#include "util/wide.hpp"
#include "util/windows_file.hpp"

namespace vistamat::test {

RawInstanceClient::RawInstanceClient(const std::string& address) {
    const std::wstring name = windows::wide(address);
    // A busy pipe gets one more try, after a wait of up to 5000 ms for a free instance.
    for (int attempt = 0; attempt < 2 && !connection_.valid(); ++attempt) {
        connection_.reset(windows::native_of(
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
        if (!connection_.valid() && ::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(name.c_str(), 5000);
    }
}

bool RawInstanceClient::send(std::string_view text) {
    DWORD written = 0;
    return ::WriteFile(windows::handle_of(connection_.get()), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

std::string RawInstanceClient::receive_until_closed() {
    std::string received;
    char buffer[256];
    DWORD n = 0;
    // The read fails once the server has closed its end, which ends the loop normally.
    while (::ReadFile(windows::handle_of(connection_.get()), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        received.append(buffer, n);
    }
    return received;
}

}  // namespace vistamat::test
