// The scanning tool's command line: the first argument is always the library root, every
// further one is compared whole and exactly.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace orvane::filldb {

struct Options {
    std::filesystem::path library_root;
    bool skip_duration = false;
    std::optional<std::filesystem::path> custom_files;
    bool cf_artist_txt = false;
    bool cf_artist_img = false;
};

// The tool ends at once with this status (usage, help, or reported argument errors).
struct ExitNow {
    int status = 0;
};

// `args` are the arguments after the program name. Usage, help and error lines go to `err`.
std::variant<Options, ExitNow> parse_command_line(const std::vector<std::string>& args,
                                                  std::ostream& err);

} // namespace orvane::filldb
