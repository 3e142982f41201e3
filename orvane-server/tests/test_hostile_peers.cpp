// Hostile peers against a running orvane-server: endless first lines, huge counts, deep
// nesting, random bytes, slow peers, and main and get clients that never read. After each the
// server is alive, its memory has not grown by more than a few MB, and a new main client gets
// its initial state within 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "db/database.hpp"
#include "load/to_from_bytes.hpp"
#include "proto/get.hpp"
#include "server/writer_pool.hpp"
#include "server_child.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using net::TcpStream;
using proto::Command;

constexpr std::size_t kSongs = 500;
// Cover 0 is a file larger than what the socket buffers of one connection hold.
constexpr std::size_t kCoverBytes = 16u << 20;

#if defined(__SANITIZE_ADDRESS__)
// Shadow memory and the sanitizer allocator's size-class caches come on top.
constexpr long kMaxGrowthKib = 8 * 1024;
#else
constexpr long kMaxGrowthKib = 4 * 1024;
#endif
load::Bytes text(std::string_view s) {
    return load::Bytes(s.begin(), s.end());
}

// Sends as much of `bytes` as the server takes within `timeout`; a server that hangs up early
// is what most attacks expect, so errors end the sending quietly.
void send_some(TcpStream& stream, const load::Bytes& bytes, std::chrono::milliseconds timeout) {
    stream.set_write_timeout(timeout);
    (void)stream.write_all(bytes);
}

// Reads commands up to InitComplete (the end of a main client's initial state).
bool reads_initial_state(TcpStream& stream, std::chrono::milliseconds timeout) {
    stream.set_read_deadline(std::chrono::steady_clock::now() + timeout);
    load::BufReader reader(stream, 8192);
    return read_initial_state(reader).ok();
}

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "db");
        fs::create_directories(dir_ / "lib");
        data::Database db = data::Database::new_empty_in_dir(dir_ / "db", dir_ / "lib");
        for (std::size_t s = 0; s < kSongs; ++s) {
            data::Song song;
            song.title = "Song " + std::to_string(s);
            song.location = "songs/" + std::to_string(s) + ".mp3";
            song.general.tags = {"Genre=Jazz"};
            db.add_song_new(std::move(song));
        }
        db.add_cover_new(data::Cover{"cover.jpg"});
        write_file(dir_ / "lib" / "cover.jpg", std::string(kCoverBytes, 'c'));
        ASSERT_TRUE(db.save_database().ok());
        ServerChildOptions options;
        options.env = small_quarantine_env();
        server_ = std::make_unique<ServerChild>(dir_ / "db", dir_ / "lib", options);
        ASSERT_TRUE(server_->wait_ready(20s)) << server_->describe();
        // Warm up: the first clients' allocations and threads are not growth.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(initial_state_songs(port(), 5s).has_value());
        baseline_kib_ = rss_kib(server_->pid());
        ASSERT_GT(baseline_kib_, 0);
    }

    int port() const { return server_->tcp_port(); }

    // Asks for cover 0 on a new get connection and reads the reply; its size, or nullopt.
    std::optional<std::size_t> fetch_cover(std::chrono::milliseconds timeout) {
        auto stream = connect_port(port());
        if (!stream)
            return std::nullopt;
        stream->set_read_deadline(std::chrono::steady_clock::now() + timeout);
        stream->set_write_timeout(timeout);
        auto client =
            proto::get::Client::create(proto::get::make_tcp_client_io(std::move(*stream)));
        if (!client.ok())
            return std::nullopt;
        auto reply = client->cover_bytes(0);
        if (!reply.ok() || !std::holds_alternative<load::Bytes>(*reply))
            return std::nullopt;
        return std::get<load::Bytes>(*reply).size();
    }

    // Whether the server still has its end of the peer's connection open: the entry of its socket
    // table for that connection names a socket of the server until the server closes it.
    bool server_holds(const TcpStream& peer) const {
        const auto end = server_end_of(server_->pid(), port(), peer);
        return end && end->inode != "0";
    }

    TcpStream connect(SocketOptions options = {}) {
        auto s = connect_port(port(), options);
        EXPECT_TRUE(s.has_value());
        return std::move(s).value();
    }

    // `allowed_extra_kib`: memory the attack may keep by design on top of the usual slack.
    void expect_unharmed(long allowed_extra_kib = 0) {
        ASSERT_TRUE(server_->alive()) << server_->describe();
        std::string why;
        auto songs = initial_state_songs(port(), 2s, &why);
        EXPECT_TRUE(songs.has_value()) << "no initial state within 2 s: " << why;
        if (songs) {
            EXPECT_EQ(*songs, kSongs);
        }
        long growth = rss_kib(server_->pid()) - baseline_kib_;
        EXPECT_LE(growth, kMaxGrowthKib + allowed_extra_kib)
            << "resident memory grew by " << growth << " KiB";
        std::cerr << "[hostile] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": RSS " << baseline_kib_ << " KiB -> " << baseline_kib_ + growth << " KiB, "
                  << fd_count(server_->pid()) << " descriptors\n";
    }

    TempDir dir_;
    std::unique_ptr<ServerChild> server_;
    long baseline_kib_ = 0;
};

