#pragma once

// Pictures shown by the window, loaded from "file://" addresses, decoded
// with TurboJPEG on a thread of the cache's own and kept as OpenGL textures
// until forgotten. The GUI thread never reads nor decodes a picture: a
// slow disk or a large picture only delays it.

#include <cstdint>
#include <functional>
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
// address. On Windows a drive's path may follow either as the standard
// "file:///C:/a/b.jpg" or as "file://C:/a/b.jpg", both giving "C:/a/b.jpg".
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
    // `decoded` is called from the decoding thread each time a picture is
    // ready to be shown, so that the window's loop wakes and draws it.
    explicit ImageCache(std::function<void()> decoded = {});
    ~ImageCache();  // deletes every texture; waits for a decode under way
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The texture for `uri`. On first use the file is read and decoded in
    // the background, and nullopt is returned until a later call finds the
    // picture ready. A file missing or not a picture gives nullopt and is
    // tried again at the next call; only a success wakes the window, so a
    // missing picture costs one attempt per frame drawn for other reasons.
    std::optional<Texture> get(const std::string& uri);

    // Drops whatever is cached under `uri`, so the next get() reads the file
    // again; a decode of the old file still under way is ignored.
    void forget(const std::string& uri);

    // Drops every texture, while the OpenGL context that owns them is current.
    void clear();

    // Waits until every decode asked for so far is done. For tests, whose
    // frames must not depend on how fast the decoding thread is.
    void wait_for_decoding();

private:
    struct Entry;
    struct Decoder;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    // The request whose answer is awaited for each address.
    std::unordered_map<std::string, std::uint64_t> awaited_;
    std::uint64_t next_request_ = 1;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace vistamat::toolkit
