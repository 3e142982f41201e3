// Path and text helpers shared by the phases of a scan.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::filldb {

namespace fs = std::filesystem;

// `path` with the components of `root` removed from its front; `path` itself when it does
// not start with them.
fs::path strip_root(const fs::path& path, const fs::path& root);

// The directory that contains `path`, or none for an empty path or one that is only a root.
std::optional<fs::path> parent_of(const fs::path& path);

// The part of the file name after its last dot, or none when the name has no such part or
// it is not valid UTF-8. A name that starts with its only dot has no extension.
std::optional<std::string> extension_of(const fs::path& path);

// Whether an extension names an image the tool takes: jpg, jpeg or png in any case.
bool is_image_extension(std::string_view extension);

// True when the text is empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// The text of a path for messages and titles, invalid UTF-8 replaced.
std::string lossy(const fs::path& path);

// The path in quotes as a debug view shows it (log::quoted), with each byte that is not part
// of valid UTF-8 written as \xNN, so a message names the file exactly.
std::string quoted_path(const fs::path& path);

} // namespace orvane::filldb
