#include "web/event_channel.hpp"

#include <type_traits>
#include <utility>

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

StreamEndpoint::StreamEndpoint(EventChannel::Sender sender, std::shared_ptr<EventPages> pages)
    : sender_(std::move(sender)), pages_(pages), hold_(std::move(pages)) {}

bool StreamEndpoint::send(const Command& command) {
    auto event = stream_event_for(command);
    if (!event)
        return sender_.is_open();
    // The playing flag shows on no page.
    if (*event == StreamEvent::Queue || *event == StreamEvent::Artists)
        pages_->note_change();
    return queue(*event);
}

bool StreamEndpoint::queue(StreamEvent event) {
    return sender_.send_within(event, kQueuedEventBytes, kStreamQueueBytes) ==
           EventChannel::SendStatus::Sent;
}

} // namespace orvane::web