TEST_F(HostilePeers, FirstLineOfTenMegabytesWithoutNewline) {
    TcpStream peer = connect();
    auto start = std::chrono::steady_clock::now();
    send_some(peer, load::Bytes(10u << 20, 'a'), 10s);
    EXPECT_TRUE(closed_by_server(peer, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    expect_unharmed();
}

TEST_F(HostilePeers, CountsOfTwoToTheSixtySecond) {
    const std::uint64_t huge = 1ull << 62;
    // A list count (the path of QueueAdd), a string length (ErrorInfo's title), and the song
    // list of SyncDatabase.
    const std::vector<load::Bytes> commands = {
        concat({load::Bytes{Command::QueueAdd::kTag}, u64_bytes(huge)}),
        concat({load::Bytes{Command::ErrorInfo::kTag}, u64_bytes(huge)}),
        concat({load::Bytes{Command::SyncDatabase::kTag}, u64_bytes(0), u64_bytes(0),
                u64_bytes(huge)}),
        concat({load::Bytes{Command::QueueAdd::kTag}, u64_bytes(0), u64_bytes(huge)}),
    };
    for (const auto& command : commands) {
        TcpStream control = connect();
        send_some(control, concat({text("control\n"), command}), 2s);
        EXPECT_TRUE(closed_by_server(control, 2s)) << "control connection left open";

        // A main client gets its state first; its reader then stops at the count.
        TcpStream main = connect();
        send_some(main, concat({text("main\n"), command}), 2s);
        EXPECT_TRUE(reads_initial_state(main, 2s));
    }
    expect_unharmed();
}

TEST_F(HostilePeers, QueueNodeNestedAMillionDeep) {
    // QueueAdd to the root with one node: a million shuffle nodes, each inside the next.
    load::Bytes deep = concat(
        {text("control\n"), load::Bytes{Command::QueueAdd::kTag}, u64_bytes(0), u64_bytes(1)});
    for (int i = 0; i < 1000000; ++i) {
        deep.push_back(0xFF); // enabled
        deep.push_back(0x0C); // shuffle node; its inner node follows
    }
    TcpStream peer = connect();
    send_some(peer, deep, 10s);
    EXPECT_TRUE(closed_by_server(peer, 5s));
    expect_unharmed();
}

TEST_F(HostilePeers, RandomBytesOnEveryKindOfConnection) {
    std::mt19937_64 rng(77);
    auto random_bytes = [&](std::size_t n) {
        load::Bytes out(n);
        for (auto& b : out)
            b = static_cast<std::uint8_t>(rng());
        return out;
    };
    for (int i = 0; i < 12; ++i) {
        for (const char* first : {"control\n", "main\n", "get\n", ""}) {
            TcpStream peer = connect();
            send_some(peer, concat({text(first), random_bytes(256 * 1024)}), 3s);
            // Random commands may be valid for a while; the peer hangs up after sending.
        }
    }
    expect_unharmed();
}

TEST_F(HostilePeers, SlowPeersBeforeTheirFirstLine) {
    // Twenty peers send one byte per second and never a newline; one more sends "main\n" at
    // the same pace and is then an ordinary main client.
    std::vector<TcpStream> slow;
    for (int i = 0; i < 20; ++i)
        slow.push_back(connect());
    TcpStream patient = connect();
    const std::string word = "main\n";
    std::vector<bool> closed(slow.size(), false);
    auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < 14; ++second) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (closed[i])
                continue;
            std::uint8_t x = 'x';
            slow[i].set_write_timeout(100ms);
            if (!slow[i].write_all(&x, 1).ok() || closed_by_server(slow[i], 1ms)) {
                closed[i] = true;
                std::cerr << "slow peer " << i << " closed after " << second << " s\n";
            }
        }
        if (static_cast<std::size_t>(second) < word.size())
            (void)patient.write_str(word.substr(static_cast<std::size_t>(second), 1));
        if (second == 2) {
            // While they trickle, the server serves others as usual.
            std::string why;
            EXPECT_TRUE(initial_state_songs(port(), 2s, &why).has_value()) << why;
        }
        if (std::all_of(closed.begin(), closed.end(), [](bool c) { return c; }))
            break;
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
    for (std::size_t i = 0; i < slow.size(); ++i)
        EXPECT_TRUE(closed[i]) << "slow peer " << i << " still connected after 14 s";
    // The first-line limit is 10 s; nobody was closed much before it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);

    EXPECT_TRUE(reads_initial_state(patient, 2s))
        << "the slow but correct main client got no initial state";
    expect_unharmed();
}

