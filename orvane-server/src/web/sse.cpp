#include "web/sse.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "web/event_channel.hpp"

namespace orvane::web {

namespace http = platform::http;

namespace {

// The receiving end of one stream's channel, read by the HTTP server's stream.
class StreamSource final : public http::EventSource {
public:
    StreamSource(EventChannel::Receiver receiver, AppState state)
        : receiver_(std::move(receiver)), state_(std::move(state)) {}

    void start(http::Waker wake) override { receiver_.on_send(std::move(wake)); }

    Next next() override {
        auto got = receiver_.poll();
        switch (got.status) {
        case EventChannel::RecvStatus::Item:
            return state_.pages->event(*got.item, *state_.db, *state_.html);
        case EventChannel::RecvStatus::Closed:
            return End{};
        case EventChannel::RecvStatus::Timeout:
            break;
        }
        return Pending{};
    }

    // The endpoint broke the channel: the stream fell too far behind.
    bool ended() override { return receiver_.is_closed(); }

private:
    EventChannel::Receiver receiver_;
    AppState state_;
};

} // namespace

http::Response sse_handler(const AppState& state, const std::optional<std::string>& user_agent) {
    if (!user_agent)
        return http::Response::error(400, "Header of type `user-agent` was missing");

    // The server's one line on standard output, written whole.
    std::string line = "`" + *user_agent + "` connected\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);

    auto [sender, receiver] = EventChannel::make();
    auto endpoint = std::make_unique<StreamEndpoint>(std::move(sender), state.pages);
    {
        // Priming and registration under one lock: every command applied later reaches the
        // channel after the priming events, and none is missed.
        auto db = state.db->lock();
        endpoint->queue(StreamEvent::Artists);
        endpoint->queue(StreamEvent::Queue);
        endpoint->queue(db->playing ? StreamEvent::Playing : StreamEvent::Paused);
        db->update_endpoints.emplace_back().v.emplace<data::UpdateEndpoint::CmdChannelAsync>(
            std::move(endpoint));
    }
    return http::Response::event_stream(std::make_shared<StreamSource>(std::move(receiver), state));
}

} // namespace orvane::web
