// The event stream GET /sse against a real server and test database: priming order, the
// command-to-event mapping, pacing by the keep-alive tick, and dropping a closed stream.
#include <gtest/gtest.h>

#include "http_test_client.hpp"
#include "web/sse.hpp"
#include "web_test_support.hpp"

using orvane::data::Queue;
using orvane::proto::Command;
using orvane::test::http_request;
using orvane::test::SseClient;
using orvane::test::WebServerFixture;
using namespace std::chrono_literals;

namespace {

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

std::size_t endpoint_count(WebServerFixture& f) {
    return f.db->lock()->update_endpoints.size();
}

// "X[...]" of the compact templates for the fixture's library.
std::string artists_of(WebServerFixture& f) {
    return "X[x(" + n(f.lib.abba) + " ABBA)x(" + n(f.lib.zed) + " Zed)]";
}

} // namespace

TEST(WebEvents, NewStreamGetsArtistsQueueAndPlayingAtOnce) {
    for (bool playing : {false, true}) {
        WebServerFixture f;
        {
            auto db = f.db->lock();
            db->playing = playing;
            db->queue = Queue::folder({Queue::song(f.lib.one), Queue::song(f.lib.two)}, "", 0);
        }
        testing::internal::CaptureStdout();
        SseClient sse(f.port, "/sse", "Mozilla/5.0 (Test)");
        ASSERT_TRUE(sse.open());
        EXPECT_EQ(sse.status(), 200);
        EXPECT_EQ(sse.head().header("content-type"), "text/event-stream");
        EXPECT_EQ(sse.head().header("cache-control"), "no-cache");
        auto start = std::chrono::steady_clock::now();
        auto artists = sse.next(2s);
        auto queue = sse.next(2s);
        auto state = sse.next(2s);
        ASSERT_TRUE(artists && queue && state);
        EXPECT_EQ(artists->name, "artists");
        EXPECT_EQ(artists->data, artists_of(f));
        EXPECT_EQ(queue->name, "queue");
        EXPECT_EQ(queue->data, "One|Two|S(0 One)s(1 Two)");
        EXPECT_EQ(state->name, "playing");
        EXPECT_EQ(state->data, playing ? "playing" : "paused");
        EXPECT_LT(state->at - start, 200ms); // not paced by the keep-alive tick
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "`Mozilla/5.0 (Test)` connected\n");
        EXPECT_EQ(endpoint_count(f), 1u);
    }
}

TEST(WebEvents, EmptyLibraryStillSendsArtists) {
    WebServerFixture f(orvane::test::compact_templates(), false);
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    auto artists = sse.next(2s);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(artists);
    EXPECT_EQ(artists->name, "artists");
    EXPECT_EQ(artists->data, "X[]");
}

TEST(WebEvents, StreamWithoutUserAgentIsRefused) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    auto reply = http_request(f.port, "GET", "/sse", {}, std::nullopt);
    auto twice = http_request(f.port, "GET", "/sse", {"User-Agent: b"}, "a");
    auto binary = http_request(f.port, "GET", "/sse", {}, "caf\xC3\xA9");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(reply && twice && binary);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(twice->status, 400);
    EXPECT_EQ(binary->status, 400);
    EXPECT_EQ(endpoint_count(f), 0u);
}

TEST(WebEvents, CommandsBecomeEventsWithTheCurrentState) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sse.next_event(2s));
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(http_request(f.port, "POST", "/stop")->status, 200);
    auto stopped = sse.next_event(2s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->name, "playing");
    EXPECT_EQ(stopped->data, "stopped");

    ASSERT_EQ(http_request(f.port, "POST", "/queue/add-album/" + n(f.lib.gold))->status, 200);
    auto queue = sse.next_event(2s);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->name, "queue");
    EXPECT_EQ(queue->data,
              "One|Two|F(0 Gold &amp; &lt;More&gt;[S(0-0 One)s(0-1 Two)s(0-2 Three)])");

    // Library changes show the whole artist list as it is when the event is made.
    f.sender.send(Command::ModifyArtist{[&] {
        auto a = *f.db->lock()->artists.get(f.lib.zed);
        a.name = "AAA";
        return a;
    }()});
    auto artists = sse.next_event(2s);
    ASSERT_TRUE(artists);
    EXPECT_EQ(artists->name, "artists");
    EXPECT_EQ(artists->data, "X[x(" + n(f.lib.zed) + " AAA)x(" + n(f.lib.abba) + " ABBA)]");
}

