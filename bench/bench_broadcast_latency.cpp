// Broadcast latency of the real orvane-server over loopback TCP: a control client sends Pause
// and the clock runs until the last main client has received it.
//
// - single_client: one main client; p50 over the rounds.
// - many clients: 500 main clients spread over several receiving processes (each an epoll loop
//   over its sockets), so the harness is not what is measured; p50 and max over the rounds.
// - many clients, floor: the same receivers fed by the bench itself, without a server.
//
// Every process reads CLOCK_MONOTONIC, which all processes of the machine share. Knobs:
// ORVANE_BENCH_CLIENTS (500), ORVANE_BENCH_RECEIVERS (8), ORVANE_BENCH_ROUNDS (40), and
// ORVANE_BENCH_SERVER, another build of the server program to compare with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "load/bytes.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "server_child.hpp"
#include "test_support.hpp"

using namespace orvane;
using proto::Command;

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_broadcast_latency: %s\n", what.c_str());
    std::_Exit(1);
}

// orvane-server --init on a fresh directory (ORVANE_BENCH_SERVER: another build of it), TCP on
// 127.0.0.1 port 0; killed when it goes.
std::unique_ptr<test::ServerChild> start_server() {
    const char* program = std::getenv("ORVANE_BENCH_SERVER");
    auto server = std::make_unique<test::ServerChild>(
        test::ServerChildOptions{.program = program ? program : ORVANE_SERVER_PROGRAM});
    if (!server->wait_ready(std::chrono::seconds(10)))
        die("orvane-server did not listen within 10 s\n" + server->describe());
    return server;
}

net::TcpStream connect_as(int port, std::string_view first_line) {
    auto stream = test::connect_port(port);
    if (!stream)
        die("cannot connect");
    if (!stream->write_str(first_line).ok())
        die("cannot send the first line");
    return std::move(*stream);
}

// Reads a main client's initial state; the client is idle afterwards, so nothing is buffered.
void read_initial_state(net::TcpStream& stream) {
    load::BufReader reader(stream, 8192);
    if (auto read = test::read_initial_state(reader); !read.ok())
        die("initial state: " + read.error().message);
    if (reader.buffered() != 0)
        die("bytes after the initial state");
}

std::uint8_t pause_byte() {
    auto bytes = load::to_bytes_vec(Command(Command::Pause{}));
    if (bytes.size() != 1)
        die("Pause is expected to be one byte on the wire");
    return bytes[0];
}

// A receiving process: `count` main clients; for each round it reports (over `report`) the
// instant at which the last of them had its Pause byte. Told to go on by `go` after "ready".
[[noreturn]] void receiver_process(int port, int count, int rounds, int ready_fd) {
    std::vector<net::TcpStream> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(connect_as(port, "main\n"));
    for (auto& c : clients)
        read_initial_state(c);
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd(), &ev);
    }
    const std::uint8_t expected = pause_byte();
    char ready = 'r';
    if (::write(ready_fd, &ready, 1) != 1)
        die("report");
    std::vector<int> received(clients.size(), 0);
    std::vector<epoll_event> events(clients.size());
    for (int round = 1; round <= rounds; ++round) {
        int missing = count;
        std::int64_t first = 0, last = 0;
        while (missing > 0) {
            int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10'000);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                die("no Pause within 10 s");
            std::int64_t t = now_ns();
            for (int e = 0; e < n; ++e) {
                auto i = events[static_cast<std::size_t>(e)].data.u64;
                std::uint8_t buf[64];
                ssize_t got = ::recv(clients[i].fd(), buf, sizeof buf, MSG_DONTWAIT);
                if (got <= 0)
                    die("connection ended");
                for (ssize_t b = 0; b < got; ++b)
                    if (buf[b] != expected)
                        die("unexpected command byte");
                if (received[i] < round && received[i] + got >= round) {
                    --missing;
                    first = first ? std::min(first, t) : t;
                    last = std::max(last, t);
                }
                received[i] += static_cast<int>(got);
            }
        }
        std::int64_t report[2] = {first, last};
        if (::write(ready_fd, report, sizeof report) != sizeof report)
            die("report");
    }
    std::_Exit(0);
}

struct Figures {
    double p50_ms = 0;
    double max_ms = 0;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void pause_settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void BM_SingleClientPause(benchmark::State& state) {
    const int rounds = std::max(20, env_int("ORVANE_BENCH_ROUNDS", 40));
    auto server = start_server();
    auto main_client = connect_as(server->tcp_port(), "main\n");
    read_initial_state(main_client);
    auto control = connect_as(server->tcp_port(), "control\n");
    const auto pause = load::to_bytes_vec(Command(Command::Pause{}));
    std::vector<double> ms;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            std::int64_t start = now_ns();
            (void)control.write_all(pause);
            std::uint8_t byte = 0;
            main_client.set_read_deadline(std::chrono::steady_clock::now() +
                                          std::chrono::seconds(10));
            auto got = main_client.read_some(&byte, 1);
            if (!got.ok() || *got != 1 || byte != pause[0])
                die("single client: no Pause");
            ms.push_back(static_cast<double>(now_ns() - start) / 1e6);
            pause_settle();
        }
    }
    auto f = summarise(ms);
    state.counters["p50_ms"] = f.p50_ms;
    state.counters["max_ms"] = f.max_ms;
    state.counters["rounds"] = rounds;
}

