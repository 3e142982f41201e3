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

// Writes bracket(level) + " " + text + "\n" to standard error, with the text's control
// characters other than line feed and tab replaced (printable), so no text a peer chose can drive
// the terminal.
void line(Level level, std::string_view text);
void info_start(std::string_view text);
void info_done(std::string_view text);
void warn(std::string_view text);
void error(std::string_view text);

// An uncoloured line: the text (after `prefix`, e.g. "[err] "), made printable as above.
void plain(std::string_view text);
void plain(std::string_view prefix, std::string_view text);
// plain("[info] ", text) and plain("[warn] ", text).
void plain_info(std::string_view text);
void plain_warn(std::string_view text);

// Writes text exactly as given (one write) to standard error.
void raw(std::string_view text);

// Quoted rendering of a path or text as a debug view shows it: "..." with \" \\ \n \r \t \0
// escapes and other control characters as \u{1b}.
std::string quoted(std::string_view text);

// Paths a peer chose can be megabytes long. Longer than this no path can be opened (PATH_MAX),
// so every path the system could use is shown whole.
inline constexpr std::size_t kLoggedPathBytes = 4096;
// quoted() of at most the first `max_bytes` bytes (cut where a UTF-8 character begins), then the
// count of the rest outside the quotes: "\"/lib/aaa\"... 9000 more bytes".
std::string quoted_cut(std::string_view text, std::size_t max_bytes = kLoggedPathBytes);

// The text with each control character other than line feed and tab replaced by U+FFFD.
std::string printable(std::string_view text);

} // namespace orvane::log
