#pragma once

// Pictures shown by the window, loaded from "file://" addresses, decoded
// with TurboJPEG and kept as OpenGL textures until forgotten.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace vistamat::toolkit {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Decodes a JPEG held in memory. The error says why it could not be.
Result<DecodedImage> decode_jpeg(std::string_view bytes);

// The local path of a "file://" address ("file:///a/b.jpg" → "/a/b.jpg",
// taken as written, without unescaping), or nullopt for any other kind of
// address.
std::optional<std::string> path_of_file_uri(std::string_view uri);

// A texture owned by the cache; `id` is an OpenGL texture name usable as an
// ImTextureID.
struct Texture {
    unsigned id = 0;
    int width = 0;
    int height = 0;
};

// Must be used on the thread that owns the OpenGL context.
class ImageCache {
public:
    ImageCache();
    ~ImageCache();  // deletes every texture
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The texture for `uri`, loaded and decoded on first use; nullopt while
    // the file is missing or not a picture (tried again on the next call).
    std::optional<Texture> get(const std::string& uri);

    // Drops whatever is cached under `uri`, so the next get() reads the file again.
    void forget(const std::string& uri);

    // Drops every texture, while the OpenGL context that owns them is current.
    void clear();

private:
    struct Entry;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace vistamat::toolkit
