#include "web/event_channel.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "util/log.hpp"

namespace orvane::web {

using proto::Command;

namespace {

template <class K> constexpr std::optional<StreamEvent> event_of() {
    if constexpr (std::is_same_v<K, Command::Resume>)
        return StreamEvent::Playing;
    else if constexpr (std::is_same_v<K, Command::Pause>)
        return StreamEvent::Paused;
    else if constexpr (std::is_same_v<K, Command::Stop>)
        return StreamEvent::Stopped;
    else if constexpr (std::is_same_v<K, Command::NextSong> ||
                       std::is_same_v<K, Command::QueueUpdate> ||
                       std::is_same_v<K, Command::QueueAdd> ||
                       std::is_same_v<K, Command::QueueInsert> ||
                       std::is_same_v<K, Command::QueueRemove> ||
                       std::is_same_v<K, Command::QueueGoto> ||
                       std::is_same_v<K, Command::QueueSetShuffle>)
        return StreamEvent::Queue;
    else if constexpr (std::is_same_v<K, Command::InitComplete> ||
                       std::is_same_v<K, Command::Save> || std::is_same_v<K, Command::ErrorInfo>)
        return std::nullopt;
    else // the library: SyncDatabase and every addition, change and removal of records
        return StreamEvent::Artists;
}

} // namespace

std::optional<StreamEvent> stream_event_for(const Command& command) {
    return std::visit([](const auto& k) { return event_of<std::decay_t<decltype(k)>>(); },
                      command.v);
}

namespace {

// Playing, Paused and Stopped are one kind: the playing state.
bool same_kind(StreamEvent a, StreamEvent b) {
    auto page = [](StreamEvent e) { return e == StreamEvent::Artists || e == StreamEvent::Queue; };
    return page(a) || page(b) ? a == b : true;
}

} // namespace

bool EventQueue::push(StreamEvent event) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_)
        return false;
    for (std::size_t i = 0; i < size_; ++i)
        if (same_kind(events_[i], event)) {
            events_[i] = event; // the stream was woken for this place when it was filled
            return true;
        }
    events_[size_++] = event; // one of each kind at most: never past kKinds
    if (notify_)
        notify_();
    return true;
}

EventQueue::Polled EventQueue::pop(StreamEvent& out) {
    std::lock_guard lock(mutex_);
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
    if (!event)
        return queue_->open();
    // The playing flag shows on no page.
    if (*event == StreamEvent::Queue || *event == StreamEvent::Artists)
        pages_->note_change();
    return queue(*event);
}

void remove_stream_endpoint(data::SharedDatabase& db, const EventQueue& queue) {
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
        removed = std::move(*it);
        endpoints.erase(it);
        log::plain_info("closing 1 connections, " + std::to_string(endpoints.size()) +
                        " are still active");
    }
}

} // namespace orvane::web
