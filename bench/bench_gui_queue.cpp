// The queue view with a queue of a whole library (2,000 artists, 10,000 albums, 100,000 songs
// in the form a Ctrl+A drag gives: one folder per artist with its singles and album folders),
// drawn by SDL's software renderer in an off-screen window (or the X display if one is set).
// Each iteration applies one queue command to the mirror and draws the frame that rebuilds
// the rows. Run:
//   build/bench/bench_gui_queue
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "bench_support.hpp"
#include "bench_window.hpp"
#include "library_gen.hpp"
#include "platform/window/window.hpp"
#include "views/queue/gui_queue.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;
namespace win = orvane::platform::window;
using C = proto::Command;

// Everything a run needs, made once per size.
struct Setup {
    bench::BenchWindow screen;
    data::Database db = data::Database::new_clientside();
    std::vector<data::Queue> artists; // the nodes of a Ctrl+A drag

    explicit Setup(std::size_t songs) {
        if (!screen.error.empty())
            return;
        bench::sync_generated_library(db, songs / 50, songs / 10, songs);
        for (std::size_t a = 0; a < songs / 50; ++a)
            artists.push_back(*add_to_queue_artist_by_id(a, db));
    }
};

// The setup for range(0) songs, or nullptr with the benchmark marked skipped.
Setup* setup_for(benchmark::State& state) {
    static std::map<std::size_t, std::unique_ptr<Setup>> made;
    auto& s = made[static_cast<std::size_t>(state.range(0))];
    if (!s)
        s = std::make_unique<Setup>(static_cast<std::size_t>(state.range(0)));
    return bench::setup_failed(state, s->screen.error) ? nullptr : s.get();
}

struct Viewer {
    QueueViewer view{GuiElemConfig(Rect{0.5f, 0.03f, 1, 1})};
    bench::ElemFrames frame;
    Setup& s;

    explicit Viewer(Setup& setup) : s(setup) {
        frame.root = &view;
        frame.font = &*s.screen.font;
        frame.db = &s.db;
        frame.mouse = {600, 400};
    }
    void draw() { s.screen.frame(frame); }
    void apply(C c) {
        s.db.apply_command(std::move(c));
        view.updated_queue();
        draw();
    }
};

// A viewer of the whole library queued, as after the Ctrl+A drop; nullptr with the benchmark
// marked skipped when there is no window.
std::unique_ptr<Viewer> library_queued(benchmark::State& state) {
    Setup* s = setup_for(state);
    if (!s)
        return nullptr;
    auto v = std::make_unique<Viewer>(*s);
    v->apply(C::QueueUpdate{{}, data::Queue::folder(s->artists)});
    return v;
}

// The rebuild after each NextSong of a full queue.
void BM_QueueViewRebuild(benchmark::State& state) {
    auto v = library_queued(state);
    if (!v)
        return;
    for (auto _ : state)
        v->apply(C::NextSong{});
    state.counters["rows"] = static_cast<double>(v->view.row_list().size());
    state.counters["rows_made"] = static_cast<double>(v->view.builder().rows_made());
}
BENCHMARK(BM_QueueViewRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The row building alone, without the frame, after each NextSong.
void BM_QueueRowBuilder(benchmark::State& state) {
    Setup* s = setup_for(state);
    if (!s)
        return;
    s->db.queue = data::Queue::folder(s->artists);
    QueueRowContext context;
    QueueRowBuilder builder(&context);
    QueueChanges changes;
    auto out = builder.rebuild(s->db.queue, s->db, 32.0f, {}, {}, changes.take());
    for (auto _ : state) {
        const C next(C::NextSong{});
        changes.applied(next);
        s->db.apply_command(next);
        out = builder.rebuild(s->db.queue, s->db, 32.0f, std::move(out.rows),
                              std::move(out.heights), changes.take());
    }
    state.counters["visited"] = static_cast<double>(builder.nodes_visited());
}
BENCHMARK(BM_QueueRowBuilder)->Arg(100000)->Unit(benchmark::kMillisecond);

// The row building alone for a queue whose rows are all new.
void BM_QueueRowBuilderFirst(benchmark::State& state) {
    Setup* s = setup_for(state);
    if (!s)
        return;
    s->db.queue = data::Queue::folder(s->artists);
    QueueRowContext context;
    for (auto _ : state) {
        QueueRowBuilder builder(&context);
        auto out = builder.rebuild(s->db.queue, s->db, 32.0f, {}, {}, {});
        state.PauseTiming();
        out = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueueRowBuilderFirst)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same frame without a queue command, for comparison: what drawing the rows in view costs.
void BM_QueueViewFrame(benchmark::State& state) {
    auto v = library_queued(state);
    if (!v)
        return;
    for (auto _ : state)
        v->draw();
}
BENCHMARK(BM_QueueViewFrame)->Arg(100000)->Unit(benchmark::kMillisecond);

// A move of the first artist's folder to the end of the queue, as a drag does it: the removal
// and the insertion, each with its rebuild (two frames per iteration). Every later folder moves
// up and then back, so the scroll box lays its rows out again each time.
void BM_QueueViewRebuildMove(benchmark::State& state) {
    auto v = library_queued(state);
    if (!v)
        return;
    for (auto _ : state) {
        data::Queue moved = v->s.db.queue.as<data::QueueContent::Folder>()->content.front();
        v->apply(C::QueueRemove{{0}});
        std::vector<data::Queue> nodes;
        nodes.push_back(std::move(moved));
        v->apply(C::QueueAdd{{}, std::move(nodes)});
    }
}
BENCHMARK(BM_QueueViewRebuildMove)->Arg(100000)->Unit(benchmark::kMillisecond);

// The frame after the Ctrl+A drop itself: every row is new. Timed: applying the QueueAdd to
// the mirror and the frame that builds the rows.
void BM_QueueViewFirstBuild(benchmark::State& state) {
    Setup* s = setup_for(state);
    if (!s)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto v = std::make_unique<Viewer>(*s);
        s->db.queue = data::Queue::new_root();
        v->draw();
        C drop(C::QueueAdd{{}, s->artists});
        state.ResumeTiming();
        v->apply(std::move(drop));
        state.PauseTiming();
        v.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueueViewFirstBuild)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
