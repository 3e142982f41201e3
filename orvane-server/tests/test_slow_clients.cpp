// Main clients that read slowly or not at all, against the real orvane-server: they must not
// hold up anyone else, the ones that never read are dropped at their queue limit, and one that
// reads slowly but steadily gets everything, however long it takes.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/database.hpp"
#include "server/writer_pool.hpp"
#include "server_child.hpp"
#include "stderr_capture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

// Reads at most 32 KiB every 16 ms: about 2 MB/s, the pace of ordinary Wi-Fi.
struct ThrottledSource final : load::ByteSource {
    explicit ThrottledSource(net::TcpStream& s) : stream(s) {}
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override {
        sleep_ms(16);
        auto n = stream.read_some(dst, std::min<std::size_t>(max, 32 * 1024));
        if (n.ok())
            received += *n;
        return n;
    }
    net::TcpStream& stream;
    std::size_t received = 0;
};

TEST(SlowClients, TenThatNeverReadDelayNoOneAndAreDroppedAtTheirLimit) {
    ServerChild server;
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();

    // Small receive windows, so the server's side fills up quickly.
    std::vector<net::TcpStream> sleepers;
    for (int i = 0; i < 10; ++i) {
        auto s = connect_port(server.tcp_port(), {.receive_buffer = 4096});
        ASSERT_TRUE(s.has_value());
        ASSERT_TRUE(s->write_str("main\n").ok());
        sleepers.push_back(std::move(*s));
    }
    TestClient reader(server.tcp_port(), "main\n", 60s);
    ASSERT_TRUE(reader.read_initial_state()) << server.describe();
    auto control = connect_port(server.tcp_port());
    ASSERT_TRUE(control && control->write_str("control\n").ok());

    // 80 commands of 256 KiB: 20 MiB, more than each sleeper's queue and kernel buffers hold.
    const std::string payload(256 * 1024, 'p');
    std::vector<double> delay_ms;
    for (int i = 0; i < 80; ++i) {
        auto bytes =
            load::to_bytes_vec(Command(Command::ErrorInfo{"", std::to_string(i) + payload}));
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(control->write_all(bytes).ok());
        for (;;) {
            auto c = reader.read();
            ASSERT_TRUE(c.ok()) << c.error().message << "\n" << server.describe();
            const auto* info = c->as<Command::ErrorInfo>();
            if (info && info->text.starts_with(std::to_string(i) + "p"))
                break;
        }
        delay_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    std::sort(delay_ms.begin(), delay_ms.end());
    // A server that waited on the sleepers would hold one command back for seconds (once their
    // buffers are full); a busy machine may add a hiccup, hence the 90th percentile at 100 ms
    // and the slowest at 1 s.
    std::string figures = "median " + std::to_string(delay_ms[delay_ms.size() / 2]) + " ms, max " +
                          std::to_string(delay_ms.back()) + " ms";
    EXPECT_LT(delay_ms[delay_ms.size() * 9 / 10], 100.0) << figures;
    EXPECT_LT(delay_ms.back(), 1000.0) << figures;
    std::cerr << "[slow clients] another client's commands: " << figures << "\n";

    // Dropped at their limit: each one ends after what its buffers held, and the server said
    // so. (The reader stays.)
    for (auto& s : sleepers)
        EXPECT_TRUE(closed_by_server(s, 20s));
    EXPECT_TRUE(wait_until([&] { return closed_connections(server.child().err()) >= 10; }, 5s))
        << server.describe();
    EXPECT_EQ(closed_connections(server.child().err()), 10u) << server.describe();
    ASSERT_TRUE(control->write_all(load::to_bytes_vec(Command(Command::Pause{}))).ok());
    auto after = reader.read();
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->is<Command::Pause>());
}

TEST(SlowClients, ThrottledReaderGetsAMultiMegabyteInitialStateCompletely) {
    // About 16 MB of initial state: a few MB more than the kernel buffers on both sides take,
    // so at 2 MB/s the rest needs several seconds of steady reading.
    TempDir dir;
    constexpr std::size_t kSongs = 100'000;
    {
        auto db = data::Database::new_empty_in_dir(dir.path(), dir.path());
        for (std::size_t i = 0; i < kSongs; ++i) {
            data::Song song;
            song.title = "A song title of a usual length, number " + std::to_string(i);
            song.location = "Some Artist/Some Album (2001)/" + std::to_string(i) + ".mp3";
            song.general.tags = {"Genre=Jazz", "Year=2001"};
            db.add_song_new(std::move(song));
        }
        ASSERT_TRUE(save_quietly(db));
    }
    ServerChild server(dir.path(), dir.path());
    ASSERT_TRUE(server.wait_ready(30s)) << server.describe();

    auto stream = connect_port(server.tcp_port(), {.receive_buffer = 64 * 1024});
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->write_str("main\n").ok());
    stream->set_read_deadline(std::chrono::steady_clock::now() + 60s);
    ThrottledSource source(*stream);
    load::BufReader reader(source, 32 * 1024);
    std::optional<std::size_t> songs;
    bool complete = false;
    while (!complete) {
        auto c = Command::from_bytes(reader);
        ASSERT_TRUE(c.ok()) << c.error().message << " after " << source.received << " bytes\n"
                            << server.describe();
        if (const auto* sync = c->as<Command::SyncDatabase>())
            songs = sync->songs.size();
        complete = c->is<Command::InitComplete>();
    }
    EXPECT_GT(source.received, std::size_t{12} << 20);
    EXPECT_EQ(songs, kSongs);
    EXPECT_EQ(closed_connections(server.child().err()), 0u) << server.describe();
}

} // namespace
} // namespace orvane::test
