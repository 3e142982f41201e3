/*
 * Splits loading an image between a detached thread, which makes the request, and get_init, which
 * turns the bytes into a texture; a promise and its future join the two. The factories choose the
 * request, or start in Error when there is no source. get_init moves the variant from Loading to
 * Loaded or Error, and leaves neither again, so a failed image is not retried.
 */
#include "gui_image.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "util/log.hpp"

namespace orvane::client {

namespace {

// A refusal and an I/O error both become nullopt, so get_init cannot tell them apart.
std::optional<load::Bytes> only_bytes(Result<proto::get::Reply> answer) {
    if (!answer.ok())
        return std::nullopt;
    if (auto* bytes = std::get_if<load::Bytes>(&answer.value()))
        return std::move(*bytes);
    return std::nullopt;
}

} // namespace

GuiServerImage GuiServerImage::start_loading(std::function<std::optional<load::Bytes>()> fetch) {
    std::promise<std::optional<load::Bytes>> promise;
    // Taken before the promise moves into the thread.
    auto future = promise.get_future();
    // Detached: nothing waits for it; a replaced entry simply drops the future.
    std::thread([fetch = std::move(fetch), promise = std::move(promise)]() mutable {
        try {
            promise.set_value(fetch());
        } catch (...) {
            // An exception leaving the thread function would terminate the program; stored, it is
            // rethrown by get() in get_init.
            promise.set_exception(std::current_exception());
        }
    }).detach();
    return GuiServerImage{Loading{std::move(future)}};
}

GuiServerImage GuiServerImage::new_cover(data::CoverId id, SharedImageSource get_con) {
    if (!get_con)
        return GuiServerImage{Error{}};
    // The captured shared_ptr keeps the source alive until the request ends.
    return start_loading([id, get_con] { return only_bytes(get_con->cover_bytes(id)); });
}

GuiServerImage GuiServerImage::new_custom_file(std::string path, SharedImageSource get_con) {
    if (!get_con)
        return GuiServerImage{Error{}};
    return start_loading(
        [path = std::move(path), get_con] { return only_bytes(get_con->custom_file(path)); });
}

std::optional<platform::window::SharedTexture>
GuiServerImage::get_init(platform::window::Canvas& canvas) {
    if (auto* loaded = std::get_if<Loaded>(&v))
        return loaded->texture;
    auto* loading = std::get_if<Loading>(&v);
    if (!loading)
        return std::nullopt;
    // A zero timeout only polls; get() on an unfinished future would block the frame.
    if (loading->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    std::optional<load::Bytes> bytes;
    try {
        // get() works once and leaves the future invalid, so every path that returns below must
        // first replace Loading.
        bytes = loading->result.get();
    } catch (const std::exception& e) {
        log::error(std::string("image loader thread failed: ") + e.what());
        std::exit(1);
    } catch (...) {
        log::error("image loader thread failed");
        std::exit(1);
    }
    if (!bytes) {
        v = Error{};
        return std::nullopt;
    }
    auto texture = canvas.texture_from_bytes(*bytes);
    if (!texture.ok()) {
        log::raw("[info] couldn't load cover from bytes: " + texture.error().message + "\n");
        v = Error{};
        return std::nullopt;
    }
    v = Loaded{texture.value()};
    return texture.value();
}

} // namespace orvane::client
