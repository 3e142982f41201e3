// Covers and custom images fetched from the server for the GUI.
//
// A loader thread fetches the bytes over the GUI's get connection; the first frame that
// asks for the image after the thread has finished decodes and uploads it (textures are made
// only on the GUI thread, inside a frame).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "data/ids.hpp"
#include "load/bytes.hpp"
#include "proto/get.hpp"
#include "platform/window/canvas.hpp"
#include "platform/window/image.hpp"
#include "util/result.hpp"

namespace orvane::client {

// What the image loaders need of the GUI's get connection. Implementations serialise the
// requests (one connection, one request at a time) and are safe to call from any thread.
class GuiImageSource {
public:
    virtual ~GuiImageSource() = default;
    // The file's bytes, or the server's refusal line, or an I/O error.
    virtual Result<proto::get::Reply> cover_bytes(data::CoverId id) = 0;
    virtual Result<proto::get::Reply> custom_file(const std::string& path) = 0;
};

using SharedImageSource = std::shared_ptr<GuiImageSource>;

struct GuiServerImage {
    struct Loading {
        // Present bytes when the server sent the file.
        std::future<std::optional<load::Bytes>> result;
    };
    struct Loaded {
        platform::window::SharedTexture texture;
    };
    struct Error {};
    std::variant<Loading, Loaded, Error> v;

    static GuiServerImage new_cover(data::CoverId id, SharedImageSource get_con);
    static GuiServerImage new_custom_file(std::string path, SharedImageSource get_con);
    // Starts a detached loader thread running `fetch`.
    static GuiServerImage start_loading(std::function<std::optional<load::Bytes>()> fetch);

    // The texture once loaded; nothing while loading or after a failure. Never waits.
    std::optional<platform::window::SharedTexture> get_init(platform::window::Canvas& canvas);
};

} // namespace orvane::client
