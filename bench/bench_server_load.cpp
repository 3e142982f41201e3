// Load on the server loop: 500 main clients connected, one control client sends 10,000
// commands. Reports commands applied per second and, per command, the time until the last main
// client has received it (p50/p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "db/database.hpp"
#include "net/tcp.hpp"
#include "server/server.hpp"

using namespace orvane;
using proto::Command;
using Clock = std::chrono::steady_clock;

namespace {

// Both benchmarks size themselves by these two numbers. A client thread counts up to kCommands
// before it ends, unless a read fails, so sender and receivers must share the same count.
const int kClients =
    std::getenv("ORVANE_BENCH_CLIENTS") ? std::atoi(std::getenv("ORVANE_BENCH_CLIENTS")) : 500;
const int kCommands =
    std::getenv("ORVANE_BENCH_COMMANDS") ? std::atoi(std::getenv("ORVANE_BENCH_COMMANDS")) : 10000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// `first_line` tells the server the connection's role: "main\n" for a receiver, "control\n" for
// the sender. The raw baseline passes an empty string, as nothing reads from its clients. A failed
// connection aborts the whole program, since the counts below need every client.
net::TcpStream connect(int port, const char* first_line) {
    auto addr = net::parse_socket_address("127.0.0.1:" + std::to_string(port));
    auto s = net::TcpStream::connect(*addr);
    if (!s.ok())
        std::abort();
    (void)s->write_str(first_line);
    return std::move(s).value();
}

void BM_ServerLoad(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto database = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    auto stop = std::make_shared<server::StopRequest>();
    server::ServerOptions options;
    options.stop = stop;
    std::promise<int> port_promise;
    // Port 0 lets the system pick a free port, so the number is known only once the server
    // listens. The promise carries it over from the server thread, and get() below blocks until
    // then.
    options.on_listening = [&](int port) { port_promise.set_value(port); };
    std::thread loop([&] {
        (void)server::run_server(database, net::parse_socket_address("127.0.0.1:0"), std::nullopt,
                                 options);
    });
    int port = port_promise.get_future().get();

    // One slot per command, indexed by the number the command carries as its text, holding the
    // latest arrival over all clients. `sent_at` needs no atomics because only this thread touches
    // it.
    std::vector<std::atomic<std::int64_t>> last_arrival(static_cast<std::size_t>(kCommands));
    std::vector<std::int64_t> sent_at(static_cast<std::size_t>(kCommands));
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, port] {
            auto stream = connect(port, "main\n");
            // The same reader serves the initial state and the commands after it: its buffer may
            // already hold bytes from beyond InitComplete, which a new reader would miss.
            load::BufReader reader(stream, 8192);
            for (;;) { // initial state
                auto cmd = Command::from_bytes(reader);
                if (!cmd.ok())
                    return;
                if (cmd->is<Command::InitComplete>())
                    break;
            }
            ++ready;
            for (int received = 0; received < kCommands;) {
                auto cmd = Command::from_bytes(reader);
                if (!cmd.ok())
                    return;
                auto* info = cmd->as<Command::ErrorInfo>();
                if (!info)
                    continue;
                int i = std::stoi(info->text);
                std::int64_t t = now_ns();
                auto& slot = last_arrival[static_cast<std::size_t>(i)];
                // Raises the slot to the maximum without a lock. A failed exchange reloads `prev`,
                // so the loop ends once this stamp is stored or a later one is there: with 700
                // stored, a client arriving with 500 leaves it alone and one with 900 replaces it.
                std::int64_t prev = slot.load();
                while (prev < t && !slot.compare_exchange_weak(prev, t)) {
                }
                ++received;
            }
        });
    }
    // Sending starts only when every client is past its initial state, so connecting is not part
    // of the measured time.
    while (ready.load() < kClients)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    for (auto _ : state) {
        auto control = connect(port, "control\n");
        std::int64_t start = now_ns();
        for (int i = 0; i < kCommands; ++i) {
            // Stamped before encoding, so the latency covers encoding, the control write, the
            // server and the slowest client's read.
            sent_at[static_cast<std::size_t>(i)] = now_ns();
            auto bytes = load::to_bytes_vec(Command(Command::ErrorInfo{"", std::to_string(i)}));
            (void)control.write_all(bytes);
        }
        // The joins make the arrival stamps final before they are read. They also use up the
        // threads, which are created outside this loop, so the benchmark can run only one
        // iteration.
        for (auto& t : clients)
            t.join();
        std::int64_t end = 0;
        std::vector<double> latency_ms;
        for (int i = 0; i < kCommands; ++i) {
            std::int64_t arrived = last_arrival[static_cast<std::size_t>(i)].load();
            end = std::max(end, arrived);
            latency_ms.push_back(
                static_cast<double>(arrived - sent_at[static_cast<std::size_t>(i)]) / 1e6);
        }
        std::sort(latency_ms.begin(), latency_ms.end());
        double seconds = static_cast<double>(end - start) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["commands_per_s"] = kCommands / seconds;
        state.counters["p50_ms"] = latency_ms[latency_ms.size() / 2];
        state.counters["p99_ms"] = latency_ms[latency_ms.size() * 99 / 100];
        state.counters["clients"] = kClients;
    }
    // The server thread refers to locals of this function, so it has to end before they go out of
    // scope.
    stop->request();
    loop.join();
}

BENCHMARK(BM_ServerLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: the same bytes written to the same number of connections by one thread, without
// the server loop, so the loop's own cost can be told apart from the writes themselves.
void BM_RawWritesBaseline(benchmark::State& state) {
    auto listener = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
    int port = listener->port();
    std::vector<net::TcpStream> writers;
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, port] {
            auto stream = connect(port, "");
            load::BufReader reader(stream, 8192);
            for (int received = 0; received < kCommands; ++received)
                if (!Command::from_bytes(reader).ok())
                    break;
            ++done;
        });
        writers.push_back(std::move(listener->accept()).value());
    }
    for (auto _ : state) {
        std::int64_t start = now_ns();
        // Each command is encoded once and written to every connection in turn: 10,000 commands to
        // 500 clients make 5,000,000 writes. The time ends when the readers have finished, not at
        // the last write.
        for (int i = 0; i < kCommands; ++i) {
            auto bytes = load::to_bytes_vec(Command(Command::ErrorInfo{"", std::to_string(i)}));
            for (auto& w : writers)
                (void)w.write_all(bytes);
        }
        for (auto& t : clients)
            t.join();
        double seconds = static_cast<double>(now_ns() - start) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["commands_per_s"] = kCommands / seconds;
        state.counters["clients"] = kClients;
    }
}

BENCHMARK(BM_RawWritesBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
