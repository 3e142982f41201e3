// The event stream GET /sse against a real server and test database: priming order, the
// command-to-event mapping, one rendering shared by all streams, wake-ups, the keep-alive, one
// waiting event of each kind, and dropping a closed stream.
#include <gtest/gtest.h>

#include <algorithm>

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

// Locks the database just for this read, so call it with no lock held.
std::size_t endpoint_count(WebServerFixture& f) {
    return f.db->lock()->update_endpoints.size();
}

// Opens the streams and takes the first three events of each (artists, queue, playing), with
// the lines the server prints for new streams kept off the test's output.
bool open_primed(std::initializer_list<SseClient*> streams) {
    testing::internal::CaptureStdout();
    bool ok = true;
    for (SseClient* s : streams)
        ok = ok && s->open();
    for (int i = 0; ok && i < 3; ++i)
        for (SseClient* s : streams)
            ok = ok && s->next_event(2s).has_value();
    testing::internal::GetCapturedStdout();
    return ok;
}

// "X[...]" of the compact templates for the fixture's library.
std::string artists_of(WebServerFixture& f) {
    // ABBA comes first although fill_library adds Zed first, because the list is expected in name
    // order.
    return "X[x(" + n(f.lib.abba) + " ABBA)x(" + n(f.lib.zed) + " Zed)]";
}

} // namespace

TEST(WebEvents, NewStreamGetsArtistsQueueAndPlayingAtOnce) {
    for (bool playing : {false, true}) {
        WebServerFixture f;
        {
            // The state is written straight into the database before the client connects and no
            // command is broadcast, so the first events can only come from reading the database at
            // connection time.
            auto db = f.db->lock();
            db->playing = playing;
            db->queue = Queue::folder({Queue::song(f.lib.one), Queue::song(f.lib.two)}, "", 0);
        }
        // Capturing starts before the client exists because the "connected" line is printed while
        // the stream is being opened.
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
        // The parts are the current title, the next title and the content. The capital S marks the
        // song at path 0 as current, and the lower-case s marks the one at path 1 as not current.
        EXPECT_EQ(queue->data, "One|Two|S(0 One)s(1 Two)");
        EXPECT_EQ(state->name, "playing");
        EXPECT_EQ(state->data, playing ? "playing" : "paused");
        EXPECT_LT(state->at - start, 200ms); // not paced by the keep-alive tick
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "`Mozilla/5.0 (Test)` connected\n");
        EXPECT_EQ(endpoint_count(f), 1u);
    }
}

TEST(WebEvents, EmptyLibraryStillSendsArtists) {
    // The false skips fill_library, so there are no artists. The page must still get an event with
    // an empty list rather than none.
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
    // Three requests are refused: one with no User-Agent, one with two of them, and one whose
    // value has bytes outside ASCII. None may print the "connected" line or leave an endpoint
    // behind.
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
    SseClient sse(f.port);
    ASSERT_TRUE(open_primed({&sse}));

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

    SseClient a(f.port), b(f.port);
    ASSERT_TRUE(open_primed({&a, &b}));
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
    SseClient sse(f.port);
    ASSERT_TRUE(open_primed({&sse}));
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
    SseClient sse(f.port);
    ASSERT_TRUE(open_primed({&sse}));
    f.db->lock()->broadcast_update(Command::Stop{});
    auto stopped = sse.next(10s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->data, "stopped");
    {
        auto db = f.db->lock();
        for (int i = 0; i < 100000; ++i)
            db->broadcast_update(i % 2 ? Command(Command::Save{}) : Command::ErrorInfo{"", "x"});
        db->broadcast_update(Command::Resume{});
    }
    auto resumed = sse.next(10s);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->data, "playing");
    EXPECT_EQ(endpoint_count(f), 1u);
}

