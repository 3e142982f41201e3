// Every web route through a real HTTP client against a real server and a test database; the
// fixture's loop applies the commands the routes send, as the server loop does.
#include <gtest/gtest.h>

#include "http_test_client.hpp"
#include "web/routes.hpp"
#include "web_test_support.hpp"

using orvane::data::IndexPath;
using orvane::data::Queue;
using orvane::proto::Command;
using orvane::test::http_request;
using orvane::test::WebServerFixture;
using namespace std::chrono_literals;

namespace {

// Covers the web routes in three steps: the status and body of pages, the exact command that a
// POST puts on the channel, and the queue that results once the loop has applied it. Tests that
// look at commands or at the queue wait for the loop thread after the reply, since the loop works
// on its own thread. Two tests do without the fixture: one builds a router around a channel that
// has no receiver, the other calls the path parser directly.
std::string n(std::uint64_t v) {
    return std::to_string(v);
}

} // namespace

TEST(WebRoutes, PagesAndStatuses) {
    WebServerFixture f;
    struct Case {
        const char* method;
        std::string path;
        int status;
        std::string body; // checked when the status is 200
    };
    // Ids come from the database, so the expected page is built from them. The name is stored as
    // "Gold & <More>" and must reach the page escaped, with the songs in the order they were
    // added.
    const std::string gold = "W(" + n(f.lib.gold) + " Gold &amp; &lt;More&gt;[t(" + n(f.lib.one) +
                             " One)t(" + n(f.lib.two) + " Two)t(" + n(f.lib.three) + " Three)])";
    // An unknown GET path falls back to the root page, but a known path with the wrong method gets
    // 405 instead of that fallback. A well-formed id that finds nothing is a normal page with
    // status 200, while an id that is not an unsigned integer is a 400.
    const Case cases[] = {
        {"GET", "/", 200, "ROOT"},
        {"GET", "/anything/else", 200, "ROOT"},
        {"GET", "/queue/goto/1", 405, ""},
        {"POST", "/", 405, ""},
        {"POST", "/anything/else", 405, ""},
        {"GET", "/pause", 405, ""},
        {"GET", "/artist-view/" + n(f.lib.zed), 200, "V(" + n(f.lib.zed) + " Zed[])"},
        {"GET", "/artist-view/999", 200,
         "<h1>Bad ID</h1><p>There is no artist with the id 999 in the database</p>"},
        {"GET", "/artist-view/x", 400, ""},
        {"GET", "/album-view/" + n(f.lib.gold), 200, gold},
        {"GET", "/album-view/999", 200,
         "<h1>Bad ID</h1><p>There is no album with the id 999 in the database</p>"},
        {"GET", "/album-view/abc", 400, ""},
        {"GET", "/album-view/-1", 400, ""},
        {"POST", "/album-view/1", 405, ""},
        {"POST", "/queue/add-song/abc", 400, ""},
        {"POST", "/queue/add-album/1.5", 400, ""},
        {"PUT", "/next", 405, ""},
    };
    for (const auto& c : cases) {
        auto reply = http_request(f.port, c.method, c.path);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(reply->body, c.body) << c.path;
            EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8") << c.path;
        }
    }
    EXPECT_TRUE(f.commands().empty()); // no page sends anything
}

TEST(WebRoutes, PostRoutesSendTheirCommands) {
    WebServerFixture f;
    // The command carries the raw album name; escaping belongs to the rendered pages.
    auto album_folder = [&] {
        return Queue::folder(
            {Queue::song(f.lib.one), Queue::song(f.lib.two), Queue::song(f.lib.three)},
            "Gold & <More>", 0);
    };
    struct Case {
        std::string path;
        std::optional<Command> sent; // nullopt: nothing is sent
    };
    // The dash separates indices, so "-1" is an empty part followed by 1, not a negative number.
    // 18446744073709551615 is the largest 64-bit value and is accepted; one more overflows and
    // nothing is sent. A song id is passed on as given, as 12345 shows, but an album has to be
    // looked up to list its songs, so 999 sends nothing.
    const std::vector<Case> cases = {
        {"/pause", Command::Pause{}},
        {"/resume", Command::Resume{}},
        {"/stop", Command::Stop{}},
        {"/next", Command::NextSong{}},
        {"/queue/goto/0-2", Command::QueueGoto{IndexPath{0, 2}}},
        {"/queue/goto/+4", Command::QueueGoto{IndexPath{4}}},
        {"/queue/goto/1-x", std::nullopt},
        {"/queue/goto/-1", std::nullopt},
        {"/queue/goto/1--2", std::nullopt},
        {"/queue/goto/1-", std::nullopt},
        {"/queue/goto/18446744073709551616", std::nullopt},
        {"/queue/remove/3", Command::QueueRemove{IndexPath{3}}},
        {"/queue/remove/0-18446744073709551615",
         Command::QueueRemove{IndexPath{0, 18446744073709551615ull}}},
        {"/queue/remove/a", std::nullopt},
        {"/queue/add-song/" + n(f.lib.single), Command::QueueAdd{{}, {Queue::song(f.lib.single)}}},
        {"/queue/add-song/12345", Command::QueueAdd{{}, {Queue::song(12345)}}},
        {"/queue/add-album/" + n(f.lib.gold), Command::QueueAdd{{}, {album_folder()}}},
        {"/queue/add-album/" + n(f.lib.empty), Command::QueueAdd{{}, {Queue::folder({}, "Empty")}}},
        {"/queue/add-album/999", std::nullopt},
        {"/queue/clear", Command::QueueUpdate{{}, Queue::folder({}, "", 0)}},
    };
    for (const auto& c : cases) {
        // All cases share one fixture and its growing command list. The previous case waited for
        // its marker, so nothing is still on its way when this count is taken.
        std::size_t before = f.commands().size();
        auto reply = http_request(f.port, "POST", c.path);
        ASSERT_TRUE(reply) << c.path;
        // A queue path that does not parse is also answered with 200 and an empty body, unlike a
        // malformed song or album id, which gets 400. Only the command list shows the difference.
        EXPECT_EQ(reply->status, 200) << c.path;
        EXPECT_EQ(reply->body, "") << c.path;
        // A marker sent afterwards: whatever the route sent arrives before it.
        f.sender.send(Command::ErrorInfo{"marker", c.path});
        // No two cases share a path, so the marker of an earlier case cannot end this wait.
        ASSERT_TRUE(f.wait_until_marker(c.path)) << c.path;
        auto got = f.commands();
        // Cuts out what this case sent, without its marker. After "/pause" the list holds Pause
        // and a marker, so "/resume" starts with before = 2, ends with four entries, and keeps
        // only index 2.
        std::vector<Command> between(got.begin() + static_cast<std::ptrdiff_t>(before),
                                     got.end() - 1);
        if (c.sent) {
            ASSERT_EQ(between.size(), 1u) << c.path;
            EXPECT_TRUE(between[0] == *c.sent) << c.path << ": got " << between[0].name();
        } else {
            // The message is evaluated only when the check fails, and then there is a first
            // element to name.
            EXPECT_TRUE(between.empty()) << c.path << ": sent " << between[0].name();
        }
    }
}

