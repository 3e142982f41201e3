// The window and font the GUI benchmarks draw with.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/window/window.hpp"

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

} // namespace orvane::bench