// Applied after everything sent before it, and seen on standard error once it is.
const Command kLogMarker = Command::QueueSetShuffle{{424242}, {}};
const std::string kLogMarkerLine = "no element at path [424242]";

TEST_F(HostilePeers, ShuffleOrderAndPathOfAMillionPositionsLogLittle) {
    const std::size_t before = server_->child().err().size();
    constexpr std::size_t kPositions = 1000000;
    // Positions near 2^64, the longest to print, and none of them placeable.
    std::vector<std::size_t> order(kPositions, ~std::size_t{0} - 1);
    load::Bytes sent = text("control\n");
    for (const Command& c : {
             Command(Command::QueueAdd{{},
                                       {data::Queue::shuffle(data::Queue::folder(
                                           {data::Queue::song(0), data::Queue::song(1)}))}}),
             Command(Command::QueueSetShuffle{{0}, std::move(order)}),
             Command(Command::QueueSetShuffle{data::IndexPath(kPositions, 7), {0}}),
             kLogMarker,
         }) {
        auto b = load::to_bytes_vec(c);
        sent.insert(sent.end(), b.begin(), b.end());
    }
    TcpStream control = connect();
    send_some(control, sent, 20s);
    ASSERT_TRUE(server_->child().wait_for_err(kLogMarkerLine, 20s)) << server_->describe();
    const std::string err = server_->child().err().substr(before);
    std::cerr << "[hostile] log grew by " << err.size() << " bytes\n";
    EXPECT_LE(err.size(), 64u * 1024);
    EXPECT_EQ(count_of(err, "Can't properly apply requested order to Queue/Shuffle: no element "
                            "at index 18446744073709551614."),
              3u);
    EXPECT_EQ(count_of(err, "Can't properly apply requested order to Queue/Shuffle: 999997 more "
                            "positions could not be placed."),
              1u);
    EXPECT_EQ(count_of(err, "can't QueueSetShuffle - no element at path [7, 7, 7, "), 1u);
    EXPECT_EQ(count_of(err, ", 7, ... 999968 more]\n"), 1u) << err.substr(0, 4000);
    // Freeing the two 8 MB lists raises glibc's mmap threshold, so the allocator may keep their
    // pages for later allocations (with a fixed threshold the growth is gone).
    expect_unharmed(16 * 1024);
}

