#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "server_harness.hpp"
#include "stderr_capture.hpp"
#include "util/log.hpp"

using namespace orvane;
using namespace orvane::test;
using proto::Command;

namespace {

data::Song song_at(const std::string& location, const std::string& title) {
    data::Song s;
    s.location = location;
    s.title = title;
    return s;
}

// A byte that arrives before the close also makes this false, so a refused client must be sent
// nothing at all.
bool closed_by_server(TestClient& client) {
    // The server shuts the connection down: the next read ends (EOF), it does not time out.
    std::uint8_t byte;
    auto st = client.reader().read_exact(&byte, 1);
    return !st.ok() && st.error().kind == ErrorKind::UnexpectedEof;
}

// Returns once the loop has made a whole turn (update and autosave check) after the call: the loop
// takes one command a turn, so the second marker is taken in a turn after the one that took the
// first, and the main client `watcher` sees each marker once it is applied.
void wait_for_a_whole_loop_turn(TestServer& server, TestClient& watcher) {
    for (const char* marker : {"turn 1", "turn 2"}) {
        server.send(Command::ErrorInfo{"", marker});
        for (;;) {
            auto info = watcher.read_until<Command::ErrorInfo>();
            ASSERT_TRUE(info) << "no marker from the loop";
            if (info->as<Command::ErrorInfo>()->text == marker)
                break;
        }
    }
}

// The database's clock, driven by the test.
struct FakeClock {
    std::shared_ptr<std::atomic<long long>> now_ms = std::make_shared<std::atomic<long long>>(0);

    data::Clock::time_point now() const {
        return data::Clock::time_point(std::chrono::milliseconds(now_ms->load()));
    }
    // What the database's `now` becomes.
    std::function<data::Clock::time_point()> clock() const {
        return [fake = *this] { return fake.now(); };
    }
    void set_ms(long long ms) { now_ms->store(ms); }
};

// A loop that turns every 20 ms, so a change of the fake time is seen at once.
server::ServerOptions quick_turns() {
    server::ServerOptions options;
    options.receive_timeout = std::chrono::milliseconds(20);
    return options;
}

} // namespace

