/*
 * Supplies the bytes of stream events: constants for the playing state, and two page slots that
 * stay valid until the version moves on. A page request tries the slot, waits for the slot's
 * render mutex, tries again, and only then locks the database and renders. Hold objects count the
 * registered streams, and the last one to go empties both slots.
 */
#include "web/event_pages.hpp"

#include <string>
#include <utility>

namespace orvane::web {

namespace http = platform::http;

EventPages::Hold::Hold(std::shared_ptr<EventPages> pages) : pages_(std::move(pages)) {
    std::lock_guard lock(pages_->cache_mutex_);
    ++pages_->holders_;
}

EventPages::Hold::~Hold() {
    pages_->release();
}

void EventPages::release() {
    http::EventBytes queue, artists; // freed outside the lock
    std::lock_guard lock(cache_mutex_);
    if (--holders_ != 0)
        return;
    queue = std::move(queue_.bytes);
    artists = std::move(artists_.bytes);
}

http::EventBytes EventPages::event(StreamEvent event, data::SharedDatabase& db,
                                   const AppHtml& html) {
    static const http::EventBytes playing = http::make_event_bytes({"playing", "playing"});
    static const http::EventBytes paused = http::make_event_bytes({"playing", "paused"});
    static const http::EventBytes stopped = http::make_event_bytes({"playing", "stopped"});
    switch (event) {
    case StreamEvent::Playing:
        return playing;
    case StreamEvent::Paused:
        return paused;
    case StreamEvent::Stopped:
        return stopped;
    case StreamEvent::Artists:
    case StreamEvent::Queue:
        break;
    }
    const bool queue = event == StreamEvent::Queue;
    Slot& slot = queue ? queue_ : artists_;
    auto current = [&]() -> http::EventBytes {
        std::lock_guard lock(cache_mutex_);
        // The bytes are tested too, because an unused slot has version 0, the same as version_ at
        // the start. A slot made at version 4 is out of date once note_change reaches 5.
        if (slot.bytes && slot.version == version_.load(std::memory_order_acquire))
            return slot.bytes;
        return nullptr;
    };
    if (auto bytes = current())
        return bytes;
    std::lock_guard render(slot.render);
    if (auto bytes = current()) // another stream rendered it meanwhile
        return bytes;
    std::string page;
    std::uint64_t version = 0;
    {
        // Changes are noted under this lock, so the version read here is the one of the state
        // rendered.
        auto guard = db.lock();
        version = version_.load(std::memory_order_acquire);
        page = queue ? queue_page(*guard, html) : artists_page(*guard, html);
    }
    auto bytes = http::make_event_bytes({queue ? "queue" : "artists", std::move(page)});
    std::lock_guard lock(cache_mutex_);
    // The last Hold may have gone during rendering; storing now would keep a page that release()
    // can no longer free. The caller gets its bytes either way.
    if (holders_ > 0) {
        slot.bytes = bytes;
        slot.version = version;
    }
    return bytes;
}

} // namespace orvane::web
