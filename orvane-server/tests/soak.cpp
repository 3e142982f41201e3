// Soak run against orvane-server (not part of the test suite; scripts/soak runs it):
// main clients connect, take their initial state and leave, over and over, while event
// streams of the web interface stay open (and are reopened now and then) and a control client
// keeps the server broadcasting. The server's descriptors and resident memory are sampled
// throughout; at the end, with every client gone, both must be back near where they started.
//
//   orvane-soak [--cycles N] [--streams N] [--seconds N] [--no-web]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "http_test_client.hpp"
#include "server_child.hpp"

namespace {

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Settings of one run. cycles is a total spread over the whole measured phase, not a rate, and
// seconds covers that phase alone: start-up, warm-up and the two settling pauses come on top.
struct Options {
    int cycles = 1000;
    int streams = 200;
    int seconds = 180;
    bool web = true;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the option's argument by advancing i itself, so the loop's own step then lands on
        // the next option: for "--cycles 50" i goes from 1 to 2 here and to 3 in the loop. The
        // bounds check has to come before that advance. Text that is not a number becomes 0
        // through atoi.
        auto value = [&] {
            if (i + 1 >= argc) {
                std::cerr << "missing value after " << a << "\n";
                std::exit(2);
            }
            return std::atoi(argv[++i]);
        };
        if (a == "--cycles")
            o.cycles = value();
        else if (a == "--streams")
            o.streams = value();
        else if (a == "--seconds")
            o.seconds = value();
        else if (a == "--no-web")
            o.web = false;
        else {
            std::cerr << "usage: orvane-soak [--cycles N] [--streams N] [--seconds N] [--no-web]\n";
            std::exit(2);
        }
    }
    return o;
}

struct Sample {
    double at_s;
    long rss_kib;
    int fds;
    int streams_open;
    int cycles_done;
};

} // namespace