// Runs the rounds with receiving processes on `port`; `trigger` makes the Pause go out.
void many_clients_rounds(benchmark::State& state, int port, const std::function<void()>& trigger,
                         const std::function<void()>& before_rounds = {}) {
    const int clients = env_int("ORVANE_BENCH_CLIENTS", 500);
    const int receivers = std::max(1, env_int("ORVANE_BENCH_RECEIVERS", 8));
    const int rounds = std::max(20, env_int("ORVANE_BENCH_ROUNDS", 40));
    std::vector<pid_t> children;
    std::vector<int> reports;
    for (int r = 0; r < receivers; ++r) {
        int count = clients / receivers + (r < clients % receivers ? 1 : 0);
        int fds[2];
        if (::pipe(fds) != 0)
            die("pipe");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            receiver_process(port, count, rounds, fds[1]);
        }
        ::close(fds[1]);
        children.push_back(pid);
        reports.push_back(fds[0]);
    }
    if (before_rounds)
        before_rounds();
    for (int fd : reports) {
        char ready = 0;
        if (::read(fd, &ready, 1) != 1)
            die("a receiving process failed to start");
    }
    std::vector<double> ms, first_ms;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            std::int64_t start = now_ns();
            trigger();
            std::int64_t first = 0, last = 0;
            for (int fd : reports) {
                std::int64_t t[2] = {0, 0};
                if (::read(fd, t, sizeof t) != sizeof t)
                    die("a receiving process failed");
                first = first ? std::min(first, t[0]) : t[0];
                last = std::max(last, t[1]);
            }
            ms.push_back(static_cast<double>(last - start) / 1e6);
            first_ms.push_back(static_cast<double>(first - start) / 1e6);
            pause_settle();
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    for (int fd : reports)
        ::close(fd);
    auto f = summarise(ms);
    state.counters["p50_ms"] = f.p50_ms;
    state.counters["max_ms"] = f.max_ms;
    // When the first client had it: what the rest of the spread is measured from.
    state.counters["first_p50_ms"] = summarise(first_ms).p50_ms;
    state.counters["rounds"] = rounds;
    state.counters["clients"] = clients;
    state.counters["receivers"] = receivers;
}

void BM_ManyClientsPause(benchmark::State& state) {
    auto server = start_server();
    std::optional<net::TcpStream> control;
    const auto pause = load::to_bytes_vec(Command(Command::Pause{}));
    many_clients_rounds(
        state, server->tcp_port(), [&] { (void)control->write_all(pause); },
        [&] { control = connect_as(server->tcp_port(), "control\n"); });
}

// The floor under the figures above: no server, the bench itself sends the Pause byte to the
// same receiving processes from ORVANE_BENCH_FLOOR_THREADS threads (4) with plain blocking
// writes, so what remains is the kernel's and the receivers' part on this machine right now.
void BM_ManyClientsFloor(benchmark::State& state) {
    const int clients = env_int("ORVANE_BENCH_CLIENTS", 500);
    const int threads = std::max(1, env_int("ORVANE_BENCH_FLOOR_THREADS", 4));
    auto listener = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
    if (!listener.ok())
        die("listen: " + listener.error().message);
    const auto init = load::to_bytes_vec(Command(Command::InitComplete{}));
    const auto pause = load::to_bytes_vec(Command(Command::Pause{}));
    std::vector<net::TcpStream> peers;
    many_clients_rounds(
        state, listener->port(),
        [&] {
            std::vector<std::thread> senders;
            for (int t = 0; t < threads; ++t)
                senders.emplace_back([&, t] {
                    for (std::size_t i = static_cast<std::size_t>(t); i < peers.size();
                         i += static_cast<std::size_t>(threads))
                        (void)peers[i].write_all(pause);
                });
            for (auto& t : senders)
                t.join();
        },
        [&] {
            for (int i = 0; i < clients; ++i) {
                auto peer = listener->accept();
                if (!peer.ok())
                    die("accept: " + peer.error().message);
                (void)peer->write_all(init); // the first line is never read
                peers.push_back(std::move(peer).value());
            }
        });
}

BENCHMARK(BM_SingleClientPause)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyClientsPause)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyClientsFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