TEST_F(HostilePeers, SongLocationOfAMegabyteIsCutInLogLines) {
    const std::size_t before = server_->child().err().size();
    data::Song song;
    song.title = "long";
    song.location = std::string(1000000, 'x') + ".mp3";
    TcpStream control = connect();
    load::Bytes sent = text("control\n");
    for (const Command& c : {Command(Command::AddSong{song}),
                             Command(Command::QueueAdd{{}, {data::Queue::song(kSongs)}}),
                             Command(Command::Resume{})}) {
        auto b = load::to_bytes_vec(c);
        sent.insert(sent.end(), b.begin(), b.end());
    }
    send_some(control, sent, 10s);
    ASSERT_TRUE(server_->child().wait_for_err("error loading ", 20s)) << server_->describe();
    const std::string err = server_->child().err().substr(before);
    std::cerr << "[hostile] log grew by " << err.size() << " bytes\n";
    EXPECT_LE(err.size(), 64u * 1024);
    EXPECT_EQ(count_of(err, "xxx\"... "), 2u) << err.substr(0, 4000);
    // The song stays in the library, so the usual checks of size and memory do not apply.
    EXPECT_TRUE(server_->alive()) << server_->describe();
}

// A million bytes that are no command: one warning, one Stop, and the connection is closed.
TEST_F(HostilePeers, MillionZeroBytesOnAControlOrMainConnection) {
    TcpStream observer = connect();
    ASSERT_TRUE(observer.write_str("main\n").ok());
    load::BufReader observed(observer, 8192);
    // Registered for broadcasts once its initial state has come, so it sees the Stop.
    observer.set_read_deadline(std::chrono::steady_clock::now() + 20s);
    for (;;) {
        auto c = Command::from_bytes(observed);
        ASSERT_TRUE(c.ok()) << "no initial state";
        if (c->is<Command::InitComplete>())
            break;
    }
    for (const char* first : {"control\n", "main\n"}) {
        SCOPED_TRACE(first);
        const std::size_t before = server_->child().err().size();
        TcpStream peer = connect();
        load::Bytes sent = text(first);
        sent.resize(sent.size() + 1000000, 0x00);
        send_some(peer, sent, 10s);
        EXPECT_TRUE(closed_by_server(peer, 5s)) << "the connection is still open";

        TcpStream control = connect();
        send_some(control, concat({text("control\n"), load::to_bytes_vec(kLogMarker)}), 5s);
        ASSERT_TRUE(server_->child().wait_for_err(kLogMarkerLine, 20s)) << server_->describe();
        const std::string err = server_->child().err().substr(before);
        std::cerr << "[hostile] log grew by " << err.size() << " bytes\n";
        EXPECT_LE(err.size(), 1u << 20);
        EXPECT_EQ(count_of(err, "unexpected byte when reading command; stopping playback."), 1u);
        EXPECT_NE(err.find("when reading commands; closing the connection."), std::string::npos)
            << err.substr(0, 4000);
        int stops = 0;
        observer.set_read_deadline(std::chrono::steady_clock::now() + 20s);
        for (;;) {
            auto c = Command::from_bytes(observed);
            ASSERT_TRUE(c.ok()) << "the marker did not reach a main client";
            stops += c->is<Command::Stop>();
            if (*c == kLogMarker)
                break;
        }
        EXPECT_EQ(stops, 1);
    }
    expect_unharmed();
}

