// The main connections' queues and writer threads over real TCP connections on 127.0.0.1:
// bytes arrive whole and in order, the initial state counts against the queue limit only once
// its first piece has gone out but broadcasts always do, a peer that takes nothing is dropped
// after the stall time-out, one that reads slowly is not, dropping a writer ends its
// connection, and one closed after sending ends once its queue is sent.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>

#include "net/tcp.hpp"
#include "server/writer_pool.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using server::MainConnectionWriter;
using server::WriterLimits;
using server::WriterPool;

// Both ends of a loopback connection, by default with small buffers on both sides so that a
// peer that does not read holds only a few KiB in the kernel. Tests that move megabytes take
// the system's buffers: with a window of a few KiB, loopback TCP falls back on its zero-window
// probes, and a transfer that normally takes milliseconds can then take tens of seconds.
enum class Buffers { Small, System };

struct Connection {
    explicit Connection(Buffers buffers = Buffers::Small) {
        auto listener = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
        EXPECT_TRUE(listener.ok());
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int small = 4096;
        if (buffers == Buffers::Small)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        auto address = net::parse_socket_address("127.0.0.1:" + std::to_string(listener->port()));
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage),
                            address->length),
                  0);
        peer.emplace(std::move(fd));
        auto accepted = listener->accept();
        EXPECT_TRUE(accepted.ok());
        server.emplace(std::move(accepted).value());
        if (buffers == Buffers::Small)
            ::setsockopt(server->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    // Reads everything up to the end of the connection (or the deadline).
    load::Bytes read_to_end(std::chrono::milliseconds timeout) {
        peer->set_read_deadline(std::chrono::steady_clock::now() + timeout);
        load::Bytes all;
        std::uint8_t buf[65536];
        for (;;) {
            auto n = peer->read_some(buf, sizeof buf);
            if (!n.ok() || *n == 0)
                return all;
            all.insert(all.end(), buf, buf + *n);
        }
    }
    // Reads exactly `size` bytes; nullopt when the connection ends or the deadline passes first.
    std::optional<load::Bytes> read_exactly(std::size_t size, std::chrono::milliseconds timeout) {
        load::Bytes got(size);
        peer->set_read_deadline(std::chrono::steady_clock::now() + timeout);
        load::BufReader reader(*peer, 8192);
        if (!reader.read_exact(got.data(), got.size()).ok())
            return std::nullopt;
        return got;
    }
    std::optional<net::TcpStream> peer;
    std::optional<net::TcpStream> server;
};

