// Main connections of the real orvane-server over loopback: what a connection holds is let go
// when it ends, a slow reader that keeps reading stays however long its initial state takes,
// clients that never read share one encoding of a large initial state, and a connection whose
// command cannot be read is closed.
#include <gtest/gtest.h>

#include <thread>

#include "db/database.hpp"
#include "server_child.hpp"
#include "stderr_capture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

// The state of the server's end of the connection `peer` (the socket tables' hex code, "01"
// for established), or "" when there is none.
std::string server_side_state(ServerChild& server, const net::TcpStream& peer) {
    const auto end = server_end_of(server.pid(), server.tcp_port(), peer);
    return end ? end->state : "";
}

// A database directory with `songs` songs of the usual size (about 200 bytes each encoded).
void write_library(const fs::path& dir, std::size_t songs) {
    auto db = data::Database::new_empty_in_dir(dir, dir);
    for (std::size_t i = 0; i < songs; ++i) {
        data::Song song;
        song.title = "A song title of a usual length, number " + std::to_string(i);
        song.location = "Some Artist/Some Album (2001)/" + std::to_string(i) + " Some Song.mp3";
        song.general.tags = {"Genre=Jazz", "Year=2001", "Composer=Someone Of Renown"};
        db.add_song_new(std::move(song));
    }
    ASSERT_TRUE(save_quietly(db));
}

TEST(MainConnections, FiveThousandConnectAndCloseCyclesLeaveNothingBehind) {
    ServerChild server({.env = small_quarantine_env()});
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    const int fds_before = fd_count(server.pid());
    ASSERT_GT(fds_before, 0);

    constexpr int kCycles = 5000;
    int served = 0;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles; ++i) {
        if (!initial_state_songs(server.tcp_port(), 5s, &why).has_value()) {
            why = "cycle " + std::to_string(i) + ": " + why;
            break;
        }
        ++served;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int fds_after_cycles = fd_count(server.pid());
    bool released = wait_until([&] { return fd_count(server.pid()) <= fds_before + 8; }, 1s);
    const int fds_a_second_later = fd_count(server.pid());
    std::cerr << "[main connections] " << served << " cycles in " << seconds << " s; descriptors "
              << fds_before << " before, " << fds_after_cycles << " after the last, "
              << fds_a_second_later << " once released\n";
    EXPECT_EQ(served, kCycles) << why << "\n" << server.describe();
    EXPECT_TRUE(released) << fds_a_second_later << " descriptors open, " << fds_before
                          << " before the cycles";
    std::string next_why;
    EXPECT_TRUE(initial_state_songs(server.tcp_port(), 5s, &next_why).has_value())
        << "the next client: " << next_why << "\n"
        << server.describe();
}

