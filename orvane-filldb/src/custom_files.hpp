// Per-artist files of the custom-files directory: text files give tags, images give the
// "ImageExt=" tag clients use to fetch them.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace orvane::filldb {

// Appends each line of "<dir>/<artist name>.txt" to that artist's tags.
void read_artist_texts(data::Database& db, const std::filesystem::path& dir, std::ostream& err);

// Tags each artist that has "<dir>/<artist name>.{jpg,jpeg,png}" with "ImageExt=<extension>".
void tag_artist_images(data::Database& db, const std::filesystem::path& dir, std::ostream& err);

} // namespace orvane::filldb
