// What the configuration file gives the views, lent to every frame (DrawInfo::gui_config):
// the text templates of the status bar and the idle display, and the filter presets of the
// library browser's tabs. app/gui_config.hpp reads the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "textcfg/textcfg.hpp"
#include "views/tag_filter.hpp"

namespace orvane::client {

using textcfg::TextBuilder;

using FilterPreset = std::pair<std::string, FilterType>;

// Lent to every frame; the four templates come from the file, the presets are built in.
struct GuiConfig {
    TextBuilder status_bar;
    TextBuilder idle_top;
    TextBuilder idle_side1;
    TextBuilder idle_side2;
    std::vector<FilterPreset> filter_presets_song;
    std::vector<FilterPreset> filter_presets_album;
    std::vector<FilterPreset> filter_presets_artist;
};

} // namespace orvane::client
