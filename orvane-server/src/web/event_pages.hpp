// The texts of an event stream's events. A page event ("queue", "artists") shows the whole state
// when it is made; it is rendered once per change of state and its wire form is shared by every
// stream, so a large queue costs one rendering per change however many pages follow it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "db/database.hpp"
#include "platform/http/http.hpp"
#include "web/html.hpp"

namespace orvane::web {

// What a stream sends: a page event, or a "playing" event with the playback state.
enum class StreamEvent : std::uint8_t { Artists, Queue, Playing, Paused, Stopped };

class EventPages {
public:
    // Each registered stream holds one while it lives; pages are kept only while one is held,
    // so nothing stays behind once the last page has gone.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<EventPages> pages);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<EventPages> pages_;
    };

    // A command that changes what the pages show is being broadcast (under the database lock):
    // the pages made so far are out of date.
    void note_change() { version_.fetch_add(1, std::memory_order_acq_rel); }

    // The event's wire form. A page is rendered under the database lock from the state at this
    // moment, unless the one made since the last change is still at hand; a "playing" event is
    // a constant. Safe from any thread; takes the database lock only to render.
    platform::http::EventBytes event(StreamEvent event, data::SharedDatabase& db,
                                     const AppHtml& html);

private:
    struct Slot {
        std::mutex render; // one rendering of a page at a time; taken before the database lock
        std::uint64_t version = 0;
        platform::http::EventBytes bytes;
    };

    void release();

    std::atomic<std::uint64_t> version_{0};
    // Guards holders_ and the slots' version and bytes; never held while waiting for another lock.
    std::mutex cache_mutex_;
    std::size_t holders_ = 0;
    Slot queue_, artists_;
};

} // namespace orvane::web
