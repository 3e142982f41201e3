// Frames of the client GUI drawn by SDL's software renderer into an off-screen window (or the
// X display if one is set): a tree of 10,000 elements, and a scroll box of 1,000 or 100,000
// rows while it scrolls. Run:
//   build/bench/bench_gui_frame
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bench_window.hpp"
#include "db/database.hpp"
#include "platform/window/window.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_text.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;
namespace win = orvane::platform::window;

constexpr int kRows = 100;
constexpr int kCells = 99; // 100 rows + 9,900 cells = 10,000 elements below the root

// Rows of coloured cells; every tenth cell is a label.
std::unique_ptr<Panel<>> make_tree(bool with_labels) {
    // Elements are built from the inside out: a row takes over its finished cells and the root
    // takes over the rows, so the returned pointer owns the whole tree.
    std::vector<ElemBox> rows;
    for (int r = 0; r < kRows; ++r) {
        std::vector<ElemBox> cells;
        for (int c = 0; c < kCells; ++c) {
            // Left and right edges as fractions of the row's width. Cell 10 goes from 10/99 to
            // 11/99, so neighbours touch without a gap and the last one ends at 1.
            const float l = float(c) / kCells, rr = float(c + 1) / kCells;
            if (with_labels && c % 10 == 0)
                cells.push_back(std::make_unique<Label>(GuiElemConfig(Rect{l, 0, rr, 1}),
                                                        "x" + std::to_string(c), Color{1, 1, 1, 1},
                                                        std::nullopt, Vec2{0.5f, 0.5f}));
            else
                cells.push_back(
                    std::make_unique<Panel<>>(GuiElemConfig(Rect{l, 0, rr, 1}), ElemList{},
                                              Color{float(c) / kCells, float(r) / kRows, 0.5f, 1}));
        }
        rows.push_back(std::make_unique<Panel<>>(
            GuiElemConfig(Rect{0, float(r) / kRows, 1, float(r + 1) / kRows}),
            ElemList(std::move(cells))));
    }
    return std::make_unique<Panel<>>(GuiElemConfig(Rect{0, 0, 1, 1}), ElemList(std::move(rows)),
                                     Color{0, 0, 0, 1});
}

void BM_GuiFrame10k(benchmark::State& state) {
    const bool with_labels = state.range(0) != 0;
    bench::BenchWindow screen;
    if (bench::setup_failed(state, screen.error))
        return;
    auto tree = make_tree(with_labels);
    data::Database db;
    bench::ElemFrames frame;
    frame.root = tree.get();
    frame.font = &*screen.font;
    frame.db = &db;
    screen.window->pump(frame); // first frame: lays the labels out once
    for (auto _ : state)
        screen.frame(frame);
    state.SetLabel(with_labels ? "panels and labels" : "panels");
}
BENCHMARK(BM_GuiFrame10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A frame of a scroll box of state.range(0) rows of 32 pixels (a coloured panel with a label
// each) filling the window, while it scrolls: the offset eases back and forth over 20 rows in
// the middle of the list, so both sizes show the same kind of rows with their texts laid out.
void BM_ScrollBoxFrame(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    bench::BenchWindow screen;
    if (bench::setup_failed(state, screen.error))
        return;
    std::vector<ElemBox> elems;
    elems.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<ElemBox> label;
        label.push_back(std::make_unique<Label>(GuiElemConfig(Rect{0.02f, 0, 1, 1}),
                                                "row " + std::to_string(i), Color{1, 1, 1, 1},
                                                std::nullopt, Vec2{0, 0.5f}));
        const float shade = 0.1f + 0.05f * float(i % 4);
        elems.push_back(std::make_unique<Panel<>>(GuiElemConfig(Rect{0, 0, 1, 1}),
                                                  ElemList(std::move(label)),
                                                  Color{shade, shade, shade + 0.1f, 1}));
    }
    ScrollBox<> box(GuiElemConfig(Rect{0, 0, 1, 1}), true, ElemList(std::move(elems)), {}, 32.0f);
    data::Database db;
    bench::ElemFrames frame;
    frame.root = &box;
    frame.font = &*screen.font;
    frame.db = &db;
    screen.window->pump(frame); // lays every row out once
    const float middle = 32.0f * static_cast<float>(rows / 2);
    box.scroll_target = middle;
    box.scroll_display = middle;
    box.config_mut().redraw = true;
    screen.frame(frame);
    std::size_t n = 0;
    for (auto _ : state) {
        if (n++ % 20 == 0)
            box.scroll_target = box.scroll_target == middle ? middle + 640 : middle;
        screen.frame(frame);
    }
    state.SetLabel(std::to_string(rows) + " rows");
}
BENCHMARK(BM_ScrollBoxFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
