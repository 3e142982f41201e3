// Diagnostic lines of the shared library: "[" LEVEL "] " text, the level word coloured.
// Each line is written with one call so lines of different threads never interleave.
#pragma once

#include <string>
#include <string_view>

namespace orvane::log {

enum class Level {
    InfoStart, // "INFO" cyan: announces work
    InfoDone,  // "INFO" green: reports work done
    InfoNote,  // "INFO" blue: the player's skip line
    Warn,      // "WARN" yellow
    Error,     // "ERR!" red
};

// The coloured, bracketed level word, e.g. "[\x1b[33mWARN\x1b[0m]".
std::string bracket(Level level);

// Writes bracket(level) + " " + text + "\n" to standard error.
void line(Level level, std::string_view text);
void info_start(std::string_view text);
void info_done(std::string_view text);
void warn(std::string_view text);
void error(std::string_view text);

// Uncoloured "[info] " / "[warn] " lines.
void plain_info(std::string_view text);
void plain_warn(std::string_view text);

// Writes text exactly as given (one write) to standard error.
void raw(std::string_view text);

// Quoted rendering of a path or text as a debug view shows it: "..." with \" \\ \n \t escapes.
std::string quoted(std::string_view text);

} // namespace orvane::log
