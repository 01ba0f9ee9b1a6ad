#include "toolkit/image_cache.hpp"

#include <GL/gl.h>
#include <turbojpeg.h>

#include <array>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <system_error>
#include <utility>

#include "util/ascii.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"

// Windows' own OpenGL header stops at version 1.1, where clamping to the
// edge was not yet a wrap mode; the driver has it all the same.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace vistamat::toolkit {
namespace {

// Pictures are files written by other programs: a broken or forged header
// must not make us allocate gigabytes before the data turns out to be short.
constexpr int max_side = 16384;
constexpr long long max_pixels = 64LL * 1024 * 1024;
// Well above any JPEG within the pixel bound; keeps a stray huge file from
// being read whole on every frame while it fails to decode.
constexpr std::uintmax_t max_file_bytes = 256ULL * 1024 * 1024;

struct DecompressorDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, DecompressorDeleter>;

std::string decoder_error(const char* what, tjhandle handle) {
    return std::string(what) + ": " + tjGetErrorStr2(handle);
}

// TurboJPEG refuses to turn CMYK into RGB itself. Its CMYK samples are
// stored inverted (255 = no ink), as Adobe's programs write them, so each
// channel is the colour's complement scaled by black's complement.
void cmyk_to_rgba(const std::vector<std::uint8_t>& cmyk, std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < cmyk.size(); i += 4) {
        const unsigned k = cmyk[i + 3];
        for (std::size_t c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((cmyk[i + c] * k + 127) / 255);
        rgba[i + 3] = 255;
    }
}

// The window's renderer binds textures and may change how pixels are
// unpacked; whatever it had is put back once the upload is done.
class SavedUploadState {
public:
    SavedUploadState() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding_);
        for (std::size_t i = 0; i < names_.size(); ++i) glGetIntegerv(names_[i], &values_[i]);
        // Decoded rows are packed back to back.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    }
    ~SavedUploadState() {
        for (std::size_t i = 0; i < names_.size(); ++i) glPixelStorei(names_[i], values_[i]);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(binding_));
    }
    SavedUploadState(const SavedUploadState&) = delete;
    SavedUploadState& operator=(const SavedUploadState&) = delete;

private:
    static constexpr std::array<GLenum, 4> names_ = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                                     GL_UNPACK_SKIP_PIXELS};
    std::array<GLint, 4> values_{};
    GLint binding_ = 0;
};

}  // namespace

Result<DecodedImage> decode_jpeg(std::string_view bytes) {
    if (bytes.empty()) return Error{"the file is empty"};
    const Decompressor decompressor(tjInitDecompress());
    if (!decompressor) return Error{decoder_error("cannot start the JPEG decoder", nullptr)};
    tjhandle handle = decompressor.get();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) != 0) {
        return Error{decoder_error("not a JPEG picture", handle)};
    }
    if (width <= 0 || height <= 0 || width > max_side || height > max_side ||
        static_cast<long long>(width) * height > max_pixels) {
        return Error{"the picture is too large (" + std::to_string(width) + "x" + std::to_string(height) + ")"};
    }

    DecodedImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // A warning is a failure too: a file still being written decodes with
    // its missing rows grey, and must not be kept looking like that.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    std::vector<std::uint8_t> cmyk_pixels(cmyk ? image.rgba.size() : 0);
    unsigned char* target = cmyk ? cmyk_pixels.data() : image.rgba.data();
    if (tjDecompress2(handle, data, size, target, width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0) {
        return Error{decoder_error("cannot decode the JPEG picture", handle)};
    }
    if (cmyk) cmyk_to_rgba(cmyk_pixels, image.rgba);
    return image;
}

namespace {

// "C:", where the system's paths start with a drive: on Windows only, as
// anywhere else "C:" is a file name like any other.
bool is_drive(std::string_view text) {
    return text.size() == 2 && text[1] == ':' && ascii_lower(text[0]) >= 'a' && ascii_lower(text[0]) <= 'z' &&
           utf8_path(text).has_root_name();
}

}  // namespace

std::optional<std::string> path_of_file_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size() || !equals_ignoring_ascii_case(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
    const std::string_view rest = uri.substr(scheme.size());
    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, path_start);

    // The window builds its addresses by putting "file://" in front of a
    // path as it stands, so nothing is unescaped: a folder really named
    // "100%25" must stay that.
    std::string_view path = rest.substr(path_start);
    if (is_drive(host)) {
        // A Windows path put behind "file://" as it stands: "file://C:/a.jpg".
        path = rest;
    } else if (!host.empty() && !equals_ignoring_ascii_case(host, "localhost")) {
        // Only this machine's files can be opened.
        return std::nullopt;
    } else if (is_drive(path.substr(1, 2)) && path.size() > 3 && path[3] == '/') {
        // The standard form of a drive's path, "file:///C:/a.jpg".
        path.remove_prefix(1);
    }
    // No system call can take a path with a NUL inside.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

