// Main connections of the real orvane-server over loopback: what a connection holds is let go
// when it ends, and a connection whose command cannot be read is closed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "data/database.hpp"
#include "server_child.hpp"
#include "server_process.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator would hold freed blocks back; that says nothing about the server.
const std::map<std::string, std::string> kAsanEnv = {
    {"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}};
#else
const std::map<std::string, std::string> kAsanEnv = {};
#endif

// True when the server ends the connection (end of input or reset) within `timeout`; what
// it sends before is skipped.
bool closed_by_server(net::TcpStream& stream, std::chrono::milliseconds timeout) {
    stream.set_read_deadline(std::chrono::steady_clock::now() + timeout);
    std::uint8_t buf[65536];
    for (;;) {
        auto n = stream.read_some(buf, sizeof buf);
        if (!n.ok())
            return n.error().kind != ErrorKind::TimedOut;
        if (*n == 0)
            return true;
    }
}

TEST(MainConnections, FiveThousandConnectAndCloseCyclesLeaveNothingBehind) {
    TempDir dir;
    ServerChildOptions options;
    options.args = {"--init"};
    options.env = kAsanEnv;
    ServerChild server(dir.path(), dir.path(), options);
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    // The first client's threads and buffers are there for good.
    ASSERT_TRUE(initial_state_songs(server.tcp_port(), 5s).has_value()) << server.describe();
    ASSERT_TRUE(wait_until([&] { return fd_count(server.pid()) > 0; }, 1s));
    sleep_ms(100);
    const int fds_before = fd_count(server.pid());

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

load::Bytes u64(std::uint64_t v) {
    load::Bytes out;
    load::VecSink sink(out);
    (void)load::write_u64(sink, v);
    return out;
}

load::Bytes cat(std::initializer_list<load::Bytes> parts) {
    load::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MainConnections, ConnectionWhoseCommandCannotBeReadIsClosed) {
    struct Case {
        std::string name;
        load::Bytes command;
    };
    // QueueAdd to the root of one node: 129 enabled shuffle nodes, each around the next.
    load::Bytes nested = cat({{Command::QueueAdd::kTag}, u64(0), u64(1)});
    for (int level = 0; level < 129; ++level)
        nested.insert(nested.end(), {0xFF, 0x0C});
    const std::vector<Case> cases = {
        {"a text of 2^63 bytes", cat({{Command::ErrorInfo::kTag}, u64(1ull << 63)})},
        {"a path of 2^40 positions", cat({{Command::QueueAdd::kTag}, u64(1ull << 40)})},
        {"queue nodes nested 129 deep", nested},
    };
    TempDir dir;
    ServerChildOptions options;
    options.args = {"--init"};
    options.env = kAsanEnv;
    ServerChild server(dir.path(), dir.path(), options);
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    MainClient watcher(server.tcp_port(), 30s);
    ASSERT_TRUE(watcher.read_initial_state());
    auto control = connect_port(server.tcp_port());
    ASSERT_TRUE(control && control->write_str("control\n").ok());

    for (const auto& c : cases) {
        MainClient bad(server.tcp_port(), 10s);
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
