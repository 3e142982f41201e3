// Locations that peers name (song and cover locations, custom-file requests) are relative to a
// directory the server chose; path_under keeps them inside it.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane {

// `relative` joined to `base`, or none when it could name a file outside `base`: an absolute
// path, a ".." component, or a NUL byte (where the system would cut the name off).
inline std::optional<std::filesystem::path> path_under(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    if (relative.native().find('\0') != std::string::npos)
        return std::nullopt;
    for (const auto& part : relative)
        if (part == "..")
            return std::nullopt;
    return base / relative;
}

} // namespace orvane
