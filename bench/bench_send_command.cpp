// A drop of a whole library onto the queue, sent as the GUI sends it: the QueueAdd of 2,000
// artists, 10,000 albums and 100,000 songs (one folder per artist with its singles and album
// folders, as a Ctrl+A drag gives it) written by GuiAction::SendCommand on the main connection
// to a real orvane-server (a child process, on 127.0.0.1), whose echo a receiver thread applies
// to the client's mirror, as in the client.
//
//   BM_SendQueueAdd            the time the GUI thread spends in SendCommand (encoding and
//                              writing); counters: echo_ms, the time until the server's echo
//                              of the command has been applied to the mirror, and bytes, the
//                              command's size
//   BM_SendQueueAddFieldByField  the same command encoded straight onto the socket, one write
//                              per field, for comparison
//
// Between iterations the queue is cleared again (not timed). Run:
//   build/bench/bench_send_command
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/client_startup.hpp"
#include "app/gui.hpp"
#include "bench_support.hpp"
#include "bench_window.hpp"
#include "library_gen.hpp"
#include "load/to_from_bytes.hpp"
#include "server_child.hpp"
#include "test_support.hpp"
#include "views/queue/gui_queue_drop.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;
using Clock = std::chrono::steady_clock;
using C = proto::Command;

constexpr std::size_t kArtists = 2'000, kAlbums = 10'000, kSongs = 100'000;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The server on the generated library, a main connection with the client's receiver thread
// keeping a mirror, and a Gui writing on that connection.
struct Setup {
    test::TempDir dir;
    std::unique_ptr<test::ServerChild> server;
    SharedDatabase mirror =
        std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::optional<net::TcpStream> main;
    std::unique_ptr<Gui> gui;
    C command;
    std::size_t bytes = 0;
    // Queue commands the mirror has applied so far, and when the last one was.
    std::shared_ptr<std::atomic<std::uint64_t>> applied =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> applied_at =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::string error;

    Setup() {
        {
            bench::QuietStderr quiet;
            auto db = bench::generated_database(dir.path(), kArtists, kAlbums, kSongs);
            if (!db.save_database().ok()) {
                error = "couldn't write the dbfile";
                return;
            }
        }
        server = std::make_unique<test::ServerChild>(
            dir.path(), dir.path(), test::ServerChildOptions{.program = ORVANE_SERVER_PROGRAM});
        if (!server->wait_ready(std::chrono::seconds(60))) {
            error = "the server did not listen: " + server->describe();
            return;
        }
        const int port = server->tcp_port();
        const auto addr = *net::parse_socket_address("127.0.0.1:" + std::to_string(port));
        main = test::connect_port(port);
        if (!main || !main->write_str("main\n").ok()) {
            error = "couldn't open the main connection";
            return;
        }
        mirror->lock()->update_endpoints.push_back(data::UpdateEndpoint{
            data::UpdateEndpoint::Custom{[applied = applied, at = applied_at](const C& c) {
                if (c.is<C::QueueAdd>() || c.is<C::QueueUpdate>()) {
                    at->store(Clock::now().time_since_epoch().count());
                    ++*applied;
                }
            }}});
        std::thread(receiver_thread, addr, mirror, new_event_sender_slot(), main->try_clone(),
                    nullptr)
            .detach();
        if (!test::wait_until([&] { return mirror->lock()->client_init; },
                              std::chrono::seconds(60))) {
            error = "no initial state from the server";
            return;
        }

        std::vector<data::Queue> artists;
        {
            auto db = mirror->lock();
            for (data::ArtistId a = 0; a < kArtists; ++a)
                artists.push_back(*add_to_queue_artist_by_id(a, *db));
        }
        command = C::QueueAdd{{}, std::move(artists)};
        bytes = load::to_bytes_vec(command).size();

        auto font = bench::load_bench_font();
        if (!font.ok()) {
            error = font.error().message;
            return;
        }
        gui = std::make_unique<Gui>(std::move(font).value(), mirror,
                                    std::make_unique<net::TcpStream>(main->try_clone()));
    }

    // Waits until the mirror has applied `count` queue commands; false after a minute.
    bool wait_applied(std::uint64_t count) {
        return test::wait_until([&] { return *applied >= count; }, std::chrono::seconds(60));
    }
    Clock::time_point last_applied() const {
        return Clock::time_point(Clock::duration(applied_at->load()));
    }
    // Empties the queue again and waits for the echo.
    bool clear() {
        const std::uint64_t before = *applied;
        gui->exec_gui_action(send_command(C::QueueUpdate{{}, data::Queue::new_root()}));
        return wait_applied(before + 1);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

template <class Send> void run(benchmark::State& state, Send send) {
    Setup& s = setup();
    if (bench::setup_failed(state, s.error))
        return;
    std::vector<double> echo_ms;
    for (auto _ : state) {
        C copy = s.command;
        const std::uint64_t before = *s.applied;
        const auto start = Clock::now();
        send(s, std::move(copy));
        const auto written = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(written - start).count());
        if (!s.wait_applied(before + 1))
            return state.SkipWithError("no echo from the server");
        echo_ms.push_back(ms_between(start, s.last_applied()));
        if (!s.clear())
            return state.SkipWithError("the queue was not cleared");
    }
    std::sort(echo_ms.begin(), echo_ms.end());
    if (!echo_ms.empty())
        state.counters["echo_ms"] = echo_ms[echo_ms.size() / 2];
    state.counters["bytes"] = static_cast<double>(s.bytes);
}

void BM_SendQueueAdd(benchmark::State& state) {
    run(state,
        [](Setup& s, C command) { s.gui->exec_gui_action(send_command(std::move(command))); });
}
BENCHMARK(BM_SendQueueAdd)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SendQueueAddFieldByField(benchmark::State& state) {
    run(state, [](Setup& s, C command) {
        if (!command.to_bytes(*s.main).ok())
            std::abort();
    });
}
BENCHMARK(BM_SendQueueAddFieldByField)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
