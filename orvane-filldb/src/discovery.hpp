// Finding the files below the library root: depth first in byte-wise name order, links
// followed, and every path that cannot be listed as a directory counts as a file.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "util/result.hpp"

namespace orvane::filldb {

// Appends the files below `dir` (a directory's files where its entry stands). Fails, with
// nothing appended, when `dir` is no directory or was already listed in this walk (several
// links to one directory would otherwise multiply its files, and a link to an ancestor would
// never end). Entries whose names are not valid UTF-8 are left out, and subdirectories that
// cannot be listed are reported, one line each to `err`.
Status all_files_in_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files,
                        std::ostream& err);

// Every file below the library root; empty, with a line to `err`, when the root cannot be
// listed.
std::vector<std::filesystem::path> discover_files(const std::filesystem::path& root,
                                                  std::ostream& err);

} // namespace orvane::filldb
