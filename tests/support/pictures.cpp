/*
 * Makes a test picture in memory by filling an RGB buffer with one colour and compressing it with
 * TurboJPEG.
 */
#include "support/pictures.hpp"

#include <turbojpeg.h>

#include <vector>

namespace vistamat::test {

std::string solid_jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width * height * 3));
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    // Copied before tjFree, because TurboJPEG allocated the buffer and the string must outlive it.
    std::string bytes(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

}  // namespace vistamat::test