TEST(WebEvents, AnEventOfAKindThatWaitsIsReplacedInItsPlace) {
    using orvane::web::EventQueue;
    using E = orvane::web::StreamEvent;
    struct Case {
        std::vector<E> pushed;
        std::vector<E> sent;
        int wakes; // the stream is woken for a new place only
    };
    const Case cases[] = {
        {{E::Artists, E::Queue, E::Paused}, {E::Artists, E::Queue, E::Paused}, 3},
        {{E::Artists, E::Queue, E::Paused, E::Artists, E::Queue, E::Playing},
         {E::Artists, E::Queue, E::Playing},
         3},
        {{E::Playing, E::Queue, E::Paused, E::Stopped}, {E::Stopped, E::Queue}, 2},
        {{E::Queue, E::Artists, E::Queue, E::Artists, E::Queue}, {E::Queue, E::Artists}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pushed));
        EventQueue queue;
        int wakes = 0;
        queue.on_push([&] { ++wakes; });
        for (E e : c.pushed)
            EXPECT_TRUE(queue.push(e));
        std::vector<E> sent;
        E e{};
        while (queue.pop(e) == EventQueue::Polled::Event)
            sent.push_back(e);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(wakes, c.wakes);
    }

    // A kind sent is queued anew; what is queued when the endpoint goes is still sent.
    EventQueue queue;
    E e{};
    queue.push(E::Artists);
    ASSERT_EQ(queue.pop(e), EventQueue::Polled::Event);
    EXPECT_EQ(queue.pop(e), EventQueue::Polled::Empty);
    queue.push(E::Artists);
    queue.close_sender();
    ASSERT_EQ(queue.pop(e), EventQueue::Polled::Event);
    EXPECT_EQ(e, E::Artists);
    EXPECT_EQ(queue.pop(e), EventQueue::Polled::Ended);
    // Once the stream has ended nothing is taken.
    EventQueue ended;
    ended.close_receiver();
    EXPECT_FALSE(ended.push(E::Queue));
    EXPECT_EQ(ended.pop(e), EventQueue::Polled::Ended);
}

TEST(WebEvents, AStreamBehindIsSentTheNewestStateOfEachKindOnce) {
    // The keep-alive comes after a minute: a quiet second means nothing more was sent.
    WebServerFixture f(orvane::test::compact_templates(), true, slow_keep_alive());
    SseClient sse(f.port);
    ASSERT_TRUE(open_primed({&sse}));
    testing::internal::CaptureStderr();
    {
        // While the lock is held the stream cannot render a queue page: everything below is
        // broadcast before it has sent one, with at most one taken and waiting for the lock.
        auto db = f.db->lock();
        for (int i = 0; i < 100000; ++i)
            db->broadcast_update(Command::QueueGoto{{0}});
        db->broadcast_update(Command::Stop{});
        for (int i = 0; i < 100000; ++i)
            db->broadcast_update(Command::QueueGoto{{1}});
        db->broadcast_update(Command::Resume{});
        EXPECT_EQ(db->update_endpoints.size(), 1u);
    }
    std::vector<std::string> got;
    while (auto e = sse.next_event(1s))
        got.push_back(e->name + " " + (e->name == "playing" ? e->data : ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One queue event and one playing event, in the order they were first queued, and one
    // more queue event when the stream had taken one (before the Stop, or after it) before it
    // waited for the lock. The page never sees the stopped state it missed.
    const std::vector<std::vector<std::string>> allowed = {{"queue ", "playing playing"},
                                                           {"queue ", "queue ", "playing playing"},
                                                           {"queue ", "playing playing", "queue "}};
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
        << testing::PrintToString(got);
    EXPECT_EQ(endpoint_count(f), 1u);
}

TEST(WebEvents, ClosedStreamIsDroppedAtOnce) {
    WebServerFixture f;
    SseClient first(f.port), second(f.port);
    ASSERT_TRUE(open_primed({&first, &second}));
    EXPECT_EQ(endpoint_count(f), 2u);

    // Nothing is broadcast: the stream's end removes its endpoint.
    testing::internal::CaptureStderr();
    first.close();
    EXPECT_TRUE(orvane::test::wait_until([&] { return endpoint_count(f) == 1u; }, 3s));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[info] closing 1 connections, 1 are still active\n");
    // The other stream goes on, and the next broadcast finds nothing more to remove.
    testing::internal::CaptureStderr();
    f.db->lock()->broadcast_update(Command::Stop{});
    auto e = second.next_event(2s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "stopped");
    EXPECT_EQ(endpoint_count(f), 1u);
}

TEST(WebEvents, SlowPageGetsTheNewestPlayingStateWithoutBlockingTheBroadcast) {
    WebServerFixture f(orvane::test::compact_templates(), true, slow_keep_alive());
    testing::internal::CaptureStdout();
    SseClient sse(f.port);
    ASSERT_TRUE(sse.open());
    testing::internal::GetCapturedStdout();
    // The page reads nothing while many commands are broadcast; none of them waits.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i)
        f.db->lock()->broadcast_update(i % 2 ? Command(Command::Pause{}) : Command::Resume{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    std::vector<std::string> states;
    while (auto e = sse.next_event(1s))
        if (e->name == "playing")
            states.push_back(e->data);
    // Some of the states in between may have been replaced unsent; the last one never is.
    ASSERT_FALSE(states.empty());
    EXPECT_LE(states.size(), 2001u);
    EXPECT_EQ(states.back(), "paused");
}
