// Covers and custom images fetched from the server for the GUI.
//
// A loader thread fetches the bytes over the GUI's get connection, decodes them and scales them
// down to what the screen can show; the first frame that asks for the image after the thread
// has finished uploads it (textures are made only on the GUI thread, inside a frame). After
// each frame, sweep_server_images frees the textures that no frame has asked for in a while.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "load/bytes.hpp"
#include "platform/window/canvas.hpp"
#include "platform/window/image.hpp"
#include "util/result.hpp"

namespace orvane::client {

// A cover's number on the server (the library's data::CoverId).
using CoverId = std::uint64_t;

// What an image source answers: the file's bytes, or the line with which the server refused
// (the get protocol's reply, so that the get connection serves as a source unchanged).
using ImageReply = std::variant<load::Bytes, std::string>;

// What the image loaders need of the GUI's get connection (app/client_startup.hpp adapts the
// connection). Implementations serialise the requests (one connection, one request at a time)
// and are safe to call from any thread.
class GuiImageSource {
public:
    virtual ~GuiImageSource() = default;
    // The file's bytes, or the server's refusal line, or an I/O error.
    virtual Result<ImageReply> cover_bytes(CoverId id) = 0;
    virtual Result<ImageReply> custom_file(const std::string& path) = 0;

    // Loaded images are scaled down to fit within this many pixels: the screen's size, as
    // nothing larger can be shown. Any thread.
    void set_max_image_size(std::uint32_t width, std::uint32_t height) {
        max_size_ = std::uint64_t{width} << 32 | height;
    }
    std::pair<std::uint32_t, std::uint32_t> max_image_size() const {
        const std::uint64_t s = max_size_;
        return {static_cast<std::uint32_t>(s >> 32), static_cast<std::uint32_t>(s)};
    }

private:
    // Until the window tells the screen's size.
    std::atomic<std::uint64_t> max_size_{std::uint64_t{4096} << 32 | 4096};
};

using SharedImageSource = std::shared_ptr<GuiImageSource>;

struct GuiServerImage {
    // What a loader thread hands back: nothing (the server refused, or the connection failed),
    // the decoded pixels, or why the bytes could not be decoded.
    struct NotSent {};
    struct Undecodable {
        std::string message;
    };
    using Fetched = std::variant<NotSent, platform::window::RgbaImage, Undecodable>;

    struct Loading {
        std::future<Fetched> result;
    };
    struct Loaded {
        platform::window::SharedTexture texture;
    };
    struct Error {};
    using State = std::variant<Loading, Loaded, Error>;
    State v;

    explicit GuiServerImage(State state) : v(std::move(state)) {}

    // Asked for by a frame since the last sweep; when it was last asked for, as of a sweep.
    bool used = true;
    std::chrono::steady_clock::time_point last_used;

    static GuiServerImage new_cover(CoverId id, SharedImageSource get_con);
    static GuiServerImage new_custom_file(std::string path, SharedImageSource get_con);
    // Starts a detached loader thread that runs `fetch`, then decodes the bytes and scales them
    // down to `max_size`. An error image when no thread can be started.
    static GuiServerImage start_loading(std::function<std::optional<load::Bytes>()> fetch,
                                        std::pair<std::uint32_t, std::uint32_t> max_size);

    // The texture once loaded; nothing while loading or after a failure. Never waits.
    std::optional<platform::window::SharedTexture> get_init(platform::window::Canvas& canvas);
};

using CoverImages = std::map<CoverId, GuiServerImage>;
using CustomImages = std::map<std::string, GuiServerImage>;

// When loaded textures are freed: not asked for by any frame for `idle`, or, beyond `budget`
// bytes of textures, the ones asked for least recently (never one asked for since the last
// sweep). The 1,000 covers of a large library would otherwise stay in memory, 4 GB of them at
// 1000x1000 pixels.
struct ImageCacheLimits {
    std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
    std::uint64_t budget = 256ull << 20;
};

// Run after each frame. Freed entries are removed, so the next request for one fetches it
// again; failed entries stay (a failed one is not asked for again), and so do loading ones
// until their loader has finished.
void sweep_server_images(CoverImages& covers, CustomImages& custom_images,
                         std::chrono::steady_clock::time_point now,
                         const ImageCacheLimits& limits = {});

} // namespace orvane::client
