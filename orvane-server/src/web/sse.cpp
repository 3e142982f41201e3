#include "web/sse.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "web/event_channel.hpp"

namespace orvane::web {

namespace http = platform::http;

namespace {

// The receiving end of one stream's queue, read by the HTTP server's stream. It lives as long
// as the stream's connection; when it goes, its endpoint goes with it, so a closed page leaves
// nothing behind in the database.
class StreamSource final : public http::EventSource {
public:
    StreamSource(std::shared_ptr<EventQueue> queue, AppState state)
        : queue_(std::move(queue)), state_(std::move(state)) {}

    ~StreamSource() override {
        queue_->close_receiver();
        remove_stream_endpoint(*state_.db, *queue_);
    }

    void start(http::Waker wake) override { queue_->on_push(std::move(wake)); }

    Next next() override {
        StreamEvent event{};
        switch (queue_->pop(event)) {
        case EventQueue::Polled::Event:
            return state_.pages->event(event, *state_.db, *state_.html);
        case EventQueue::Polled::Ended:
            return End{};
        case EventQueue::Polled::Empty:
            break;
        }
        return Pending{};
    }

private:
    std::shared_ptr<EventQueue> queue_;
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

    auto queue = std::make_shared<EventQueue>();
    auto endpoint = std::make_unique<StreamEndpoint>(queue, state.pages);
    {
        // Priming and registration under one lock: every command applied later reaches the
        // queue after the priming events, and none is missed.
        auto db = state.db->lock();
        endpoint->queue(StreamEvent::Artists);
        endpoint->queue(StreamEvent::Queue);
        endpoint->queue(db->playing ? StreamEvent::Playing : StreamEvent::Paused);
        db->update_endpoints.emplace_back().v.emplace<data::UpdateEndpoint::CmdChannelAsync>(
            std::move(endpoint));
    }
    return http::Response::event_stream(std::make_shared<StreamSource>(std::move(queue), state));
}

} // namespace orvane::web