TEST(WebRoutes, CommandsChangeTheQueueThroughTheLoop) {
    WebServerFixture f;
    ASSERT_EQ(http_request(f.port, "POST", "/queue/add-album/" + n(f.lib.gold))->status, 200);
    ASSERT_EQ(http_request(f.port, "POST", "/queue/add-song/" + n(f.lib.single))->status, 200);
    ASSERT_TRUE(f.wait_commands(2));
    // The loop records a command before it applies it, so the count above does not prove that the
    // queue has changed yet.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            auto db = f.db->lock();
            auto* root = db->queue.as<orvane::data::QueueContent::Folder>();
            return root && root->content.size() == 2;
        },
        5s));
    {
        // The lock must be released at the end of this block, because the loop needs it to apply
        // the next commands.
        auto db = f.db->lock();
        auto& root = *db->queue.as<orvane::data::QueueContent::Folder>();
        auto* album = root.content[0].as<orvane::data::QueueContent::Folder>();
        ASSERT_NE(album, nullptr);
        EXPECT_EQ(album->name, "Gold & <More>");
        EXPECT_EQ(album->content.size(), 3u);
        // The current position leads through the root's first entry, the album, down to its first
        // song.
        EXPECT_EQ(db->queue.get_current_song(), f.lib.one);
    }
    // Two nexts in a row are two commands, applied one after the other.
    http_request(f.port, "POST", "/next");
    http_request(f.port, "POST", "/next");
    // The count covers the whole test: two adds and two nexts.
    ASSERT_TRUE(f.wait_commands(4));
    // The current song goes from One to Two to Three, so a lost or merged command would stop at
    // Two.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] { return f.db->lock()->queue.get_current_song() == f.lib.three; }, 5s));

    http_request(f.port, "POST", "/queue/clear");
    ASSERT_TRUE(f.wait_commands(5));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] { return f.db->lock()->queue == Queue::folder({}, "", 0); }, 5s));
}

TEST(WebRoutes, ClosedCommandChannelDropsTheCommandQuietly) {
    // A router whose command channel has no receiver: the server loop has ended.
    auto html = orvane::test::compact_templates();
    orvane::test::TempDir dir;
    auto db = std::make_shared<orvane::data::SharedDatabase>(
        orvane::data::Database::new_empty_in_dir(dir.path(), dir.path()));
    // Declared outside the block so that this copy outlives the receiver, which is destroyed at
    // the closing brace.
    orvane::data::CommandSender sender;
    {
        auto [tx, rx] = orvane::Channel<Command>::make();
        sender = tx;
    }
    // Confirms the setup: if a send still succeeded, the requests below would prove nothing about
    // a closed channel.
    ASSERT_FALSE(sender.send(Command::Pause{}));
    auto rt = orvane::platform::http::Runtime::create(2);
    ASSERT_TRUE(rt.ok());
    // Port 0 lets the system pick a free port, which is read back with port(). The server is bound
    // to the runtime by reference, and being declared later it is destroyed first.
    auto server = orvane::platform::http::Server::bind(
        *rt.value(), "127.0.0.1:0", orvane::web::build_router({db, html}, sender));
    ASSERT_TRUE(server.ok());
    for (const char* path : {"/pause", "/next", "/queue/clear", "/queue/goto/1"}) {
        auto reply = http_request(server.value().port(), "POST", path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << path;
    }
}

TEST(WebRoutes, ParsesWebQueuePaths) {
    using orvane::web::parse_web_queue_path;
    EXPECT_EQ(parse_web_queue_path("2-0-1"), (IndexPath{2, 0, 1}));
    EXPECT_EQ(parse_web_queue_path("0"), (IndexPath{0}));
    // Each number may have one leading plus sign, and leading zeros are still read as decimal.
    EXPECT_EQ(parse_web_queue_path("+1-+2"), (IndexPath{1, 2}));
    EXPECT_EQ(parse_web_queue_path("007"), (IndexPath{7}));
    // Each part must be a complete number: spaces, a second plus sign, a missing part as in "1--2"
    // and a value beyond 64 bits all reject the whole path.
    for (const char* bad : {"", "-", "-1", "1-", "1--2", "1-x", "x", "+", "1 ", " 1", "1.0",
                            "18446744073709551616", "++1"})
        EXPECT_EQ(parse_web_queue_path(bad), std::nullopt) << bad;
}