TEST(ConnectionKind, FirstLineMustBeOneOfThreeWords) {
    struct Case {
        std::string line;
        server::ConnectionKind kind;
    };
    // Blanks, tabs and line ends around the word do not matter, and the newline may be missing.
    // What remains is compared as a whole and with its case, so "main control" is refused and not
    // taken for main.
    std::vector<Case> cases = {
        {"main\n", server::ConnectionKind::Main},
        {"main\r\n", server::ConnectionKind::Main},
        {"  main \t\n", server::ConnectionKind::Main},
        {"main", server::ConnectionKind::Main},
        {"control\n", server::ConnectionKind::Control},
        {"get\n", server::ConnectionKind::Get},
        {"Main\n", server::ConnectionKind::Refused},
        {"mainx\n", server::ConnectionKind::Refused},
        {"\n", server::ConnectionKind::Refused},
        {"", server::ConnectionKind::Refused},
        {"main control\n", server::ConnectionKind::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::connection_kind(c.line), c.kind) << log::quoted(c.line);
}

TEST(ServerLoop, MainClientGetsInitialStateThenItsOwnCommand) {
    TestServer server([](data::Database& db) {
        data::Artist a;
        a.name = "Artist";
        db.add_artist_new(a);
        db.add_song_new(song_at("a.mp3", "A"));
    });
    ASSERT_NE(server.port(), 0);
    // First line and a command in one write.
    TestClient client(server.port(), "");
    load::Bytes first_write{'m', 'a', 'i', 'n', '\n'};
    auto command = load::to_bytes_vec(Command(Command::TagArtistFlagSet{0, "fav"}));
    first_write.insert(first_write.end(), command.begin(), command.end());
    (void)client.write(first_write);
    auto sync = client.read();
    ASSERT_TRUE(sync.ok());
    ASSERT_TRUE(sync->is<Command::SyncDatabase>());
    EXPECT_EQ(sync->as<Command::SyncDatabase>()->songs.size(), 1u);
    auto queue = client.read();
    ASSERT_TRUE(queue.ok() && queue->is<Command::QueueUpdate>());
    EXPECT_TRUE(queue->as<Command::QueueUpdate>()->path.empty());
    auto init = client.read();
    ASSERT_TRUE(init.ok() && init->is<Command::InitComplete>());
    auto own = client.read();
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(*own, Command(Command::TagArtistFlagSet{0, "fav"}));
    EXPECT_EQ(server.database().lock()->artists.at(0).general.tags,
              std::vector<std::string>{"fav"});
}

TEST(ServerLoop, FirstLineVariantsOverRealSockets) {
    TestServer server;
    for (const std::string line : {"main\r\n", "  main  \n"}) {
        TestClient c(server.port(), line);
        auto first = c.read();
        ASSERT_TRUE(first.ok()) << log::quoted(line);
        EXPECT_TRUE(first->is<Command::SyncDatabase>());
    }
    {
        // "main" ended by the end of the input instead of a newline.
        TestClient c(server.port(), "main");
        // Only the sending half is closed: the server sees the input end after "main", while the
        // client can still read the answer.
        c.stream().shutdown_write();
        auto first = c.read();
        ASSERT_TRUE(first.ok());
        EXPECT_TRUE(first->is<Command::SyncDatabase>());
    }
    for (const std::string line : {"Main\n", "mainx\n", "\n"}) {
        TestClient c(server.port(), line);
        EXPECT_TRUE(closed_by_server(c)) << log::quoted(line);
    }
}

TEST(ServerLoop, ControlClientsTwoCommandsInOneWriteApplyInOrder) {
    TestServer server([](data::Database& db) { db.add_song_new(song_at("a.mp3", "A")); });
    TestClient watcher(server.port(), "main\n");
    // After InitComplete the next two reads can only be the two commands sent below.
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    auto a = load::to_bytes_vec(Command(Command::TagSongPropertySet{0, "Year=", "1999"}));
    auto b = load::to_bytes_vec(Command(Command::TagSongPropertySet{0, "Year=", "2001"}));
    std::string both = "control\n";
    both.append(a.begin(), a.end());
    both.append(b.begin(), b.end());
    TestClient control(server.port(), both);
    auto first = watcher.read();
    auto second = watcher.read();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->as<Command::TagSongPropertySet>()->value, "1999");
    EXPECT_EQ(second->as<Command::TagSongPropertySet>()->value, "2001");
    // The second value replaces the first instead of being added next to it. Applied the other way
    // round, the two commands would leave Year=1999.
    EXPECT_EQ(server.database().lock()->songs.at(0).general.tags,
              std::vector<std::string>{"Year=2001"});
}

TEST(ServerLoop, VanishedMainClientIsDroppedAtOnceWithClosingLine) {
    TestServer server;
    TestClient stay(server.port(), "main\n");
    ASSERT_TRUE(stay.read_until<Command::InitComplete>());
    auto endpoints = [&] { return server.database().lock()->update_endpoints.size(); };
    testing::internal::CaptureStderr();
    {
        TestClient gone(server.port(), "main\n");
        ASSERT_TRUE(gone.read_until<Command::InitComplete>());
        ASSERT_TRUE(wait_until([&] { return endpoints() == 2; }, std::chrono::seconds(5)));
    }
    // Its reader sees the end: no broadcast is needed to let it go.
    bool removed = wait_until([&] { return endpoints() == 1; }, std::chrono::seconds(5));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(removed);
    EXPECT_EQ(err, "[info] closing 1 connections, 1 are still active\n");
    server.send(Command::TagSongFlagSet{99, "x"});
    EXPECT_TRUE(stay.read_until<Command::TagSongFlagSet>());
    EXPECT_EQ(endpoints(), 1u);
}

