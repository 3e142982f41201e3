// The client's configuration file config_gui.toml: where it lives, its default contents, and
// the start-up step that reads it (or writes the default) before the window opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/window/font.hpp"
#include "textcfg/textcfg.hpp"
#include "util/result.hpp"
#include "views/view_config.hpp"

namespace orvane::client {

using textcfg::CharIter;
using textcfg::TextBuilderParseError;

// The presets offered on each filter tab: "Fav" and "Year" 1990..2000.
std::vector<FilterPreset> builtin_filter_presets();

// Exactly what is written when no configuration file exists (53 lines).
extern const std::string_view kDefaultConfigGui;

// The file read by the GUI's start-up: <config dir>/orvane-client/config_gui.toml, the config
// dir being $XDG_CONFIG_HOME or else ~/.config. Absent without any home directory.
std::optional<std::filesystem::path> gui_config_path();

// Exit statuses of the configuration step.
inline constexpr int kExitConfigWritten = 25; // default written, or the file is unreadable
inline constexpr int kExitConfigInvalid = 30; // the file's contents are wrong
inline constexpr int kExitNoConfigDir = 1;

// Everything the file configures.
struct GuiStartupConfig {
    platform::window::Font font;
    float line_height = 32.0f;
    float scroll_pixels_multiplier = 1.0f;
    float scroll_lines_multiplier = 3.0f;
    float scroll_pages_multiplier = 0.75f;
    GuiConfig gui_config;
};

struct ConfigExit {
    int status = 0;
};

// The GUI's configuration step: finds and reads config_gui.toml, writing the default file when
// there is none, and loads the configured font through the window layer. Prints every
// diagnostic to standard error. Returns the configuration, or the status to exit with.
std::variant<GuiStartupConfig, ConfigExit> load_gui_config();

} // namespace orvane::client
