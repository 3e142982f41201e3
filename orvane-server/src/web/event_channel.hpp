// The channel between the database's broadcast and one event stream. Its sending end is the
// stream's update endpoint (data::UpdateEndpoint::CmdChannelAsync): the broadcast hands it every
// command on the thread that applies them, and it queues the event the command makes, if any.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "data/update_endpoint.hpp"
#include "proto/command.hpp"
#include "util/channel.hpp"
#include "web/event_pages.hpp"

namespace orvane::web {

// The event a command makes on a stream; nullopt for those that show nothing (InitComplete,
// Save, ErrorInfo).
std::optional<StreamEvent> stream_event_for(const proto::Command& command);

using EventChannel = Channel<StreamEvent>;

// A queued event holds its kind only (16 bytes with its cost); its text is made when the stream
// takes it. A stream whose queue would pass kStreamQueueBytes is closed like a failed write,
// and the page reconnects and starts again from the current state.
inline constexpr std::size_t kQueuedEventBytes = 16;
inline constexpr std::size_t kStreamQueueBytes = std::size_t{1} << 20;

class StreamEndpoint final : public data::AsyncCommandSender {
public:
    StreamEndpoint(EventChannel::Sender sender, std::shared_ptr<EventPages> pages);

    // Never waits. A command that shows nothing is not queued; false once the stream has
    // closed or fell too far behind, which removes the endpoint.
    bool send(const proto::Command& command) override;
    // Queues an event without a command (the priming of a new stream).
    bool queue(StreamEvent event);

private:
    EventChannel::Sender sender_;
    std::shared_ptr<EventPages> pages_;
    EventPages::Hold hold_;
};

} // namespace orvane::web