namespace {

// True when the connection ends (end of input or reset) before the client's read deadline;
// whatever comes first (a main client's initial state, broadcasts) is skipped.
bool ends_before_deadline(TestClient& client) {
    for (;;) {
        auto byte = client.reader().read_u8();
        if (!byte.ok())
            return byte.error().kind != ErrorKind::TimedOut;
    }
}

const std::string kWarnWord = "[\x1b[33mWARN\x1b[0m]";

// The WARN lines of a capture, in order (other lines, such as a dropped writer's, vary).
std::string warn_lines(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, kWarnWord.size(), kWarnWord) == 0)
            out += err.substr(at, end - at);
        at = end;
    }
    return out;
}

} // namespace

// Bytes that are no command, one after another, are one run: one warning and one Stop at its
// first byte, its length at its end; a run of kMaxUnexpectedRun bytes closes the connection.
TEST(ServerLoop, RunsOfBytesThatAreNoCommand) {
    TestServer server;
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    const std::string warn = kWarnWord + " ";
    const std::string first = warn + "unexpected byte when reading command; stopping playback.\n";
    auto in_a_row = [&](std::size_t n, const char* then) {
        return warn + std::to_string(n) + " unexpected bytes in a row when reading commands" +
               then + "\n";
    };
    const auto tick = load::to_bytes_vec(Command(Command::TagSongFlagSet{7, "tick"}));
    auto bytes = [&](std::initializer_list<load::Bytes> parts) {
        load::Bytes out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::size_t limit = server::kMaxUnexpectedRun;
    struct Case {
        std::string name;
        load::Bytes sent;
        std::vector<std::string> applied;
        std::string warnings;
        bool closed;
    };
    std::vector<Case> cases = {
        {"one byte", bytes({{0x00}, tick}), {"Stop", "TagSongFlagSet"}, first, false},
        {"a run of three",
         bytes({{0x00, 0x01, 0x02}, tick}),
         {"Stop", "TagSongFlagSet"},
         first + in_a_row(3, "."),
         false},
        {"two runs",
         bytes({{0x00}, tick, {0x00, 0x00}, tick}),
         {"Stop", "TagSongFlagSet", "Stop", "TagSongFlagSet"},
         first + first + in_a_row(2, "."),
         false},
        {"one byte short of the limit",
         bytes({load::Bytes(limit - 1, 0x00), tick}),
         {"Stop", "TagSongFlagSet"},
         first + in_a_row(limit - 1, "."),
         false},
        {"the limit",
         bytes({load::Bytes(limit, 0x00), tick}),
         {"Stop"},
         first + in_a_row(limit, "; closing the connection."),
         true},
    };
    for (const std::string kind : {"control\n", "main\n"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + c.name);
            StderrCapture err;
            TestClient peer(server.port(), kind);
            (void)peer.write(c.sent);
            if (c.closed) {
                EXPECT_TRUE(ends_before_deadline(peer));
                // All the connection sent is in the loop's channel by now.
                server.send(Command::ErrorInfo{"", "end"});
            } else {
                (void)peer.send(Command::ErrorInfo{"", "end"});
            }
            std::vector<std::string> applied;
            for (;;) {
                auto got = watcher.read();
                ASSERT_TRUE(got.ok()) << err.text();
                if (got->is<Command::ErrorInfo>())
                    break;
                applied.push_back(got->name());
            }
            EXPECT_EQ(applied, c.applied);
            EXPECT_EQ(warn_lines(err.text()), c.warnings);
        }
    }
}