int main(int argc, char** argv) {
    Options opt = parse(argc, argv);
    TempDir dir;
    fs::create_directories(dir / "db");
    fs::create_directories(dir / "lib");
    {
        data::Database db = data::Database::new_empty_in_dir(dir / "db", dir / "lib");
        for (int s = 0; s < 1000; ++s) {
            data::Song song;
            song.title = "Soak song " + std::to_string(s);
            song.location = "soak/" + std::to_string(s) + ".mp3";
            db.add_song_new(std::move(song));
        }
        if (!db.save_database().ok())
            return 1;
    }

    ServerChild server(dir / "db", dir / "lib", {.web = opt.web});
    if (!server.wait_ready(30s)) {
        std::cerr << "server did not start:\n" << server.describe();
        return 1;
    }
    const int tcp_port = server.tcp_port();
    const int web_port = server.web_port();
    if (opt.web) {
        if (!wait_until([&] { return SseClient(web_port).open(1s); }, 30s)) {
            std::cerr << "web interface did not come up:\n" << server.describe();
            return 1;
        }
    }

    // A few broadcasts let the server notice clients that left and drop their endpoints.
    auto settle = [&] {
        auto stream = connect_port(tcp_port);
        if (stream && stream->write_str("control\n").ok())
            for (int i = 0; i < 10; ++i) {
                (void)stream->write_all(
                    load::to_bytes_vec(proto::Command(proto::Command::Pause{})));
                sleep_ms(200);
            }
        sleep_ms(2000);
    };

    std::atomic<bool> stop{false};
    std::atomic<int> cycles_done{0};
    std::atomic<int> cycle_failures{0};
    std::atomic<int> streams_open{0};
    std::atomic<int> stream_failures{0};
    std::atomic<long> events{0};

    auto main_cycle = [&] {
        std::string why;
        if (initial_state_songs(tcp_port, 5s, &why))
            ++cycles_done;
        else {
            ++cycle_failures;
            std::cerr << "main client cycle failed: " << why << "\n";
        }
    };

    // Warm-up, then the baseline.
    for (int i = 0; i < 20; ++i)
        main_cycle();
    if (opt.web)
        for (int i = 0; i < 10; ++i) {
            SseClient s(web_port);
            s.open(5s);
            s.next_event(2s);
        }
    settle();
    const long rss0 = rss_kib(server.pid());
    const int fds0 = fd_count(server.pid());
    cycles_done = 0;
    std::cerr << "[soak] baseline: RSS " << rss0 << " KiB, " << fds0 << " descriptors\n";

    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(opt.seconds);

    // A control client keeps the server broadcasting: pause and resume, ten times a second.
    std::thread control([&] {
        auto stream = connect_port(tcp_port);
        if (!stream || !stream->write_str("control\n").ok())
            return;
        stream->set_write_timeout(5s);
        for (int i = 0; !stop; ++i) {
            proto::Command c = i % 2 ? proto::Command(proto::Command::Resume{})
                                     : proto::Command(proto::Command::Pause{});
            if (!stream->write_all(load::to_bytes_vec(c)).ok())
                return;
            sleep_ms(100);
        }
    });

    // Event streams: each stays open for a while, reads what comes, and is reopened.
    std::vector<std::thread> streams;
    for (int i = 0; opt.web && i < opt.streams; ++i) {
        streams.emplace_back([&, i] {
            const auto lifetime = std::chrono::seconds(20 + (i * 7) % 40);
            while (!stop && Clock::now() < end) {
                SseClient s(web_port);
                if (!s.open(10s)) {
                    ++stream_failures;
                    sleep_ms(500);
                    continue;
                }
                ++streams_open;
                auto close_at = Clock::now() + lifetime;
                while (!stop && Clock::now() < close_at && Clock::now() < end) {
                    if (auto item = s.next(2s)) {
                        if (!item->comment)
                            ++events;
                    } else {
                        ++stream_failures; // neither an event nor the keep-alive within 2 s
                        break;
                    }
                }
                --streams_open;
            }
        });
    }

    // Main clients come and go, spread over the run.
    std::thread mains([&] {
        for (int i = 0; i < opt.cycles && !stop; ++i) {
            auto due = start + (end - start) * i / std::max(opt.cycles, 1);
            std::this_thread::sleep_until(due);
            main_cycle();
        }
    });

    std::vector<Sample> samples;
    while (Clock::now() < end && server.alive()) {
        samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(),
                           rss_kib(server.pid()), fd_count(server.pid()), streams_open.load(),
                           cycles_done.load()});
        const Sample& s = samples.back();
        std::fprintf(stderr,
                     "[soak] %6.1f s  RSS %7ld KiB  fds %5d  streams %4d  main cycles %5d\n",
                     s.at_s, s.rss_kib, s.fds, s.streams_open, s.cycles_done);
        std::this_thread::sleep_for(5s);
    }
    mains.join();
    stop = true;
    for (auto& t : streams)
        t.join();
    control.join();

    settle();
    const bool alive = server.alive();
    const long rss1 = alive ? rss_kib(server.pid()) : -1;
    const int fds1 = alive ? fd_count(server.pid()) : -1;
    long rss_max = rss0;
    int fds_max = fds0;
    for (const Sample& s : samples) {
        rss_max = std::max(rss_max, s.rss_kib);
        fds_max = std::max(fds_max, s.fds);
    }

    std::fprintf(stderr,
                 "[soak] done: %d main client cycles (%d failed), %d streams concurrently, "
                 "%d stream failures, %ld events\n"
                 "[soak] RSS   baseline %ld KiB, peak %ld KiB, end %ld KiB (%+ld KiB)\n"
                 "[soak] fds   baseline %d, peak %d, end %d (%+d)\n",
                 cycles_done.load(), cycle_failures.load(), opt.web ? opt.streams : 0,
                 stream_failures.load(), events.load(), rss0, rss_max, rss1, rss1 - rss0, fds0,
                 fds_max, fds1, fds1 - fds0);
    bool ok = alive && cycle_failures == 0 && stream_failures == 0 && cycles_done == opt.cycles &&
              fds1 <= fds0 + 2 && rss1 - rss0 <= 16 * 1024;
    if (!alive)
        std::cerr << "[soak] the server died:\n" << server.describe();
    std::cerr << (ok ? "[soak] PASS\n" : "[soak] FAIL\n");
    return ok ? 0 : 1;
}