TEST(WebEvents, EveryCommandKindMapsToItsEvent) {
    auto html = orvane::test::compact_templates();
    orvane::test::TempDir dir;
    auto db = std::make_shared<orvane::data::SharedDatabase>(
        orvane::data::Database::new_empty_in_dir(dir.path(), dir.path()));
    orvane::web::AppState state{db, html};
    // Every variant, by index, with its default payload.
    auto kind_at = [](std::size_t i) {
        Command c;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((i == I ? (void)(c.v = std::variant_alternative_t<I, Command::Variant>{}) : (void)0),
             ...);
        }
        (std::make_index_sequence<std::variant_size_v<Command::Variant>>{});
        return c;
    };
    const std::map<std::string, std::string> expected = {
        {"Resume", "playing:playing"},
        {"Pause", "playing:paused"},
        {"Stop", "playing:stopped"},
        {"NextSong", "queue"},
        {"QueueUpdate", "queue"},
        {"QueueAdd", "queue"},
        {"QueueInsert", "queue"},
        {"QueueRemove", "queue"},
        {"QueueGoto", "queue"},
        {"QueueSetShuffle", "queue"},
        {"InitComplete", ""},
        {"Save", ""},
        {"ErrorInfo", ""},
    };
    for (std::size_t i = 0; i < std::variant_size_v<Command::Variant>; ++i) {
        Command c = kind_at(i);
        auto event = orvane::web::event_for_command(c, state);
        std::string got;
        if (event) {
            got = event->name;
            if (event->name == "playing") {
                got += ":" + event->data;
            } else if (event->name == "queue") {
                EXPECT_EQ(event->data, "||");
            } else if (event->name == "artists") {
                EXPECT_EQ(event->data, "X[]");
            }
        }
        auto it = expected.find(c.name());
        // Everything else is SyncDatabase or a record change: the artist list.
        std::string want = it == expected.end() ? "artists" : it->second;
        EXPECT_EQ(got, want) << c.name();
    }
}

TEST(WebEvents, KeepAliveEvery250Milliseconds) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sse.next_event(2s));
    testing::internal::GetCapturedStdout();
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        auto c = sse.next(2s);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->comment);
        EXPECT_EQ(c->raw, ":\n\n");
        EXPECT_GT(c->at - last, 200ms);
        EXPECT_LT(c->at - last, 1000ms);
        last = c->at;
    }
}

TEST(WebEvents, ADroppedCommandHoldsTheRestUntilTheNextTick) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sse.next_event(2s));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sse.next(2s)); // a keep-alive: the timer has just restarted
    {
        auto db = f.db->lock();
        db->broadcast_update(Command::Pause{});
        db->broadcast_update(Command::Save{});
        db->broadcast_update(Command::Resume{});
    }
    auto paused = sse.next(2s);
    auto resumed = sse.next(2s);
    ASSERT_TRUE(paused && resumed);
    EXPECT_EQ(paused->data, "paused");
    EXPECT_FALSE(resumed->comment); // the tick found the event, no comment in between
    EXPECT_EQ(resumed->data, "playing");
    EXPECT_GT(resumed->at - paused->at, 200ms);

    // Without the dropped command the two come together.
    {
        auto db = f.db->lock();
        db->broadcast_update(Command::Pause{});
        db->broadcast_update(Command::Resume{});
    }
    auto a = sse.next_event(2s);
    auto b = sse.next_event(2s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, "paused");
    EXPECT_EQ(b->data, "playing");
    EXPECT_LT(b->at - a->at, 150ms);
}

TEST(WebEvents, ClosedStreamIsDroppedAtTheNextBroadcast) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    {
        SseClient first(f.port), second(f.port);
        ASSERT_TRUE(first.open() && second.open());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(first.next_event(2s) && second.next_event(2s));
        EXPECT_EQ(endpoint_count(f), 2u);
        first.close();
        // Nothing but a broadcast removes an endpoint.
        orvane::test::sleep_ms(300);
        EXPECT_EQ(endpoint_count(f), 2u);
        testing::internal::GetCapturedStdout();

        testing::internal::CaptureStderr();
        ASSERT_TRUE(orvane::test::wait_until(
            [&] {
                f.db->lock()->broadcast_update(Command::ErrorInfo{"", "tick"});
                return endpoint_count(f) == 1u;
            },
            3s));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[info] closing 1 connections, 1 are still active\n"), std::string::npos)
            << err;
        // The other stream goes on.
        f.db->lock()->broadcast_update(Command::Stop{});
        auto e = second.next_event(2s);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->data, "stopped");
    }
}

TEST(WebEvents, SlowPageAccumulatesCommandsWithoutBlockingTheBroadcast) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    testing::internal::GetCapturedStdout();
    // The page reads nothing while many commands are broadcast; none of them waits.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i)
        f.db->lock()->broadcast_update(i % 2 ? Command(Command::Pause{}) : Command::Resume{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    int playing_events = 0;
    while (auto e = sse.next_event(2s)) {
        if (e->name == "playing")
            ++playing_events;
        if (playing_events == 2001)
            break;
    }
    EXPECT_EQ(playing_events, 2001); // the priming one and every broadcast
}
