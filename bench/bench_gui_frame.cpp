// A frame of the client GUI with a tree of 10,000 elements, drawn by SDL's software renderer
// into an off-screen window (or the X display if one is set). Run:
//   build/bench/bench_gui_frame
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "gui_base.hpp"
#include "gui_text.hpp"
#include "platform/window/window.hpp"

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

// Draws the tree when the window asks for it. root and font are borrowed: they must be set before
// the first pump and outlive the frame, as the locals of BM_GuiFrame10k do.
struct Frame final : win::WindowHandler {
    GuiElem* root = nullptr;
    const win::Font* font = nullptr;
    data::Database db;
    CoverImages covers;
    CustomImages custom;
    std::optional<DragState> dragging;

    void on_draw(win::WindowControl& w, win::Canvas& canvas) override {
        const win::Vec2 s = canvas.size();
        // The values are matched by position, so a change to the order of DrawInfo's members has
        // to be repeated here. The drawing area is the whole canvas, starting at 0, 0.
        DrawInfo info{Clock::now(), {},       Rect{0, 0, s.x, s.y},
                      db,           font,     {},
                      &w,           nullptr,  covers,
                      custom,       false,    true,
                      32.0f,        dragging, nullptr,
                      false};
        root->_draw(info, canvas);
    }
};

void BM_GuiFrame10k(benchmark::State& state) {
    const bool with_labels = state.range(0) != 0;
    // Must come before the window is created, since SDL reads the variable when its video part
    // starts. The final 0 keeps a driver that the user has already chosen.
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    win::WindowOptions o;
    o.title = "bench";
    o.size = win::Size{1280, 800};
    o.renderer = win::RendererChoice::Software;
    // With vsync on, a frame would wait for the display, and at 60 Hz the result could not drop
    // below about 16.7 ms.
    o.vsync = false;
    auto window = win::Window::create(o);
    if (!window.ok()) {
        state.SkipWithError(window.error().message.c_str());
        return;
    }
    // Loaded for both variants, so a missing font skips the one without labels too.
    auto font = win::Font::load_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!font.ok()) {
        state.SkipWithError(font.error().message.c_str());
        return;
    }
    auto tree = make_tree(with_labels);
    Frame frame;
    frame.root = tree.get();
    frame.font = &font.value();
    (*window)->pump(frame); // first frame: lays the labels out once
    // A redraw is requested before every pump, because nothing in the tree changes between
    // iterations that would call for one.
    for (auto _ : state) {
        (*window)->request_redraw();
        (*window)->pump(frame);
    }
    state.SetLabel(with_labels ? "panels and labels" : "panels");
}
// Argument 1 turns 10 of the 99 cells in a row into labels, 1,000 in all, in place of panels. The
// element count stays the same, so the difference between the two results comes from the labels.
BENCHMARK(BM_GuiFrame10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
