// The whole client on a generated library of 2,000 artists, 10,000 albums and 100,000 songs.
// Run under xvfb-run -a -s '-screen 0 1280x800x24 -noreset' (it needs an X display).
//
//   BM_ClientScrollFrame   one frame of the root screen (every view, 1280x800, SDL's software
//                          renderer, copied to the X server) after a wheel step over the
//                          library: the wheel event's dispatch and the frame
//   BM_ClientTypingFrame   a character typed into the song field ("lov" -> "love") and the
//                          frame that shows the narrowed list
//   BM_ClientRefreshFrame  the frame the once-a-second refresh asks for while nothing changes
//   BM_ClientMemoryParts   heap in use (mallinfo2) for the mirrored database alone and for the
//                          database with the whole GUI after its first frames
//   BM_ClientIdle/<songs>  the real orvane-client against a real orvane-server on a library of
//                          that many songs (100 or 100,000), once the window has settled: nothing
//                          moves, nothing plays. Reports the share of one core it uses over 20 s
//                          (cpu_percent, from /proc/<pid>/stat) and its resident memory (rss_mb,
//                          peak_rss_mb)
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>

#include "app/gui.hpp"
#include "app/gui_config.hpp"
#include "bench_support.hpp"
#include "bench_window.hpp"
#include "library_gen.hpp"
#include "load/bytes.hpp"
#include "platform/window/window.hpp"
#include "server_child.hpp"
#include "test_support.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;
namespace win = orvane::platform::window;

// A discarding main connection.
struct NullSink final : load::ByteSink {
    Status write_all(const std::uint8_t*, std::size_t) override { return {}; }
};

struct ClientFrames {
    std::unique_ptr<win::Window> window;
    std::unique_ptr<Gui> gui;
    std::string error;