TEST(MainConnections, SlowReaderOfALargeInitialStateStaysAndOneThatStopsIsDropped) {
    // 20,000 songs: about 4 MB of initial state, far more than the readers take here. A stall
    // time-out of 1.5 s stands for the usual 30 s; the readers take 2 KB every 100 ms (20
    // KB/s) for four of them. A peer's kernel opens its window again only once its reader has
    // taken a good part of its buffer: with 16 KB of buffer and Ethernet's segment size that
    // is every 0.7 s here, with the usual buffers every few seconds.
    TempDir dir;
    write_library(dir.path(), 20'000);
    ServerChildOptions options;
    options.env = small_quarantine_env();
    options.env["ORVANE_TEST_STALL_TIMEOUT_MS"] = "1500";
    ServerChild server(dir.path(), dir.path(), options);
    ASSERT_TRUE(server.wait_ready(30s)) << server.describe();

    const SocketOptions slow_link{8 * 1024, 1448};
    auto steady = connect_port(server.tcp_port(), slow_link);
    auto stopping = connect_port(server.tcp_port(), slow_link);
    ASSERT_TRUE(steady && stopping);
    ASSERT_TRUE(steady->write_str("main\n").ok() && stopping->write_str("main\n").ok());
    ASSERT_TRUE(
        wait_until([&] { return unread_bytes(*steady) > 0 && unread_bytes(*stopping) > 0; }, 10s));

    std::size_t steady_got = 0, stopping_got = 0;
    auto take = [](net::TcpStream& stream, std::size_t& got) {
        std::uint8_t buf[2048];
        stream.set_read_deadline(std::chrono::steady_clock::now() + 1s);
        auto n = stream.read_some(buf, sizeof buf);
        if (n.ok())
            got += *n;
        return n.ok() && *n > 0;
    };
    auto start = std::chrono::steady_clock::now();
    for (int tick = 1; tick <= 60; ++tick) {
        ASSERT_TRUE(take(*steady, steady_got)) << "the steady reader was dropped after "
                                               << steady_got << " bytes, at tick " << tick << "\n"
                                               << server.describe();
        if (tick <= 10) { // the first second only
            ASSERT_TRUE(take(*stopping, stopping_got));
        }
        std::this_thread::sleep_until(start + tick * 100ms);
    }
    EXPECT_EQ(server_side_state(server, *steady), "01")
        << "the server's end of the steady reader's connection is not established";
    // The one that stopped took nothing for more than three stall periods: the server has let
    // it go.
    std::string stopped_state = server_side_state(server, *stopping);
    EXPECT_NE(stopped_state, "01") << "the reader that stopped is still connected";
    EXPECT_TRUE(closed_by_server(*stopping, 5s));
    std::cerr << "[main connections] steady reader took " << steady_got << " bytes in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s; the one that stopped " << stopping_got << " bytes, then state '"
              << stopped_state << "'\n";
    // Still served on: the steady one goes on reading.
    EXPECT_TRUE(take(*steady, steady_got));
    EXPECT_EQ(closed_connections(server.child().err()), 1u) << server.describe();
}

TEST(MainConnections, ClientsThatNeverReadCostAboutOneCopyOfALargeInitialState) {
    // One song with a title of 60 MiB (under the limit of strings), added by a command; then
    // 20 clients that never read. Those that come while nothing changes share one encoding;
    // when a change comes between them, those still holding more of an older one than the
    // queue limit are let go.
    constexpr std::size_t kTitle = 60u << 20;
    constexpr int kClients = 20;
    for (bool change_between : {false, true}) {
        SCOPED_TRACE(change_between ? "a change before each client" : "no change between them");
        ServerChild server({.env = small_quarantine_env()});
        ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
        TestClient watcher(server.tcp_port(), "main\n", 60s);
        ASSERT_TRUE(watcher.read_initial_state());
        data::Song song;
        song.title = std::string(kTitle, 't');
        song.location = "long.mp3";
        ASSERT_TRUE(watcher.send(Command::AddSong{std::move(song)}).ok());
        auto added = watcher.read(); // applied once it comes back
        ASSERT_TRUE(added.ok() && added->is<Command::AddSong>()) << server.describe();
        sleep_ms(200);
        const long before_kib = rss_kib(server.pid());

        std::vector<net::TcpStream> sleepers;
        for (int i = 0; i < kClients; ++i) {
            if (change_between) {
                ASSERT_TRUE(watcher.send(Command::TagSongFlagSet{0, std::to_string(i)}).ok());
                auto changed = watcher.read();
                ASSERT_TRUE(changed.ok() && changed->is<Command::TagSongFlagSet>());
            }
            auto s = connect_port(server.tcp_port(), {.receive_buffer = 4096});
            ASSERT_TRUE(s && s->write_str("main\n").ok());
            // Its initial state is queued once bytes of it arrive.
            ASSERT_TRUE(wait_until([&] { return unread_bytes(*s) > 0; }, 10s)) << server.describe();
            sleepers.push_back(std::move(*s));
        }
        // Those holding an older encoding go at the next change; measured once they have gone,
        // so a loaded machine's late drops do not count as copies kept.
        if (change_between) {
            EXPECT_TRUE(wait_until(
                [&] { return closed_connections(server.child().err()) == kClients - 1; }, 10s))
                << server.describe();
        }
        sleep_ms(300);
        const long after_kib = rss_kib(server.pid());
        const double copies = static_cast<double>(after_kib - before_kib) / (kTitle / 1024);
        std::cerr << "[main connections] " << kClients << " clients that never read, "
                  << (change_between ? "a change before each" : "no change") << ": RSS "
                  << before_kib / 1024 << " MiB -> " << after_kib / 1024 << " MiB (" << copies
                  << " copies of the title)\n";
        // Encodings of one state are shared; of successive states, each is freed (and its pages
        // handed back) once the clients holding it have gone.
        EXPECT_LE(copies, 2.0);
        if (!change_between) {
            EXPECT_EQ(closed_connections(server.child().err()), 0u) << server.describe();
        }

        // What they share is the library as it is: a reader gets the long title whole.
        auto reader = connect_port(server.tcp_port());
        ASSERT_TRUE(reader && reader->write_str("main\n").ok());
        reader->set_read_deadline(std::chrono::steady_clock::now() + 30s);
        load::BufReader in(*reader, 1 << 16);
        auto sync = Command::from_bytes(in);
        ASSERT_TRUE(sync.ok() && sync->is<Command::SyncDatabase>());
        ASSERT_EQ(sync->as<Command::SyncDatabase>()->songs.size(), 1u);
        const auto& got = sync->as<Command::SyncDatabase>()->songs[0];
        EXPECT_EQ(got.title.size(), kTitle);
        EXPECT_EQ(got.general.tags.size(), change_between ? std::size_t{kClients} : 0u);
    }
}

TEST(MainConnections, ConnectionWhoseCommandCannotBeReadIsClosed) {
    struct Case {
        std::string name;
        load::Bytes command;
    };
    // QueueAdd to the root of one node: 129 enabled shuffle nodes, each around the next.
    load::Bytes nested = concat({{Command::QueueAdd::kTag}, u64_bytes(0), u64_bytes(1)});
    for (int level = 0; level < 129; ++level)
        nested.insert(nested.end(), {0xFF, 0x0C});
    const std::vector<Case> cases = {
        {"a text of 2^63 bytes", concat({{Command::ErrorInfo::kTag}, u64_bytes(1ull << 63)})},
        {"a path of 2^40 positions", concat({{Command::QueueAdd::kTag}, u64_bytes(1ull << 40)})},
        {"queue nodes nested 129 deep", nested},
    };
    ServerChild server({.env = small_quarantine_env()});
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    TestClient watcher(server.tcp_port(), "main\n", 30s);
    ASSERT_TRUE(watcher.read_initial_state());
    auto control = connect_port(server.tcp_port());
    ASSERT_TRUE(control && control->write_str("control\n").ok());

    for (const auto& c : cases) {
        TestClient bad(server.tcp_port(), "main\n", 10s);
        ASSERT_TRUE(bad.read_initial_state()) << c.name;
        ASSERT_TRUE(bad.stream().write_all(c.command).ok()) << c.name;
        // Broadcasts go on meanwhile; the connection must end all the same.
        ASSERT_TRUE(control->write_all(load::to_bytes_vec(Command(Command::Pause{}))).ok());
        auto pause = watcher.read();
        ASSERT_TRUE(pause.ok() && pause->is<Command::Pause>()) << c.name;
        EXPECT_TRUE(closed_by_server(bad.stream(), 5s)) << c.name << ": left open";
    }
    EXPECT_TRUE(server.alive()) << server.describe();
    EXPECT_TRUE(initial_state_songs(server.tcp_port(), 5s).has_value()) << server.describe();
}

} // namespace
} // namespace orvane::test
