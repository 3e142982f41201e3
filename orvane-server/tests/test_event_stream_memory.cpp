// Event streams of the real orvane-server under load: commands that show nothing cost a stream
// nothing, whether its page reads or not; a large queue is rendered once for every stream
// instead of once per stream; a burst of commands gives a page a few pages, not one a command,
// and never closes its stream; a closed stream leaves no endpoint behind. The server's resident
// memory and the events a page receives are the measures.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "db/database.hpp"
#include "http_test_client.hpp"
#include "load/to_from_bytes.hpp"
#include "server_child.hpp"
#include "stderr_capture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

// orvane-server with TCP and web on a library of `songs` songs and `artists` artists.
class WebServer {
public:
    explicit WebServer(std::size_t songs, std::size_t artists = 0) {
        fs::create_directories(dir_ / "lib");
        data::Database db = data::Database::new_empty_in_dir(dir_.path(), dir_ / "lib");
        for (std::size_t a = 0; a < artists; ++a) {
            data::Artist artist;
            artist.name = "An artist whose name is long enough " + std::to_string(a);
            db.add_artist_new(std::move(artist));
        }
        for (std::size_t s = 0; s < songs; ++s) {
            data::Song song;
            song.title = "Song " + std::to_string(s);
            song.location = std::to_string(s) + ".mp3";
            db.add_song_new(std::move(song));
        }
        EXPECT_TRUE(save_quietly(db));
        child_ = std::make_unique<ServerChild>(
            dir_.path(), dir_ / "lib",
            ServerChildOptions{.web = true, .env = small_quarantine_env()});
    }

    bool wait_ready() { return child_->wait_ready(30s); }

