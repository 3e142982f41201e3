// Runs the GUI's configuration step on its own and exits with its status, so tests can see
// its messages and exit paths without opening a window. On success it prints the numbers
// read and the size of each template to standard output and exits with 0.
#include <cstdio>
#include <variant>

#include "app/gui_config.hpp"

int main() {
    using namespace orvane::client;
    auto result = load_gui_config();
    if (const auto* exit = std::get_if<ConfigExit>(&result))
        return exit->status;
    const auto& config = std::get<GuiStartupConfig>(result);
    std::printf("line_height=%g scroll_pixels_multiplier=%g scroll_lines_multiplier=%g "
                "scroll_pages_multiplier=%g\n",
                static_cast<double>(config.line_height),
                static_cast<double>(config.scroll_pixels_multiplier),
                static_cast<double>(config.scroll_lines_multiplier),
                static_cast<double>(config.scroll_pages_multiplier));
    const auto& g = config.gui_config;
    std::printf("parts=%zu,%zu,%zu,%zu presets=%zu,%zu,%zu\n", g.status_bar.parts.size(),
                g.idle_top.parts.size(), g.idle_side1.parts.size(), g.idle_side2.parts.size(),
                g.filter_presets_song.size(), g.filter_presets_album.size(),
                g.filter_presets_artist.size());
    return 0;
}
