/*
 * Turns a broadcast command into at most one stream event and keeps it until the stream pops it.
 * StreamEndpoint::send runs on the broadcasting side: it classifies the command, marks the cached
 * pages outdated where needed, and pushes. Both ends share one EventQueue under its mutex, and
 * either end closes by setting its own flag, which the other learns from push or pop.
 */
#include "web/event_channel.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "util/log.hpp"
#include "util/overload.hpp"

namespace orvane::web {

using proto::Command;

namespace {

using C = Command;

template <class K>
concept QueueChange = OneOf<K, C::NextSong, C::QueueUpdate, C::QueueAdd, C::QueueInsert,
                            C::QueueRemove, C::QueueGoto, C::QueueSetShuffle>;

// SyncDatabase and every addition, change and removal of records.
template <class K>
concept LibraryChange =
    OneOf<K, C::SyncDatabase, C::AddSong, C::AddAlbum, C::AddArtist, C::AddCover, C::ModifySong,
          C::ModifyAlbum, C::ModifyArtist, C::RemoveSong, C::RemoveAlbum, C::RemoveArtist,
          C::SetSongDuration, C::TagSongFlagSet, C::TagSongFlagUnset, C::TagAlbumFlagSet,
          C::TagAlbumFlagUnset, C::TagArtistFlagSet, C::TagArtistFlagUnset, C::TagSongPropertySet,
          C::TagSongPropertyUnset, C::TagAlbumPropertySet, C::TagAlbumPropertyUnset,
          C::TagArtistPropertySet, C::TagArtistPropertyUnset>;

// Seen by no page.
template <class K>
concept UnshownCommand = OneOf<K, C::InitComplete, C::Save, C::ErrorInfo>;

} // namespace

std::optional<StreamEvent> stream_event_for(const Command& command) {
    using Event = std::optional<StreamEvent>;
    // There is no catch-all branch, so a command type that is in none of the lists above fails to
    // compile instead of being dropped silently. A type in two lists would be ambiguous.
    return std::visit(Overload{
                          [](const C::Resume&) -> Event { return StreamEvent::Playing; },
                          [](const C::Pause&) -> Event { return StreamEvent::Paused; },
                          [](const C::Stop&) -> Event { return StreamEvent::Stopped; },
                          [](const QueueChange auto&) -> Event { return StreamEvent::Queue; },
                          [](const LibraryChange auto&) -> Event { return StreamEvent::Artists; },
                          [](const UnshownCommand auto&) -> Event { return std::nullopt; },
                      },
                      command.v);
}

namespace {

// Playing, Paused and Stopped are one kind: the playing state.
bool same_kind(StreamEvent a, StreamEvent b) {
    auto page = [](StreamEvent e) { return e == StreamEvent::Artists || e == StreamEvent::Queue; };
    // Paused and Playing match because neither is a page; Queue and Playing do not, because one is
    // a page and the values differ.
    return page(a) || page(b) ? a == b : true;
}

} // namespace

bool EventQueue::push(StreamEvent event) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_)
        return false;
    for (std::size_t i = 0; i < size_; ++i)
        if (same_kind(events_[i], event)) {
            // With Artists, Queue, Playing waiting, a push of Paused leaves Artists, Queue,
            // Paused.
            events_[i] = event; // the stream was woken for this place when it was filled
            return true;
        }
    events_[size_++] = event; // one of each kind at most: never past kKinds
    // Runs under mutex_, which is not recursive: a callback that called pop or push here would
    // lock it a second time.
    if (notify_)
        notify_();
    return true;
}

EventQueue::Polled EventQueue::pop(StreamEvent& out) {
    std::lock_guard lock(mutex_);
    // Waiting events still come out after the sender has gone; Ended is reported only once size_
    // is 0. Without an event, `out` is left untouched.
    if (size_ == 0)
        return sender_alive_ && receiver_alive_ ? Polled::Empty : Polled::Ended;
    out = events_[0];
    for (std::size_t i = 1; i < size_; ++i)
        events_[i - 1] = events_[i];
    --size_;
    return Polled::Event;
}

bool EventQueue::open() {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
}

// Installing a callback reports nothing about events already waiting or a sender already gone; pop
// shows those.
void EventQueue::on_push(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

void EventQueue::close_receiver() {
    std::function<void()> dropped; // destroyed outside the lock
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    size_ = 0;
    dropped = std::move(notify_);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
    // tests of notify_ elsewhere.
    notify_ = nullptr;
}

void EventQueue::close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
    if (notify_)
        notify_();
}

StreamEndpoint::StreamEndpoint(std::shared_ptr<EventQueue> queue, std::shared_ptr<EventPages> pages)
    : queue_(std::move(queue)), pages_(pages), hold_(std::move(pages)) {}

StreamEndpoint::~StreamEndpoint() {
    queue_->close_sender();
}

bool StreamEndpoint::send(const Command& command) {
    auto event = stream_event_for(command);
    // Even a command without an event, such as Save, reports an ended stream.
    if (!event)
        return queue_->open();
    // The playing flag shows on no page.
    if (*event == StreamEvent::Queue || *event == StreamEvent::Artists)
        pages_->note_change();
    // The version was raised first. In the other order a stream could pop the event, find the
    // cached page still current and send the old state.
    return queue(*event);
}

void remove_stream_endpoint(data::SharedDatabase& db, const EventQueue& queue) {
    // Dropping the last owner runs ~StreamEndpoint, which takes the queue's mutex and, through
    // hold_, the cache mutex.
    data::UpdateEndpoint removed; // dropped after the lock is released
    {
        auto guard = db.lock();
        auto& endpoints = guard->update_endpoints;
        auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& endpoint) {
            const auto* async = std::get_if<data::UpdateEndpoint::CmdChannelAsync>(&endpoint.v);
            const auto* stream =
                async ? dynamic_cast<const StreamEndpoint*>(async->sender.get()) : nullptr;
            return stream && stream->feeds(queue);
        });
        if (it == endpoints.end())
            return; // a broadcast found the stream ended and removed it
        // Erased before the count is taken: of three endpoints, the line reports two still active.
        removed = std::move(*it);
        endpoints.erase(it);
        log::plain_info("closing 1 connections, " + std::to_string(endpoints.size()) +
                        " are still active");
    }
}

} // namespace orvane::web
