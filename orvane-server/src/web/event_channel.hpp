// The channel between the database's broadcast and one event stream. Its sending end is the
// stream's update endpoint (data::UpdateEndpoint::CmdChannelAsync): the broadcast hands it every
// command on the thread that applies them, and it queues the event the command makes, if any.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "db/database.hpp"
#include "db/update_endpoint.hpp"
#include "proto/command.hpp"
#include "web/event_pages.hpp"

namespace orvane::web {

// The event a command makes on a stream; nullopt for those that show nothing (InitComplete,
// Save, ErrorInfo).
std::optional<StreamEvent> stream_event_for(const proto::Command& command);

// The events one stream has still to send: at most one of each kind ("artists", "queue",
// "playing"). The page shows only the newest artist list, queue and playing state, so an event
// of a kind already waiting takes that one's place: a burst of commands costs a page one event
// of each kind, and the queue never grows, however far behind the page reads. The replacement
// keeps the place of the one it replaces, so nothing waits longer than it did and a new page
// still gets "artists", "queue" and "playing" first, in that order. Page events carry no data
// of their own (they are rendered when sent); the playing state is the newest one.
class EventQueue {
public:
    enum class Polled { Event, Empty, Ended };

    // Never waits. False once the stream has ended.
    bool push(StreamEvent event);
    // Never waits. Ended once the sender is gone and nothing is left, or the stream has ended.
    Polled pop(StreamEvent& out);
    // False once the stream has ended.
    bool open();
    // `notify` is called (with the queue's lock held, so it must only hand the news on) when an
    // event is queued where none of its kind waited, and when the sender goes.
    void on_push(std::function<void()> notify);
    // The stream has ended: pushes fail from now on and nothing is notified.
    void close_receiver();
    // The endpoint is gone: the stream ends once it has sent what is queued.
    void close_sender();

private:
    static constexpr std::size_t kKinds = 3;

    std::mutex mutex_;
    std::array<StreamEvent, kKinds> events_{};
    std::size_t size_ = 0;
    bool receiver_alive_ = true;
    bool sender_alive_ = true;
    std::function<void()> notify_;
};

class StreamEndpoint final : public data::AsyncCommandSender {
public:
    StreamEndpoint(std::shared_ptr<EventQueue> queue, std::shared_ptr<EventPages> pages);
    ~StreamEndpoint() override;

    // Never waits. A command that shows nothing is not queued; false once the stream has
    // ended, which removes the endpoint.
    bool send(const proto::Command& command) override;
    // Queues an event without a command (the priming of a new stream).
    bool queue(StreamEvent event) { return queue_->push(event); }
    bool feeds(const EventQueue& queue) const { return queue_.get() == &queue; }

private:
    std::shared_ptr<EventQueue> queue_;
    std::shared_ptr<EventPages> pages_;
    EventPages::Hold hold_;
};

// Takes the endpoint that feeds `queue` out of the database's update endpoints, if a broadcast
// has not done so already, and prints the closing line a broadcast would. Locks the database
// for the search only; the endpoint is dropped after the lock is released.
void remove_stream_endpoint(data::SharedDatabase& db, const EventQueue& queue);

} // namespace orvane::web
