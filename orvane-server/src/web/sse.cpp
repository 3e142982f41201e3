#include "web/sse.hpp"

#include <cstdio>
#include <memory>
#include <type_traits>

#include "platform/http/async_command_channel.hpp"

namespace orvane::web {

namespace http = platform::http;
using proto::Command;

namespace {

enum class Shows { Playing, Queue, Artists, Nothing };

template <class K> constexpr Shows shows() {
    if constexpr (std::is_same_v<K, Command::Resume> || std::is_same_v<K, Command::Pause> ||
                  std::is_same_v<K, Command::Stop>)
        return Shows::Playing;
    else if constexpr (std::is_same_v<K, Command::NextSong> ||
                       std::is_same_v<K, Command::QueueUpdate> ||
                       std::is_same_v<K, Command::QueueAdd> ||
                       std::is_same_v<K, Command::QueueInsert> ||
                       std::is_same_v<K, Command::QueueRemove> ||
                       std::is_same_v<K, Command::QueueGoto> ||
                       std::is_same_v<K, Command::QueueSetShuffle>)
        return Shows::Queue;
    else if constexpr (std::is_same_v<K, Command::InitComplete> ||
                       std::is_same_v<K, Command::Save> || std::is_same_v<K, Command::ErrorInfo>)
        return Shows::Nothing;
    else // the library: SyncDatabase and every addition, change and removal of records
        return Shows::Artists;
}

} // namespace

std::optional<http::Event> event_for_command(const Command& command, const AppState& state) {
    Shows what =
        std::visit([](const auto& k) { return shows<std::decay_t<decltype(k)>>(); }, command.v);
    switch (what) {
    case Shows::Playing:
        return http::Event{"playing", command.is<Command::Resume>()  ? "playing"
                                      : command.is<Command::Pause>() ? "paused"
                                                                     : "stopped"};
    case Shows::Queue: {
        auto db = state.db->lock();
        return http::Event{"queue", queue_page(*db, *state.html)};
    }
    case Shows::Artists: {
        auto db = state.db->lock();
        return http::Event{"artists", artists_page(*db, *state.html)};
    }
    case Shows::Nothing:
        break;
    }
    return std::nullopt;
}

http::Response sse_handler(const AppState& state, const std::optional<std::string>& user_agent) {
    if (!user_agent)
        return http::Response::error(400, "Header of type `user-agent` was missing");

    // The server's one line on standard output, written whole.
    std::string line = "`" + *user_agent + "` connected\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    auto [endpoint, receiver] = http::make_async_command_channel();
    {
        // Priming and registration under one lock: every command applied later reaches the
        // channel after the priming commands, and none is missed.
        auto db = state.db->lock();
        endpoint->send(std::make_shared<const Command>(Command::SyncDatabase{}));
        endpoint->send(std::make_shared<const Command>(Command::NextSong{}));
        endpoint->send(db->playing ? std::make_shared<const Command>(Command::Resume{})
                                   : std::make_shared<const Command>(Command::Pause{}));
        db->update_endpoints.emplace_back().v.emplace<data::UpdateEndpoint::CmdChannelAsync>(
            std::move(endpoint));
    }

    // The stream never waits on its channel: what is queued is drained one event at a time,
    // otherwise the keep-alive tick asks again.
    auto rx = std::make_shared<http::CommandChannel::Receiver>(std::move(receiver));
    return http::Response::event_stream([rx, state]() -> std::optional<http::Event> {
        auto got = rx->try_recv();
        if (got.status != http::CommandChannel::Status::Item)
            return std::nullopt;
        return event_for_command(**got.item, state);
    });
}

} // namespace orvane::web
