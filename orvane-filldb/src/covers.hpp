// Cover images next to the music files, and the fallback artist's fate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>

#include "library_builder.hpp"

namespace orvane::filldb {

struct DirectoryCover {
    std::optional<std::filesystem::path> image; // the largest candidate, the first of equals
    std::size_t candidates = 0;                 // regular jpg/jpeg/png files (links not followed)
};

// The directory cover rule, over the entries in byte-wise name order; an unlistable
// directory has no candidates.
DirectoryCover directory_cover(const std::filesystem::path& dir);

// Gives albums with a single directory and the singles of indexed artists their covers, and
// writes the progress and the multiple-cover report.
void attach_covers(Library& lib, std::ostream& err);

// Keeps "<unknown>" (with a line saying so) only when some song uses it.
void settle_fallback_artist(Library& lib, std::ostream& err);

} // namespace orvane::filldb
