// Finding the files below the library root: depth first in listing order, links followed,
// and every path that cannot be listed as a directory counts as a file.
#pragma once

#include <filesystem>
#include <vector>

#include "util/result.hpp"

namespace orvane::filldb {

// Appends the files below `dir` (a directory's files where its entry stands). Fails, with
// nothing appended, when `dir` cannot be listed or is already being listed further up the
// same descent (a link back to an ancestor would otherwise never end).
Status all_files_in_dir(const std::filesystem::path& dir,
                        std::vector<std::filesystem::path>& files);

// Every file below the library root; empty when the root cannot be listed.
std::vector<std::filesystem::path> discover_files(const std::filesystem::path& root);

} // namespace orvane::filldb
