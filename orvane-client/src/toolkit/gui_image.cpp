/*
 * Turns a server fetch into a texture in two stages and frees textures again. A detached thread
 * fetches, decodes and shrinks the image and passes the outcome through a promise; get_init polls
 * the matching future from a frame, uploads the pixels and moves the entry from Loading to Loaded
 * or Error. get_init also sets the `used` flag, which sweep_server_images turns into the
 * `last_used` time that decides what is dropped, so the sweep belongs after the frame's get_init
 * calls.
 */
#include "toolkit/gui_image.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace orvane::client {

namespace {

// A refusal line and an I/O error both become an empty optional, which the loader thread reports
// as NotSent; their text is dropped here.
std::optional<load::Bytes> only_bytes(Result<ImageReply> answer) {
    if (!answer.ok())
        return std::nullopt;
    if (auto* bytes = std::get_if<load::Bytes>(&answer.value()))
        return std::move(*bytes);
    return std::nullopt;
}

GuiServerImage::Fetched decode(const load::Bytes& bytes,
                               std::pair<std::uint32_t, std::uint32_t> max_size) {
    auto image = platform::window::decode_image(bytes);
    if (!image.ok())
        return GuiServerImage::Undecodable{image.error().message};
    return platform::window::fit_within(std::move(image).value(), max_size.first, max_size.second);
}

// A loader that finished for an entry no frame asks for any more still holds its pixels.
bool finished_loading(GuiServerImage& image) {
    auto* loading = std::get_if<GuiServerImage::Loading>(&image.v);
    return loading &&
           loading->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::uint64_t texture_bytes(const GuiServerImage& image) {
    const auto* loaded = std::get_if<GuiServerImage::Loaded>(&image.v);
    if (!loaded || !loaded->texture)
        return 0;
    // Counts 4 bytes per pixel, so a 1000x1000 texture counts as 4,000,000. The 64-bit first
    // factor makes the whole product 64-bit.
    return std::uint64_t{loaded->texture->width()} * loaded->texture->height() * 4;
}

} // namespace

GuiServerImage GuiServerImage::start_loading(std::function<std::optional<load::Bytes>()> fetch,
                                             std::pair<std::uint32_t, std::uint32_t> max_size) {
    std::promise<Fetched> promise;
    // The future has to be taken before the promise moves into the thread's lambda.
    auto future = promise.get_future();
    try {
        // Detached: nothing waits for it; a replaced entry simply drops the future.
        std::thread([fetch = std::move(fetch), promise = std::move(promise), max_size]() mutable {
            // An exception that left the thread's function would end the program, so what fetch or
            // decode throws is turned into a value for the future.
            try {
                auto bytes = fetch();
                if (!bytes)
                    promise.set_value(NotSent{});
                else
                    promise.set_value(decode(*bytes, max_size));
            } catch (const std::exception& e) {
                // Running out of memory on a huge image makes it an image we cannot show.
                promise.set_value(Undecodable{e.what()});
            } catch (...) {
                promise.set_value(Undecodable{"unknown error"});
            }
        }).detach();
    } catch (const std::system_error& e) {
        log::error(std::string("couldn't start an image loader: ") + e.what());
        return GuiServerImage{Error{}};
    }
    return GuiServerImage{Loading{std::move(future)}};
}

GuiServerImage GuiServerImage::new_cover(CoverId id, SharedImageSource get_con) {
    if (!get_con)
        return GuiServerImage{Error{}};
    const auto max_size = get_con->max_image_size();
    // The lambda's own copy of get_con keeps the source alive while the detached thread uses it.
    // The size limit is read once, when loading starts.
    return start_loading([id, get_con] { return only_bytes(get_con->cover_bytes(id)); }, max_size);
}

GuiServerImage GuiServerImage::new_custom_file(std::string path, SharedImageSource get_con) {
    if (!get_con)
        return GuiServerImage{Error{}};
    const auto max_size = get_con->max_image_size();
    return start_loading(
        [path = std::move(path), get_con] { return only_bytes(get_con->custom_file(path)); },
        max_size);
}

std::optional<platform::window::SharedTexture>
GuiServerImage::get_init(platform::window::Canvas& canvas) {
    // Set before the state is looked at, so an entry that is still loading counts as asked for
    // too.
    used = true;
    if (auto* loaded = std::get_if<Loaded>(&v))
        return loaded->texture;
    auto* loading = std::get_if<Loading>(&v);
    if (!loading)
        return std::nullopt;
    if (loading->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    // get() leaves the future without a shared state, so each path below replaces `v`; another
    // wait_for on the same future would be undefined behaviour.
    Fetched fetched = loading->result.get();
    if (std::holds_alternative<NotSent>(fetched)) {
        v = Error{};
        return std::nullopt;
    }
    if (auto* bad = std::get_if<Undecodable>(&fetched)) {
        log::raw("[info] couldn't load cover from bytes: " + bad->message + "\n");
        v = Error{};
        return std::nullopt;
    }
    auto texture = canvas.upload(std::get<platform::window::RgbaImage>(fetched));
    if (!texture.ok()) {
        log::raw("[info] couldn't load cover from bytes: " + texture.error().message + "\n");
        v = Error{};
        return std::nullopt;
    }
    v = Loaded{texture.value()};
    return texture.value();
}

void sweep_server_images(CoverImages& covers, CustomImages& custom_images,
                         std::chrono::steady_clock::time_point now,
                         const ImageCacheLimits& limits) {
    std::uint64_t total = 0;
    auto age = [&](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            GuiServerImage& image = it->second;
            // New entries start with `used` true, so their first sweep stamps `last_used` before
            // the idle test reads it.
            if (image.used) {
                image.used = false;
                image.last_used = now;
            }
            const std::uint64_t bytes = texture_bytes(image);
            const bool idle = now - image.last_used > limits.idle;
            // A failed entry has no bytes and no loader, so it stays however long it is idle. A
            // loader still running also keeps its entry, and the test is repeated on the next
            // sweep.
            if (idle && (bytes > 0 || finished_loading(image))) {
                it = map.erase(it);
                continue;
            }
            total += bytes;
            ++it;
        }
    };
    age(covers);
    age(custom_images);
    if (total <= limits.budget)
        return;

    // Over the budget: free the least recently shown first, never one shown this frame.
    struct Candidate {
        std::chrono::steady_clock::time_point last_used;
        std::uint64_t bytes;
        // Hides which map the entry is in: the two maps have different key types, yet their
        // entries are sorted in one list.
        std::function<void()> erase;
    };
    std::vector<Candidate> candidates;
    auto collect = [&](auto& map) {
        for (auto it = map.begin(); it != map.end(); ++it) {
            const std::uint64_t bytes = texture_bytes(it->second);
            // The first pass stamped entries used since the last sweep with `now`, so an older
            // time means not shown. Erasing from a std::map leaves iterators to other entries
            // valid, so the stored ones can run in any order.
            if (bytes > 0 && it->second.last_used < now)
                candidates.push_back({it->second.last_used, bytes, [&map, it] { map.erase(it); }});
        }
    };
    collect(covers);
    collect(custom_images);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.last_used < b.last_used; });
    for (auto& c : candidates) {
        // With the default budget of 268,435,456 bytes and 70 textures of 4,000,000 each, three
        // erasures bring 280,000,000 down to 268,000,000. The total can stay over the budget when
        // the candidates run out.
        if (total <= limits.budget)
            break;
        c.erase();
        total -= c.bytes;
    }
}

} // namespace orvane::client