namespace {

// Reads and decodes the picture at `uri`; nothing when it is missing, too
// large or not a picture.
std::optional<DecodedImage> load(const std::string& uri) {
    const auto path = path_of_file_uri(uri);
    if (!path) return std::nullopt;
    std::error_code size_error;
    const std::filesystem::path file = utf8_path(*path);
    const auto file_bytes = std::filesystem::file_size(file, size_error);
    if (size_error || file_bytes > max_file_bytes) return std::nullopt;
    const auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;
    auto image = decode_jpeg(bytes.value());
    if (!image) return std::nullopt;
    return std::move(image).value();
}

// Makes a texture of `pixels`; 0 when the context refuses it.
GLuint upload(const DecodedImage& pixels) {
    GLint max_texture_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_side);
    if (pixels.width > max_texture_side || pixels.height > max_texture_side) return 0;

    // Errors left by others would otherwise be taken for ours; the bound
    // keeps a context that reports an error forever from stalling us.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return 0;
    bool uploaded = false;
    {
        const SavedUploadState saved;
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.rgba.data());
        uploaded = glGetError() == GL_NO_ERROR;
    }
    if (!uploaded) {
        glDeleteTextures(1, &id);
        return 0;
    }
    return id;
}

}  // namespace

struct ImageCache::Entry {
    Texture texture;

    explicit Entry(Texture t) : texture(t) {}
    ~Entry() { glDeleteTextures(1, &texture.id); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

// One thread, one picture at a time, in the order asked: previews are few
// and small, and a second thread would only race the first for the disk.
struct ImageCache::Decoder {
    struct Request {
        std::string uri;
        std::uint64_t number;
    };
    struct Answer {
        std::uint64_t number;
        std::optional<DecodedImage> image;
    };

    explicit Decoder(std::function<void()> decoded) : decoded_(std::move(decoded)), thread_([this] { run(); }) {}
    ~Decoder() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void ask(std::string uri, std::uint64_t number) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(Request{std::move(uri), number});
        }
        wake_.notify_one();
    }

    std::optional<Answer> take(const std::string& uri) {
        std::lock_guard lock(mutex_);
        const auto found = answers_.find(uri);
        if (found == answers_.end()) return std::nullopt;
        // Moved straight out of the map's node: through a local Answer,
        // MinGW's GCC 12 wrongly warns that its picture may be uninitialised.
        auto node = answers_.extract(found);
        return std::optional<Answer>(std::move(node.mapped()));
    }

    void wait_until_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return requests_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            busy_ = false;
            if (requests_.empty()) idle_.notify_all();
            wake_.wait(lock, [this] { return ending_ || !requests_.empty(); });
            if (ending_) return;
            Request request = std::move(requests_.front());
            requests_.pop_front();
            busy_ = true;
            lock.unlock();
            auto image = load(request.uri);
            const bool shown = image.has_value();
            lock.lock();
            answers_.insert_or_assign(request.uri, Answer{request.number, std::move(image)});
            if (shown && decoded_) {
                lock.unlock();
                decoded_();
                lock.lock();
            }
        }
    }

    std::function<void()> decoded_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Request> requests_;
    std::unordered_map<std::string, Answer> answers_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;
};

ImageCache::ImageCache(std::function<void()> decoded) : decoder_(std::make_unique<Decoder>(std::move(decoded))) {}
ImageCache::~ImageCache() = default;

std::optional<Texture> ImageCache::get(const std::string& uri) {
    if (const auto found = entries_.find(uri); found != entries_.end()) return found->second->texture;

    const auto awaited = awaited_.find(uri);
    if (awaited != awaited_.end()) {
        auto answer = decoder_->take(uri);
        // Still decoding, or an answer about a file since forgotten.
        if (!answer || answer->number != awaited->second) return std::nullopt;
        awaited_.erase(awaited);
        if (answer->image) {
            const DecodedImage& pixels = *answer->image;
            const GLuint id = upload(pixels);
            if (id == 0) return std::nullopt;
            const Texture texture{id, pixels.width, pixels.height};
            entries_.emplace(uri, std::make_unique<Entry>(texture));
            return texture;
        }
        // Missing or not a picture: asked again below, for the next call.
    }
    const std::uint64_t number = next_request_++;
    awaited_[uri] = number;
    decoder_->ask(uri, number);
    return std::nullopt;
}

void ImageCache::forget(const std::string& uri) {
    entries_.erase(uri);
    awaited_.erase(uri);
}

void ImageCache::clear() {
    entries_.clear();
    awaited_.clear();
}

void ImageCache::wait_for_decoding() { decoder_->wait_until_idle(); }

}  // namespace vistamat::toolkit