TEST_F(HostilePeers, MainClientThatNeverReadsDuringTenThousandBroadcasts) {
    constexpr int kCommands = 10000;
    // A small receive window, so the server's buffers for it fill after a few broadcasts.
    TcpStream sleeper = connect({.receive_buffer = 64 * 1024});
    ASSERT_TRUE(sleeper.write_str("main\n").ok());

    // A second main client reads everything, so the end of the broadcasts is known.
    std::atomic<int> seen{0};
    std::atomic<bool> observer_registered{false};
    std::thread observer([&] {
        auto stream = connect_port(port());
        if (!stream || !stream->write_str("main\n").ok())
            return;
        stream->set_read_deadline(std::chrono::steady_clock::now() + 60s);
        load::BufReader reader(*stream, 8192);
        while (seen < kCommands) {
            auto c = Command::from_bytes(reader);
            if (!c.ok())
                return;
            if (c->is<Command::ErrorInfo>())
                ++seen;
            if (c->is<Command::InitComplete>())
                observer_registered = true;
        }
    });
    // Both registered before the first broadcast: a client is registered in the same holding of
    // the lock that writes its initial state, so initial-state bytes on a socket tell.
    ASSERT_TRUE(wait_until([&] { return observer_registered && unread_bytes(sleeper) > 0; }, 10s))
        << server_->child().err().substr(0, 3000);

    // 30 MB in all: more than the sleeper's queue limit and every kernel buffer together. Sent
    // in ten parts, each once the observer has the one before, so that only the sleeper falls
    // behind by more than its queue limit.
    TcpStream control = connect();
    send_some(control, text("control\n"), 30s);
    constexpr int kParts = 10;
    for (int part = 0; part < kParts; ++part) {
        load::Bytes batch;
        for (int i = part * kCommands / kParts; i < (part + 1) * kCommands / kParts; ++i) {
            load::Bytes b = load::to_bytes_vec(Command(
                Command::ErrorInfo{"broadcast " + std::to_string(i), std::string(3000, 'z')}));
            batch.insert(batch.end(), b.begin(), b.end());
        }
        send_some(control, batch, 30s);
        ASSERT_TRUE(wait_until([&] { return seen >= (part + 1) * kCommands / kParts; }, 30s))
            << "the observer has " << seen << " of " << kCommands << "\n"
            << server_->child().err().substr(0, 3000);
    }
    observer.join();
    EXPECT_EQ(seen.load(), kCommands);
    // The server gave up on the sleeper instead of waiting for it for ever.
    EXPECT_TRUE(closed_by_server(sleeper, 10s)) << server_->child().err().substr(0, 3000);
    // Until it was dropped the sleeper's queue held up to its limit, which the allocator
    // need not give back (the sanitizer's allocator keeps its peak, with redzones, for good).
    long queue_kib = static_cast<long>(server::WriterLimits{}.queue_bytes / 1024);
#if defined(__SANITIZE_ADDRESS__)
    queue_kib *= 2;
#endif
    expect_unharmed(queue_kib);
}

TEST_F(HostilePeers, GetClientThatNeverReadsItsReply) {
    // The cover is read once and then kept: fetch it first so that is not counted as growth.
    ASSERT_EQ(fetch_cover(10s), kCoverBytes);
    baseline_kib_ = rss_kib(server_->pid());

    TcpStream hog = connect();
    ASSERT_TRUE(
        hog.write_str("get\n" + proto::get::con_get_encode_string("cover-bytes\n0") + "\n").ok());
    // Its reply is on the way (and soon fills the buffers); it never reads.
    ASSERT_TRUE(wait_until([&] { return unread_bytes(hog) > 0; }, 10s));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_cover(20s), kCoverBytes) << "another client cannot get the same cover";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // Looked at without reading, which would let the reply go on.
    EXPECT_TRUE(wait_until([&] { return !server_holds(hog); }, 20s))
        << "the server still waits for the peer that never reads";
    EXPECT_TRUE(closed_by_server(hog, 20s));
    expect_unharmed();
}

} // namespace
} // namespace orvane::test
