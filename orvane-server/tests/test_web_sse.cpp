// The event stream GET /sse against a real server and test database: priming order, the
// command-to-event mapping, one rendering shared by all streams, wake-ups, the keep-alive, the
// bound on a stream's queue, and dropping a closed stream.
#include <gtest/gtest.h>

#include "http_test_client.hpp"
#include "web/event_channel.hpp"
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

// A server whose keep-alive comes only after a minute.
orvane::platform::http::ServerLimits slow_keep_alive() {
    orvane::platform::http::ServerLimits limits;
    limits.keep_alive_ms = 60'000;
    return limits;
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
    orvane::web::EventPages pages;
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
        {"Resume", "event:playing\ndata:playing\n\n"},
        {"Pause", "event:playing\ndata:paused\n\n"},
        {"Stop", "event:playing\ndata:stopped\n\n"},
        {"NextSong", "event:queue\ndata:||\n\n"},
        {"QueueUpdate", "event:queue\ndata:||\n\n"},
        {"QueueAdd", "event:queue\ndata:||\n\n"},
        {"QueueInsert", "event:queue\ndata:||\n\n"},
        {"QueueRemove", "event:queue\ndata:||\n\n"},
        {"QueueGoto", "event:queue\ndata:||\n\n"},
        {"QueueSetShuffle", "event:queue\ndata:||\n\n"},
        {"InitComplete", ""},
        {"Save", ""},
        {"ErrorInfo", ""},
    };
    for (std::size_t i = 0; i < std::variant_size_v<Command::Variant>; ++i) {
        Command c = kind_at(i);
        auto event = orvane::web::stream_event_for(c);
        std::string got = event ? *pages.event(*event, *db, *html) : "";
        auto it = expected.find(c.name());
        // Everything else is SyncDatabase or a record change: the artist list.
        std::string want = it == expected.end() ? "event:artists\ndata:X[]\n\n" : it->second;
        EXPECT_EQ(got, want) << c.name();
    }
}

TEST(WebEvents, APageIsRenderedOnceForAllStreamsUntilTheNextChange) {
    WebServerFixture f;
    auto& pages = *f.state.pages;
    auto event = [&](orvane::web::StreamEvent e) { return pages.event(e, *f.db, *f.state.html); };
    using orvane::web::StreamEvent;
    // Without a stream nothing is kept: each asks anew.
    EXPECT_NE(event(StreamEvent::Queue), event(StreamEvent::Queue));

    testing::internal::CaptureStdout();
    SseClient a(f.port), b(f.port);
    ASSERT_TRUE(a.open() && b.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(a.next_event(2s) && b.next_event(2s));
    testing::internal::GetCapturedStdout();
    auto queue = event(StreamEvent::Queue);
    auto artists = event(StreamEvent::Artists);
    EXPECT_EQ(event(StreamEvent::Queue), queue);
    EXPECT_EQ(event(StreamEvent::Artists), artists);

    // A queue change reaches both streams; they send the same rendering of the new state.
    f.sender.send(Command::QueueAdd{{}, {Queue::song(f.lib.one)}});
    auto ea = a.next_event(2s), eb = b.next_event(2s);
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->raw, eb->raw);
    EXPECT_EQ(ea->data, "One||S(0 One)");
    auto after = event(StreamEvent::Queue);
    EXPECT_NE(after, queue);
    EXPECT_EQ(*after, ea->raw);
    EXPECT_EQ(event(StreamEvent::Queue), after);
    // Any change of what pages show makes both pages anew; the playing state changes neither.
    EXPECT_NE(event(StreamEvent::Artists), artists);
    f.db->lock()->broadcast_update(Command::Pause{});
    ASSERT_TRUE(a.next_event(2s) && b.next_event(2s));
    EXPECT_EQ(event(StreamEvent::Queue), after);
    // A renamed song shows in the queue page made for the next queue event.
    auto renamed = *f.db->lock()->songs.get(f.lib.one);
    renamed.title = "Uno";
    f.sender.send(Command::ModifySong{renamed});
    ASSERT_TRUE(a.next_event(2s));
    f.sender.send(Command::NextSong{});
    auto next = a.next_event(2s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->name, "queue");
    EXPECT_NE(next->data.find("Uno"), std::string::npos) << next->data;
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

TEST(WebEvents, CommandsThatShowNothingAreNeverQueuedAndDelayNothing) {
    // The keep-alive comes after a minute here: what arrives sooner was sent when queued.
    WebServerFixture f(orvane::test::compact_templates(), true, slow_keep_alive());
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sse.next_event(2s));
    testing::internal::GetCapturedStdout();
    {
        auto db = f.db->lock();
        db->broadcast_update(Command::Pause{});
        for (int i = 0; i < 100000; ++i) // far more than a stream's queue holds
            db->broadcast_update(i % 2 ? Command(Command::Save{}) : Command::ErrorInfo{"", "x"});
        db->broadcast_update(Command::Resume{});
    }
    auto paused = sse.next(10s);
    auto resumed = sse.next(10s);
    ASSERT_TRUE(paused && resumed);
    EXPECT_EQ(paused->data, "paused");
    EXPECT_EQ(resumed->data, "playing");
    EXPECT_EQ(endpoint_count(f), 1u);
}

TEST(WebEvents, AStreamTooFarBehindIsClosedLikeAFailedWrite) {
    WebServerFixture f;
    testing::internal::CaptureStdout();
    SseClient slow(f.port);
    ASSERT_TRUE(slow.open());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(slow.next_event(2s));
    testing::internal::GetCapturedStdout();
    // While the lock is held the stream cannot render a queue page, so its events pile up.
    const std::size_t held = orvane::web::kStreamQueueBytes / orvane::web::kQueuedEventBytes;
    std::size_t sent = 0;
    testing::internal::CaptureStderr();
    {
        auto db = f.db->lock();
        while (!db->update_endpoints.empty() && sent < 2 * held) {
            db->broadcast_update(Command::QueueGoto{{0}});
            ++sent;
        }
        EXPECT_TRUE(db->update_endpoints.empty());
    }
    // The stream had taken one event at most (it waits for the lock to render it).
    EXPECT_GE(sent, held + 1);
    EXPECT_LE(sent, held + 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[info] closing 1 connections, 0 are still active\n"), std::string::npos)
        << err;
    // The stream ends after what it had taken; the page reconnects and starts afresh.
    std::size_t events = 0;
    while (slow.next_event(5s))
        ++events;
    EXPECT_LE(events, 2u);
    EXPECT_TRUE(slow.conn().wait_closed(5s));
    testing::internal::CaptureStdout();
    SseClient again(f.port);
    ASSERT_TRUE(again.open());
    auto artists = again.next_event(2s);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(artists);
    EXPECT_EQ(artists->name, "artists");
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
        // Nothing but a broadcast removes an endpoint: two keep-alives later on the other
        // stream (the server wrote to both streams meanwhile) the closed one is still there.
        for (int keep_alives = 0; keep_alives < 2;) {
            auto item = second.next(2s);
            ASSERT_TRUE(item);
            keep_alives += item->comment ? 1 : 0;
        }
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
