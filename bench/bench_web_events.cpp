// Memory of orvane-server's event streams, measured on the program itself: streams open on
// /sse while a control client sends one QueueAdd of 1,000,000 songs (a 10 MB command) and then
// Stop. Reports the server's resident memory before, its peak while the streams receive the
// new queue page, and after; the size of the page; the time until every stream has it.
//
// ORVANE_SERVER picks another server binary (to compare builds), ORVANE_BENCH_STREAMS the
// number of streams (10), ORVANE_BENCH_QUEUE_SONGS the number of queued songs, and
// ORVANE_BENCH_READING=0 makes the streams stop reading after their first events.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "db/database.hpp"
#include "load/to_from_bytes.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "server_child.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::test;
using proto::Command;
using Clock = std::chrono::steady_clock;

namespace {

// An unset variable gives the fallback. One that is set wins even if its text is not a number, in
// which case atol gives 0.
long env_or(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v ? std::atol(v) : fallback;
}

// One event stream read by its own thread: it counts the bytes and notices the marker text.
struct Stream {
    // The thread captures `this`, so a Stream must stay at one address; the benchmark holds each
    // by unique_ptr. The thread starts last, when the socket is open and the counter and flags it
    // writes are initialized.
    explicit Stream(int port, bool reading) {
        auto s = connect_port(port);
        if (!s)
            std::abort();
        stream.emplace(std::move(*s));
        (void)stream->write_str("GET /sse HTTP/1.1\r\nHost: bench\r\nUser-Agent: bench\r\n\r\n");
        reader = std::thread([this, reading] {
            std::vector<std::uint8_t> buf(1 << 16);
            std::string tail;
            stream->set_read_deadline(Clock::now() + std::chrono::seconds(120));
            for (;;) {
                auto n = stream->read_some(buf.data(), buf.size());
                if (!n.ok() || *n == 0)
                    return;
                bytes += *n;
                tail.append(reinterpret_cast<const char*>(buf.data()), *n);
                if (tail.find("data:paused") != std::string::npos ||
                    tail.find("data:playing") != std::string::npos) {
                    primed = true;
                    if (!reading)
                        return; // holds the connection open without reading any further
                }
                if (tail.find("data:stopped") != std::string::npos)
                    stopped = true;
                // The markers are at most 12 characters long, so 64 bytes are enough to find one
                // split over two reads, such as "data:stop" and then "ped", without keeping the
                // whole page. A marker still in the tail is found again, which just sets its flag
                // once more.
                if (tail.size() > 64)
                    tail.erase(0, tail.size() - 64);
            }
        });
    }
    // The shutdown comes first because it ends a read the thread may be blocked in; the join would
    // otherwise have to wait for that read. The socket must outlive the thread.
    ~Stream() {
        stream->shutdown_both();
        reader.join();
    }
    std::optional<net::TcpStream> stream;
    std::thread reader;
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> primed{false}, stopped{false};
};

void BM_QueueAddToManyStreams(benchmark::State& state) {
    const long streams_wanted = env_or("ORVANE_BENCH_STREAMS", 10);
    const long songs_queued = env_or("ORVANE_BENCH_QUEUE_SONGS", 1'000'000);
    const bool reading = env_or("ORVANE_BENCH_READING", 1) != 0;
    const char* server_env = std::getenv("ORVANE_SERVER");

    TempDir dir;
    fs::create_directories(dir / "lib");
    {
        // The child gets its library from this directory, so it is saved before the child starts.
        // Ten songs are enough: every queued node names song id 0, and the page grows with the
        // queue instead.
        auto db = data::Database::new_empty_in_dir(dir.path(), dir / "lib");
        for (int s = 0; s < 10; ++s) {
            data::Song song;
            song.title = "Song number " + std::to_string(s);
            song.location = std::to_string(s) + ".mp3";
            db.add_song_new(std::move(song));
        }
        if (!db.save_database().ok())
            return state.SkipWithError("cannot write the dbfile");
    }
    ServerChild child(dir.path(), dir / "lib",
                      {.web = true,
                       .program = server_env ? server_env : ORVANE_SERVER_PROGRAM,
                       .cwd = ORVANE_ASSETS_PARENT}); // the web templates of assets/
    if (!child.wait_ready(std::chrono::seconds(30)))
        return state.SkipWithError("the server did not start");
    const int web = child.web_port(), tcp = child.tcp_port();

    for (auto _ : state) {
        std::vector<std::unique_ptr<Stream>> streams;
        for (long i = 0; i < streams_wanted; ++i)
            streams.push_back(std::make_unique<Stream>(web, reading));
        // Waits up to 30 seconds for the first play state on every stream, then half a second
        // more, to keep the initial events out of the memory and byte baselines taken next.
        wait_until(
            [&] {
                for (auto& s : streams)
                    if (!s->primed)
                        return false;
                return true;
            },
            std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long before = rss_kib(child.pid());
        std::vector<std::size_t> bytes_before;
        for (auto& s : streams)
            bytes_before.push_back(s->bytes);

        std::vector<data::Queue> nodes(static_cast<std::size_t>(songs_queued),
                                       data::Queue::song(0));
        // Both commands are encoded before the clock starts. Stop follows on the same connection,
        // so the server reads it after the QueueAdd, and a stream showing the stopped state is
        // taken to have received the new page.
        load::Bytes command = load::to_bytes_vec(Command(Command::QueueAdd{{}, std::move(nodes)}));
        load::Bytes stop = load::to_bytes_vec(Command(Command::Stop{}));
        auto control = connect_port(tcp);
        (void)control->write_str("control\n");
        auto start = Clock::now();
        (void)control->write_all(command);
        (void)control->write_all(stop);

        // Starts at `before`, so the reported peak can't fall below it; the loop then keeps the
        // highest of samples about 10 ms apart.
        long peak = before;
        auto all_stopped = [&] {
            for (auto& s : streams)
                if (!s->stopped)
                    return false;
            return true;
        };
        // With reading on, the wait ends as soon as all streams have stopped, or after 120
        // seconds. Streams that no longer read can't notice the marker, so that mode samples for
        // the full 15 seconds and reports about that as its time.
        auto deadline = start + std::chrono::seconds(reading ? 120 : 15);
        while (Clock::now() < deadline && !(reading && all_stopped())) {
            peak = std::max(peak, rss_kib(child.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long after = rss_kib(child.pid());
        // The largest growth of a single stream since the baseline. A stream that quit reading
        // after its first events adds nothing to it.
        std::size_t page = 0;
        for (std::size_t i = 0; i < streams.size(); ++i)
            page = std::max(page, streams[i]->bytes - bytes_before[i]);

        state.SetIterationTime(seconds);
        state.counters["streams"] = static_cast<double>(streams_wanted);
        state.counters["command_MB"] = static_cast<double>(command.size()) / 1e6;
        state.counters["event_MB_per_stream"] = static_cast<double>(page) / 1e6;
        // Resident sizes are in KiB, so 204,800 is reported as 200, in units of 1,024 KiB; the two
        // sizes above are in millions of bytes.
        state.counters["rss_before_MB"] = static_cast<double>(before) / 1024.0;
        state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1024.0;
        state.counters["rss_after_MB"] = static_cast<double>(after) / 1024.0;
        if (reading && !all_stopped())
            state.SkipWithError("not every stream received the new queue in time");
    }
}

// One iteration, because the child and its queue live outside the loop: a second would start from
// the state the first one left.
BENCHMARK(BM_QueueAddToManyStreams)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
