#pragma once

// Small helpers the window and demo tests share: a picture to drop, and a
// wait for something another process does.

#include <chrono>
#include <string>
#include <thread>

namespace vistamat::test {

// A JPEG of one colour.
std::string solid_jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b);

// Polls `condition` until it holds or `limit` passes; tells which.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace vistamat::test