    // Sends the commands on one control connection.
    bool control(const std::vector<Command>& commands) {
        auto stream = connect_port(child_->tcp_port());
        if (!stream)
            return false;
        stream->set_write_timeout(60s);
        load::Bytes bytes = {'c', 'o', 'n', 't', 'r', 'o', 'l', '\n'};
        for (const auto& c : commands) {
            auto one = load::to_bytes_vec(c);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return stream->write_all(bytes).ok();
    }

    long rss() { return rss_kib(child_->pid()); }
    std::string describe() { return child_->describe(); }
    // The "[info] closing" lines written so far, each the text after "closing ".
    std::vector<std::string> closing_lines() {
        static const std::string prefix = "[info] closing ";
        std::vector<std::string> lines;
        std::istringstream err(child_->child().err());
        for (std::string line; std::getline(err, line);)
            if (line.starts_with(prefix))
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }
    bool alive() { return child_->alive(); }
    int web() const { return child_->web_port(); }

private:
    TempDir dir_;
    std::unique_ptr<ServerChild> child_;
};

// A page that reads everything its stream sends, on a thread of its own, until the stream
// says "stopped".
class ReadingPage {
public:
    explicit ReadingPage(int port) : sse_(port) {
        opened_ = sse_.open();
        reader_ = std::thread([this] {
            auto end = std::chrono::steady_clock::now() + 120s;
            while (!leave_ && std::chrono::steady_clock::now() < end) {
                auto asked = std::chrono::steady_clock::now();
                auto item = sse_.next(1s);
                if (!item) {
                    // Back before its time-out: the server closed the stream.
                    if (std::chrono::steady_clock::now() - asked < 900ms) {
                        lost_ = true;
                        return;
                    }
                    sleep_ms(10);
                    continue;
                }
                if (!item->comment)
                    ++events_;
                if (item->name == "artists") {
                    ++artists_;
                    artists_bytes_ += item->raw.size();
                }
                if (item->name == "playing" && item->data == "stopped") {
                    stopped_ = true;
                    return;
                }
            }
        });
    }
    ~ReadingPage() {
        leave_ = true;
        reader_.join();
    }
    bool opened() const { return opened_; }
    bool stopped() const { return stopped_; }
    // The server closed the stream.
    bool lost() const { return lost_; }
    int events() const { return events_; }
    int artists() const { return artists_; }
    std::size_t artists_bytes() const { return artists_bytes_; }

private:
    SseClient sse_;
    bool opened_ = false;
    std::atomic<bool> stopped_{false}, leave_{false}, lost_{false};
    std::atomic<int> events_{0}, artists_{0};
    std::atomic<std::size_t> artists_bytes_{0};
    std::thread reader_;
};

// A page that asks for the stream and then reads nothing.
struct SilentPage {
    explicit SilentPage(int port) : conn(port) {
        conn.send_all("GET /sse HTTP/1.1\r\nHost: t\r\nUser-Agent: silent\r\n\r\n");
    }
    TcpConn conn;
};

TEST(EventStreamMemory, CommandsThatShowNothingCostTheStreamsNothing) {
    WebServer server(50);
    ASSERT_TRUE(server.wait_ready()) << server.describe();
    // Warm up: the first streams' allocations and threads are not growth.
    for (int i = 0; i < 3; ++i) {
        SseClient warm(server.web());
        ASSERT_TRUE(warm.open());
        ASSERT_TRUE(warm.next_event(5s));
    }
    SilentPage silent(server.web());
    ReadingPage reading(server.web());
    ASSERT_TRUE(reading.opened());
    ASSERT_TRUE(wait_until([&] { return reading.events() >= 3; }, 10s)); // primed
    const long before = server.rss();
    ASSERT_GT(before, 0);

    std::vector<Command> commands(100000, Command(Command::ErrorInfo{"", ""}));
    commands.push_back(Command::Stop{});
    ASSERT_TRUE(server.control(commands)) << server.describe();
    // The reading page has every event, and nothing waited for a keep-alive tick to pass the
    // commands that show nothing.
    ASSERT_TRUE(wait_until([&] { return reading.stopped(); }, 60s)) << server.describe();
    EXPECT_EQ(reading.events(), 4);
    const long growth = server.rss() - before;
    std::cerr << "[memory] 100,000 commands that show nothing: RSS " << before << " KiB -> "
              << before + growth << " KiB\n";
    EXPECT_LT(growth, 50 * 1024) << "resident memory grew by " << growth << " KiB";
    EXPECT_TRUE(server.alive());
}

TEST(EventStreamMemory, ALargeQueueIsRenderedOnceForEveryStream) {
    constexpr int kStreams = 20;
    constexpr std::size_t kQueued = 100000;
    WebServer server(10);
    ASSERT_TRUE(server.wait_ready()) << server.describe();
    // One page that reads tells the size of the queue event; the others read nothing, so each
    // holds on to what it is sent.
    ReadingPage reading(server.web());
    ASSERT_TRUE(reading.opened());
    std::vector<std::unique_ptr<SilentPage>> silent;
    for (int i = 0; i < kStreams - 1; ++i)
        silent.push_back(std::make_unique<SilentPage>(server.web()));
    ASSERT_TRUE(wait_until([&] { return reading.events() >= 3; }, 10s));
    const long before = server.rss();

    SseClient measure(server.web());
    ASSERT_TRUE(measure.open());
    std::vector<Command> commands = {
        Command::QueueAdd{{}, std::vector<data::Queue>(kQueued, data::Queue::song(1))},
        Command::Stop{}};
    ASSERT_TRUE(server.control(commands)) << server.describe();
    ASSERT_TRUE(wait_until([&] { return reading.stopped(); }, 100s)) << server.describe();
    const long after = server.rss();
    std::size_t page_kib = 0;
    for (int i = 0; i < 5; ++i) { // artists, queue, paused, the new queue, stopped
        auto e = measure.next_event(20s);
        ASSERT_TRUE(e);
        if (i == 3)
            page_kib = e->raw.size() / 1024;
    }
    ASSERT_GT(page_kib, 10u * 1024) << "the queue page is too small to tell";
    const long growth = after - before;
    std::cerr << "[memory] " << kStreams << " streams, a queue page of " << page_kib << " KiB: RSS "
              << before << " KiB -> " << after << " KiB\n";
    // The queue itself and one shared page; a page per stream would be twenty.
    EXPECT_LT(growth, static_cast<long>(6 * page_kib))
        << "resident memory grew by " << growth << " KiB";
    EXPECT_TRUE(server.alive());
}

TEST(EventStreamMemory, ABurstOfCommandsGivesAReadingPageAFewPagesAndKeepsItsStream) {
    // Each artists page is a few hundred KiB; commands that change nothing still make one.
    WebServer server(0, 4000);
    ASSERT_TRUE(server.wait_ready()) << server.describe();
    struct Case {
        std::size_t commands;
        int most_pages; // artists events after the priming one
    };
    // The 3,000 are applied in the time of a few pages; the 100,000 take long enough for
    // dozens, but never for more than one a hundred commands.
    for (const Case c : {Case{3000, 10}, Case{100000, 1000}}) {
        SCOPED_TRACE(std::to_string(c.commands) + " commands");
        ReadingPage reading(server.web());
        ASSERT_TRUE(reading.opened());
        ASSERT_TRUE(wait_until([&] { return reading.events() >= 3; }, 10s)); // primed
        ASSERT_EQ(reading.artists(), 1);
        const std::size_t page = reading.artists_bytes();
        ASSERT_GT(page, 256u * 1024) << "the artists page is too small to tell";

        // An album that does not exist: nothing changes, yet every command is broadcast.
        std::vector<Command> commands(c.commands, Command(Command::TagAlbumFlagSet{999999, "x"}));
        commands.push_back(Command::Stop{});
        ASSERT_TRUE(server.control(commands)) << server.describe();
        EXPECT_TRUE(wait_until(
            [&] {
                return reading.stopped() || reading.lost() || reading.artists() > c.most_pages + 1;
            },
            30s))
            << server.describe();
        const int pages = reading.artists() - 1;
        std::cerr << "[events] " << c.commands << " no-op tag commands: " << pages
                  << " artists pages of " << page / 1024 << " KiB, "
                  << (reading.artists_bytes() - page) / 1024 << " KiB\n";
        EXPECT_FALSE(reading.lost()) << "the stream of a page that reads was closed";
        EXPECT_TRUE(reading.stopped());
        EXPECT_LE(pages, c.most_pages);
        EXPECT_TRUE(server.alive());
    }
}

TEST(EventStreamMemory, ClosedStreamsLeaveNoEndpointBehind) {
    constexpr int kWarmUp = 1000, kCycles = 8000;
    WebServer server(50);
    ASSERT_TRUE(server.wait_ready()) << server.describe();
    // Four pages at a time, each opening its stream, taking the reply head and closing.
    auto open_and_close = [&](int count) {
        std::atomic<int> refused{0};
        std::vector<std::thread> pages;
        for (int t = 0; t < 4; ++t)
            pages.emplace_back([&, t] {
                for (int i = t; i < count; i += 4)
                    if (!SseClient(server.web()).open())
                        ++refused;
            });
        for (auto& page : pages)
            page.join();
        EXPECT_EQ(refused, 0);
    };
    // Nothing is broadcast in this test: each endpoint must go when its stream ends, and the
    // "[info] closing" line it leaves says how many are left.
    auto all_closed = [&](std::size_t streams) {
        return wait_until([&] { return server.closing_lines().size() >= streams; }, 20s);
    };
    open_and_close(kWarmUp);
    ASSERT_TRUE(all_closed(kWarmUp)) << server.describe();
    const long before = server.rss();
    ASSERT_GT(before, 0);

    open_and_close(kCycles);
    ASSERT_TRUE(all_closed(kWarmUp + kCycles));
    const long after = server.rss();
    std::cerr << "[memory] " << kCycles << " event streams opened and closed: RSS " << before
              << " KiB -> " << after << " KiB\n";
    auto lines = server.closing_lines();
    ASSERT_EQ(lines.size(), std::size_t{kWarmUp + kCycles});
    EXPECT_EQ(lines.back(), "1 connections, 0 are still active");
    // An endpoint left behind costs a few hundred bytes at least. The sanitizer's allocator
    // grows by about that much a stream on its own for the first tens of thousands.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kMaxGrowthKib = kCycles;
#else
    constexpr long kMaxGrowthKib = kCycles / 8;
#endif
    EXPECT_LT(after - before, kMaxGrowthKib)
        << "resident memory grew by " << after - before << " KiB";
    EXPECT_TRUE(server.alive());
}

} // namespace
} // namespace orvane::test