load::SharedBytes piece(std::size_t size, std::uint8_t first) {
    auto bytes = std::make_shared<load::Bytes>(size);
    for (std::size_t i = 0; i < size; ++i)
        (*bytes)[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

std::shared_ptr<WriterPool> pool(WriterLimits limits = {}) {
    auto started = WriterPool::start(2, limits);
    EXPECT_TRUE(started.ok());
    return std::move(started).value();
}

// A pool of its own with one connection attached (the writer goes first, the pool last).
struct Attached {
    std::shared_ptr<WriterPool> writers;
    Connection connection;
    std::unique_ptr<MainConnectionWriter> writer;
};
Attached attached(WriterLimits limits = {}, Buffers buffers = Buffers::Small) {
    Attached a{pool(limits), Connection(buffers), nullptr};
    a.writer = a.writers->attach(*a.connection.server);
    return a;
}

TEST(WriterPool, ManyPiecesArriveWholeAndInOrder) {
    auto [writers, c, writer] = attached({}, Buffers::System);
    std::mt19937 rng(7);
    load::Bytes expected;
    for (int i = 0; i < 2000; ++i) {
        auto p = piece(1 + rng() % 3000, static_cast<std::uint8_t>(i));
        expected.insert(expected.end(), p->begin(), p->end());
        ASSERT_TRUE((i % 2 ? writer->write_shared(p) : writer->write_all(*p)).ok());
        if (i == 10)
            writer->end_initial_state();
    }
    auto got = c.read_exactly(expected.size(), 30s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
}

TEST(WriterPool, InitialStateCountsOnceItsFirstPieceHasGoneOutAndBroadcastsAlways) {
    struct Case {
        const char* name;
        std::size_t first_piece;
        std::size_t accepted; // broadcast bytes queued before the drop
    };
    WriterLimits limits;
    limits.queue_bytes = 64 * 1024;
    const std::vector<Case> cases = {
        // Larger than the kernel takes: the initial state is not counted, the broadcasts are
        // (the limit and the one that found the queue just at it).
        {"a first piece still being sent", 1 << 20, limits.queue_bytes + 1024},
        // Gone out: the 1 MiB behind it is sixteen times the limit.
        {"a first piece gone out", 1, 0},
    };
    for (const auto& c : cases) {
        auto [writers, conn, writer] = attached(limits); // the peer never reads
        ASSERT_TRUE(writer->write_shared(piece(c.first_piece, 1)).ok()) << c.name;
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(writer->write_shared(piece(4096, 1)).ok()) << c.name << ", piece " << i;
        writer->end_initial_state();
        std::size_t accepted = 0;
        Status st;
        while ((st = writer->write_shared(piece(1024, 2))).ok() && accepted < (64u << 20))
            accepted += 1024;
        ASSERT_FALSE(st.ok()) << c.name << ": never dropped";
        EXPECT_EQ(st.error().kind, ErrorKind::TooLarge) << c.name;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        // Dropped for good: nothing more is taken, and the peer sees the end.
        EXPECT_EQ(writer->write_all(load::Bytes{1, 2, 3}).error().kind, ErrorKind::Closed);
        auto got = conn.read_to_end(10s);
        EXPECT_LT(got.size(), 256u * 4096) << c.name << ": the queue was sent after the drop";
    }
}

TEST(WriterPool, OneBroadcastLargerThanTheLimitReachesAReadingPeer) {
    WriterLimits limits;
    limits.queue_bytes = 64 * 1024;
    auto [writers, c, writer] = attached(limits, Buffers::System);
    writer->end_initial_state();
    // 1 MiB, then small commands at once, as a large queue edit and what follows it.
    auto large = piece(1 << 20, 9);
    load::Bytes expected(large->begin(), large->end());
    ASSERT_TRUE(writer->write_shared(large).ok());
    for (int i = 0; i < 10; ++i) {
        auto small = piece(100, static_cast<std::uint8_t>(i));
        expected.insert(expected.end(), small->begin(), small->end());
        ASSERT_TRUE(writer->write_shared(small).ok()) << "dropped at small command " << i;
    }
    auto got = c.read_exactly(expected.size(), 30s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, expected);
}

TEST(WriterPool, PeerThatTakesNothingIsDroppedAfterTheStallTimeout) {
    WriterLimits limits;
    limits.stall_timeout = 300ms;
    auto [writers, c, writer] = attached(limits);
    writer->end_initial_state();
    ASSERT_TRUE(writer->write_shared(piece(256 * 1024, 0)).ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return !writer->write_all(load::Bytes{0}).ok(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "dropped before its time";
    auto got = c.read_to_end(10s);
    EXPECT_LT(got.size(), 256u * 1024);
}

TEST(WriterPool, SlowPeerThatKeepsReadingIsNeverDropped) {
    WriterLimits limits;
    limits.stall_timeout = 500ms;
    auto [writers, c, writer] = attached(limits);
    writer->end_initial_state();
    // 512 KiB taken 4 KiB every 10 ms: about 1.3 s, longer than the stall time-out.
    load::Bytes expected;
    for (int i = 0; i < 32; ++i) {
        auto p = piece(16 * 1024, static_cast<std::uint8_t>(i));
        expected.insert(expected.end(), p->begin(), p->end());
        ASSERT_TRUE(writer->write_shared(p).ok());
    }
    load::Bytes got;
    c.peer->set_read_deadline(std::chrono::steady_clock::now() + 30s);
    while (got.size() < expected.size()) {
        std::uint8_t buf[4096];
        auto n = c.peer->read_some(buf, sizeof buf);
        ASSERT_TRUE(n.ok() && *n > 0) << "ended after " << got.size() << " bytes";
        got.insert(got.end(), buf, buf + *n);
        sleep_ms(10);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(writer->write_all(load::Bytes{0}).ok());
}

TEST(WriterPool, DroppingTheWriterEndsTheConnection) {
    auto [writers, c, writer] = attached();
    ASSERT_TRUE(writer->write_all(load::Bytes{1, 2, 3}).ok());
    EXPECT_EQ(c.read_to_end(100ms).size(), 3u); // the bytes, and the connection still open
    writer.reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.read_to_end(10s).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "no end seen";
}

TEST(WriterPool, ClosedAfterSendingSendsTheQueueThenEndsAndFreesItsSlot) {
    struct Case {
        const char* name;
        bool peer_reads;
    };
    WriterLimits limits;
    limits.stall_timeout = 300ms;
    for (const Case c : {Case{"a peer that reads", true}, Case{"a peer that never reads", false}}) {
        auto writers = pool(limits);
        Connection conn;
        auto slot = std::make_shared<int>(0);
        std::weak_ptr<int> slot_held = slot;
        auto writer = writers->attach(*conn.server, std::move(slot));
        conn.server.reset(); // the writer's descriptor is the last one
        writer->end_initial_state();
        auto bytes = piece(256 * 1024, 3);
        ASSERT_TRUE(writer->write_shared(bytes).ok());
        writer->close_after_sending();
        writer.reset();
        EXPECT_FALSE(slot_held.expired()) << c.name << ": let go before its queue was sent";
        if (c.peer_reads) {
            EXPECT_EQ(conn.read_to_end(10s), *bytes) << c.name;
        }
        // A peer that never reads is let go at the stall time-out.
        EXPECT_TRUE(wait_until([&] { return slot_held.expired(); }, 5s))
            << c.name << ": the socket and its slot are still held";
        if (!c.peer_reads) {
            EXPECT_LT(conn.read_to_end(10s).size(), bytes->size()) << c.name;
        }
    }
}

} // namespace
} // namespace orvane::test