    ClientFrames() {
        auto font = bench::load_bench_font();
        if (!font.ok()) {
            error = font.error().message;
            return;
        }
        win::WindowOptions o = gui_window_options();
        o.renderer = win::RendererChoice::Software;
        o.vsync = false;
        auto made = win::Window::create(o);
        if (!made.ok()) {
            error = made.error().message;
            return;
        }
        window = std::move(made).value();
        data::Database db = data::Database::new_clientside();
        bench::sync_generated_library(db, 2'000, 10'000, 100'000);
        auto shared = std::make_shared<data::SharedDatabase>(std::move(db));
        gui = std::make_unique<Gui>(std::move(font).value(), shared, std::make_unique<NullSink>(),
                                    GuiSettings{.own_event_sender = window->event_sender()});
        frame(); // sorts, scores and builds the rows of the whole library
        frame();
    }
    void frame() { bench::draw_frame(*window, *gui); }
};

void BM_ClientScrollFrame(benchmark::State& state) {
    ClientFrames f;
    if (bench::setup_failed(state, f.error))
        return;
    auto& box = f.gui->screen.library_browser().library_scroll_box;
    f.gui->on_mouse_move(*f.window, Vec2{300, 400});
    float direction = -1;
    for (auto _ : state) {
        if (box.scroll_target >= box.max_scroll)
            direction = 1;
        else if (box.scroll_target <= 0)
            direction = -1;
        f.gui->on_mouse_wheel_scroll(*f.window, direction, win::ScrollUnit::Lines);
        f.frame();
    }
    state.counters["rows"] = static_cast<double>(box.inner().rows.size());
    state.counters["avg_frame_ms_seen_by_gui"] = f.gui->average_frame_time_ms;
}
BENCHMARK(BM_ClientScrollFrame)->Unit(benchmark::kMillisecond);

void BM_ClientTypingFrame(benchmark::State& state) {
    ClientFrames f;
    if (bench::setup_failed(state, f.error))
        return;
    LibraryBrowser& browser = f.gui->screen.library_browser();
    TextField& field = browser.search_song;
    const Rect r = field.config().pixel_pos;
    f.gui->on_mouse_move(*f.window, Vec2{r.left + 5, (r.top + r.bottom) / 2});
    f.gui->on_mouse_button_down(*f.window, MouseButton{MouseButton::Kind::Left, 0});
    f.gui->on_mouse_button_up(*f.window, MouseButton{MouseButton::Kind::Left, 0});
    for (auto _ : state) {
        state.PauseTiming();
        while (!field.text().empty())
            f.gui->on_key_down(*f.window, win::keys::Backspace, 0);
        for (char32_t c : std::u32string(U"lov"))
            f.gui->on_keyboard_char(*f.window, c);
        f.frame();
        state.ResumeTiming();
        f.gui->on_keyboard_char(*f.window, U'e');
        f.frame();
    }
    state.counters["rows"] = static_cast<double>(browser.library_scroll_box.inner().rows.size());
}
BENCHMARK(BM_ClientTypingFrame)->Unit(benchmark::kMillisecond);

void BM_ClientRefreshFrame(benchmark::State& state) {
    ClientFrames f;
    if (bench::setup_failed(state, f.error))
        return;
    for (auto _ : state)
        f.gui->on_user_event(*f.window, static_cast<std::uint32_t>(GuiEvent::Refresh)), f.frame();
}
BENCHMARK(BM_ClientRefreshFrame)->Unit(benchmark::kMillisecond);

// Heap bytes in use, in MiB.
double heap_mib() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

void BM_ClientMemoryParts(benchmark::State& state) {
    for (auto _ : state) {
        const double start = heap_mib();
        {
            data::Database db = data::Database::new_clientside();
            bench::sync_generated_library(db, 2'000, 10'000, 100'000);
            state.counters["database_mb"] = heap_mib() - start;
        }
        std::optional<ClientFrames> f;
        f.emplace();
        if (bench::setup_failed(state, f->error))
            return;
        state.counters["database_and_gui_mb"] = heap_mib() - start;
        // The library browser's list keeps one row element per artist, album and song listed.
        const auto& rows = f->gui->screen.library_browser().library_scroll_box.inner().rows;
        state.counters["library_rows_mb"] =
            double(rows.capacity() * sizeof(ListElement)) / (1024.0 * 1024.0);
        f.reset();
    }
}
BENCHMARK(BM_ClientMemoryParts)->Iterations(1)->Unit(benchmark::kMillisecond);

// A "Name:   N kB" field of /proc/<pid>/status, in MiB; 0 when it cannot be read.
double status_mib(pid_t pid, const std::string& name) {
    const long kib = test::proc_status_field(pid, name);
    return kib < 0 ? 0 : static_cast<double>(kib) / 1024.0;
}

void BM_ClientIdle(benchmark::State& state) {
    using namespace orvane::test;
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: run under xvfb-run");
        return;
    }
    TempDir dir, config;
    {
        const auto songs = static_cast<std::size_t>(state.range(0));
        data::Database db = bench::generated_database(dir.path(), songs / 50, songs / 10, songs);
        if (!db.save_database().ok()) {
            state.SkipWithError("couldn't write the dbfile");
            return;
        }
    }
    ServerChild server(dir.path(), dir.path(), {.program = ORVANE_SERVER_PROGRAM});
    if (!server.wait_ready(std::chrono::seconds(60))) {
        state.SkipWithError("the server did not start");
        return;
    }
    fs::create_directories(config.path() / "orvane-client");
    std::string text(kDefaultConfigGui);
    text.replace(text.find("font = ''"), 9,
                 "font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'");
    write_file(config.path() / "orvane-client" / "config_gui.toml", text);
    ProcessOptions env;
    env.env["XDG_CONFIG_HOME"] = config.path().string();
    Child client({ORVANE_CLIENT_PROGRAM, "127.0.0.1:" + std::to_string(server.tcp_port()), "gui"},
                 env);

    // Settled: a whole second in which it used less than a tenth of a core.
    const bool settled = wait_until(
        [&] {
            const double before = cpu_seconds(client.pid());
            sleep_ms(1000);
            return client.running() && cpu_seconds(client.pid()) - before < 0.1;
        },
        std::chrono::seconds(120));
    if (!settled) {
        state.SkipWithError(("the client did not settle\n" + client.err()).c_str());
        return;
    }
    for (auto _ : state) {
        const double before = cpu_seconds(client.pid());
        const auto start = std::chrono::steady_clock::now();
        sleep_ms(20000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = cpu_seconds(client.pid()) - before;
        state.counters["cpu_percent"] = 100.0 * used / seconds;
    }
    state.counters["rss_mb"] = status_mib(client.pid(), "VmRSS");
    state.counters["peak_rss_mb"] = status_mib(client.pid(), "VmHWM");
}
BENCHMARK(BM_ClientIdle)->Arg(100)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