// After the first line a control connection may idle up to its limit between bytes, however
// long it stays; a main connection may idle for ever.
TEST(ServerLoop, ControlConnectionsThatSendNothingForTheIdleLimitAreClosed) {
    server::ServerOptions options;
    options.control_idle_timeout = std::chrono::milliseconds(500);
    TestServer server({}, options);
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    TestClient idle_main(server.port(), "main\n");
    ASSERT_TRUE(idle_main.read_until<Command::InitComplete>());
    TestClient idle(server.port(), "control\n");
    TestClient busy(server.port(), "control\n");
    // Three idle limits long, a byte every 50 ms.
    constexpr int kTicks = 30;
    for (int i = 0; i < kTicks; ++i) {
        (void)busy.send(Command::TagSongFlagSet{7, "tick"});
        sleep_ms(50);
    }
    (void)busy.send(Command::ErrorInfo{"", "busy"});
    int ticks = 0;
    for (;;) {
        auto got = watcher.read();
        ASSERT_TRUE(got.ok()) << "the busy control connection's commands stopped after " << ticks;
        if (got->is<Command::ErrorInfo>())
            break;
        ticks += got->is<Command::TagSongFlagSet>();
    }
    EXPECT_EQ(ticks, kTicks);
    EXPECT_TRUE(ends_before_deadline(idle)) << "the idle control connection is still open";
    // The idle main client is still served both ways.
    (void)idle_main.send(Command::ErrorInfo{"", "still there"});
    for (TestClient* client : {&watcher, &idle_main}) {
        for (;;) {
            auto info = client->read_until<Command::ErrorInfo>();
            ASSERT_TRUE(info) << "the idle main connection was closed";
            if (info->as<Command::ErrorInfo>()->text == "still there")
                break;
        }
    }
}

TEST(ServerLoop, StalledMainClientIsDroppedWhileOthersKeepReceiving) {
    server::ServerOptions options;
    options.writer_limits.stall_timeout = std::chrono::seconds(1);
    TestServer server({}, options);
    TestClient stalled(server.port(), "main\n");
    ::setsockopt(stalled.stream().fd(), SOL_SOCKET, SO_RCVBUF, "\0\x10\0\0", 4);
    ASSERT_TRUE(stalled.read_until<Command::InitComplete>());
    TestClient reader(server.port(), "main\n");
    ASSERT_TRUE(reader.read_until<Command::InitComplete>());
    // Large commands fill the stalled client's buffers quickly.
    std::string big(200000, 'x');
    std::atomic<int> received{0};
    std::thread drain([&] {
        for (int i = 0; i < 40; ++i) {
            if (!reader.read_until<Command::ErrorInfo>())
                return;
            ++received;
        }
    });
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
        server.send(Command::ErrorInfo{"", big});
    drain.join();
    EXPECT_EQ(received.load(), 40);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // The stalled client is dropped by its writer, and its endpoint goes with it.
    EXPECT_TRUE(wait_until(
        [&] {
            server.send(Command::TagSongFlagSet{99, "x"});
            sleep_ms(50);
            return server.database().lock()->update_endpoints.size() == 1;
        },
        std::chrono::seconds(5)));
}

TEST(ServerLoop, AutosaveFollowsTheSixtyAndFiveSecondRule) {
    FakeClock fake;
    TestServer server([&](data::Database& db) { db.now = fake.clock(); }, quick_turns());
    fs::path dbfile = server.dir() / "dbfile";
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());

    auto set_time = [&](double seconds) {
        fake.set_ms(static_cast<long long>(seconds * 1000));
        wait_for_a_whole_loop_turn(server, watcher);
    };
    auto change = [&] {
        server.send(Command::TagSongFlagSet{1, "x"}); // marks modified even without song 1
        // Wait until the change is applied at the current (fake) time.
        ASSERT_TRUE(wait_until(
            [&] {
                auto db = server.database().lock();
                return db->modified && db->modified->second == fake.now();
            },
            std::chrono::seconds(2)));
    };
    change(); // at 0 s
    set_time(58);
    change(); // at 58 s
    set_time(62);
    EXPECT_FALSE(fs::exists(dbfile)) << "saved although the last change was 4 s ago";
    set_time(63.5);
    EXPECT_TRUE(wait_until([&] { return fs::exists(dbfile); }, std::chrono::seconds(2)));
    EXPECT_FALSE(server.database().lock()->modified.has_value());

    // Changes every 4 s keep autosave from saving.
    fs::remove(dbfile);
    for (double t = 70; t < 160; t += 4) {
        set_time(t);
        change();
    }
    EXPECT_FALSE(fs::exists(dbfile));
}

