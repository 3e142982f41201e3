// The window and font the GUI benchmarks draw with, and a handler that draws one element tree.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/window.hpp"
#include "toolkit/gui_base.hpp"

namespace orvane::bench {

inline constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline Result<platform::window::Font> load_bench_font() {
    return platform::window::Font::load_file(kFontPath);
}

// A 1280x800 window drawn by SDL's software renderer without vsync; off screen when there is
// no X display.
inline Result<std::unique_ptr<platform::window::Window>> open_bench_window() {
    namespace win = platform::window;
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    win::WindowOptions o;
    o.title = "bench";
    o.size = win::Size{1280, 800};
    o.renderer = win::RendererChoice::Software;
    o.vsync = false;
    return win::Window::create(o);
}

// Draws a frame now, whether or not anything asked for one.
inline void draw_frame(platform::window::Window& window, platform::window::WindowHandler& handler) {
    window.request_redraw();
    window.pump(handler);
}

// The bench window and the font; `error` says what could not be made.
struct BenchWindow {
    std::unique_ptr<platform::window::Window> window;
    std::optional<platform::window::Font> font;
    std::string error;

    BenchWindow() {
        auto made = open_bench_window();
        if (!made.ok()) {
            error = made.error().message;
            return;
        }
        window = std::move(made).value();
        auto loaded = load_bench_font();
        if (!loaded.ok()) {
            error = loaded.error().message;
            return;
        }
        font = std::move(loaded).value();
    }
    void frame(platform::window::WindowHandler& handler) { draw_frame(*window, handler); }
};

// Draws `root` over `db` into `area` of each frame (the whole window when unset), the mouse
// resting at `mouse`.
struct ElemFrames final : platform::window::WindowHandler {
    client::GuiElem* root = nullptr;
    const platform::window::Font* font = nullptr;
    data::Database* db = nullptr;
    std::optional<client::Rect> area;
    client::Vec2 mouse{};
    client::CoverImages covers;
    client::CustomImages custom;
    std::optional<client::DragState> dragging;
    std::uint64_t frames_drawn = 0;

    void on_draw(platform::window::WindowControl& w, platform::window::Canvas& canvas) override {
        const platform::window::Vec2 s = canvas.size();
        client::DrawInfo info{client::Clock::now(),
                              {},
                              area.value_or(client::Rect{0, 0, s.x, s.y}),
                              *db,
                              font,
                              mouse,
                              &w,
                              nullptr,
                              covers,
                              custom,
                              false,
                              true,
                              32.0f,
                              dragging,
                              nullptr,
                              false};
        root->_draw(info, canvas);
        // A pixel that changes every frame: the window drops a frame that would show what
        // the screen shows already, and these frames are meant to be drawn in full.
        canvas.fill_rect({0, 0, 1, 1},
                         platform::window::Color{static_cast<float>(++frames_drawn % 2), 0, 0, 1});
    }
};

} // namespace orvane::bench
