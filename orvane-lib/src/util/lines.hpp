// Splitting text into lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Lines as a line feed ends them; a carriage return before the line feed is removed and there
// is no empty last line.
inline std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace orvane