TEST(ServerLoop, BindFailureIsReportedAndTheLoopRunsOn) {
    auto listener = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
    ASSERT_TRUE(listener.ok());
    int busy_port = listener->port();
    TempDir dir;
    auto database = std::make_shared<data::SharedDatabase>(
        data::Database::new_empty_in_dir(dir.path(), dir.path()));
    auto stop = std::make_shared<server::StopRequest>();
    server::ServerOptions options;
    options.stop = stop;
    testing::internal::CaptureStderr();
    std::thread loop([&] {
        (void)server::run_server(
            database, net::parse_socket_address("127.0.0.1:" + std::to_string(busy_port)),
            std::nullopt, options);
    });
    ASSERT_TRUE(wait_until([&] { return database->lock()->command_sender.has_value(); },
                           std::chrono::seconds(5)));
    auto sender = *database->lock()->command_sender;
    sender.send(Command::TagSongFlagSet{3, "x"});
    EXPECT_TRUE(wait_until([&] { return database->lock()->modified.has_value(); },
                           std::chrono::seconds(5)));
    stop->request();
    loop.join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[\x1b[31mERR!\x1b[0m] Couldn't start TCP listener: Address already in use"),
              std::string::npos)
        << err;
}

TEST(ServerLoop, FailingAutosaveIsRetriedAtMostEveryTenSeconds) {
    FakeClock fake;
    TestServer server(
        [&](data::Database& db) {
            db.now = fake.clock();
            // A database directory that does not exist: every save fails.
            db.dir = db.dir / "missing";
            db.db_file = db.dir / "dbfile";
        },
        quick_turns());
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    StderrCapture err;
    server.send(Command::TagSongFlagSet{0, "x"});
    ASSERT_TRUE(wait_until([&] { return server.database().lock()->modified.has_value(); },
                           std::chrono::seconds(2)));
    const std::string line = "[\x1b[31mERR!\x1b[0m] Autosave failed: No such file or directory";
    auto failures = [&] {
        std::string text = err.text();
        std::size_t count = 0;
        for (auto pos = text.find(line); pos != std::string::npos; pos = text.find(line, pos + 1))
            ++count;
        return count;
    };
    struct Step {
        long long at_ms;
        std::size_t new_failures;
    };
    std::size_t expected = 0;
    for (Step step : {Step{70000, 1}, Step{75000, 0}, Step{79900, 0}, Step{80000, 1},
                      Step{85000, 0}, Step{90500, 1}}) {
        fake.set_ms(step.at_ms);
        expected += step.new_failures;
        if (step.new_failures > 0)
            EXPECT_TRUE(
                wait_until([&] { return failures() >= expected; }, std::chrono::seconds(5)));
        else
            wait_for_a_whole_loop_turn(server, watcher); // which may not try again
        EXPECT_EQ(failures(), expected) << "at " << step.at_ms << " ms";
    }
    server.stop();
    EXPECT_TRUE(server.database().lock()->modified.has_value());
}

TEST(ServerLoop, SongAfterAnUnplayableOneStartsAtOnce) {
    TestServer server([](data::Database& db) {
        auto wav = make_sine_wav(2.0, 440);
        write_file(db.lib_directory / "good.wav", std::string(wav.begin(), wav.end()));
        write_file(db.lib_directory / "bad.MP3", "not played: the extension is in capitals");
        db.add_song_new(song_at("bad.MP3", "Bad"));
        db.add_song_new(song_at("good.wav", "Good"));
    });
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    server.send(Command::QueueAdd{{}, {data::Queue::song(0), data::Queue::song(1)}});
    ASSERT_TRUE(watcher.read_until<Command::QueueAdd>());
    // The good song's bytes are in memory (served over "get") exactly once it has started.
    TestClient get(server.port(), "get\n");
    auto started = [&] {
        (void)get.write("song-file\\n1\n");
        auto line = get.reader().read_line(100);
        if (!line.ok() || !line->starts_with("len: "))
            return false;
        std::string bytes;
        return get.reader().read_into(bytes, std::stoul(line->substr(5))).ok();
    };
    ASSERT_FALSE(started());
    auto t0 = std::chrono::steady_clock::now();
    server.send(Command::Resume{});
    ASSERT_TRUE(watcher.read_until<Command::NextSong>()); // the skip
    EXPECT_TRUE(wait_until(started, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

namespace {

// A song source that holds every request until released, like a file on a hung mount.
class HeldSource final : public proto::get::RemoteSongFileSource {
public:
    Result<std::variant<load::Bytes, std::string>> song_file(data::SongId) override {
        std::unique_lock lock(mutex_);
        ++requests_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return std::variant<load::Bytes, std::string>(std::string("no data\n"));
    }
    bool wait_for_request(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool released_ = false;
};

} // namespace

// The file of the song the loop starts is read on a loader thread, without the database lock,
// so a file that takes long keeps neither new clients nor get requests out.
TEST(ServerLoop, SongFileIsReadWithoutTheDatabaseLock) {
    auto source = std::make_shared<HeldSource>();
    TestServer server([&](data::Database& db) {
        db.remote_song_file_source = source;
        db.add_song_new(song_at("slow.wav", "Slow"));
        db.queue = data::Queue::folder({data::Queue::song(0)});
    });
    TestClient watcher(server.port(), "main\n");
    ASSERT_TRUE(watcher.read_until<Command::InitComplete>());
    server.send(Command::Resume{});
    ASSERT_TRUE(source->wait_for_request(std::chrono::seconds(5)));
    // The loader thread now waits for the read.
    std::atomic<bool> locked{false};
    std::thread other([&] {
        auto db = server.database().lock();
        locked = true;
    });
    bool got_lock = wait_until([&] { return locked.load(); }, std::chrono::seconds(2));
    TestClient newcomer(server.port(), "main\n");
    bool newcomer_served = newcomer.read_until<Command::InitComplete>().has_value();
    source->release();
    other.join();
    EXPECT_TRUE(got_lock);
    EXPECT_TRUE(newcomer_served);
    // The refused song is skipped once the read ends.
    auto info = watcher.read_until<Command::ErrorInfo>();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->as<Command::ErrorInfo>()->title, "NoSongData");
}

// Album and artist tag edits mark the database modified, so autosave writes them.
TEST(ServerLoop, AlbumAndArtistTagEditsReachTheDbfileByAutosave) {
    FakeClock fake;
    TestServer server(
        [&](data::Database& db) {
            db.now = fake.clock();
            db.add_artist_new(data::Artist{0, "Artist", {}, {}, std::nullopt, {}});
            db.add_album_new(data::Album{0, "Album", 0, {}, std::nullopt, {}});
            db.modified.reset();
        },
        quick_turns());
    StderrCapture err;
    server.send(Command::TagAlbumFlagSet{0, "favourite"});
    server.send(Command::TagArtistPropertySet{0, "Origin=", "Here"});
    // Both applied (the second one last), at the fake time 0.
    ASSERT_TRUE(wait_until(
        [&] {
            auto db = server.database().lock();
            return db->modified.has_value() && !db->artists.at(0).general.tags.empty();
        },
        std::chrono::seconds(5)));
    fake.set_ms(70000);
    const fs::path dir = server.dir();
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "dbfile"); }, std::chrono::seconds(5)));
    ASSERT_TRUE(wait_until([&] { return !server.database().lock()->modified.has_value(); },
                           std::chrono::seconds(5)));
    server.stop();
    auto loaded = data::Database::load_database_from_dir(dir, dir);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->albums.at(0).general.tags, std::vector<std::string>{"favourite"});
    EXPECT_EQ(loaded->artists.at(0).general.tags, std::vector<std::string>{"Origin=Here"});
}
