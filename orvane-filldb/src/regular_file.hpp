// Opening the files a scan reads: regular files only, so a FIFO or a device named like a song
// can neither block the scan nor feed it without end.
#pragma once

#include <filesystem>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace orvane::filldb {

// Opens `path` for reading (links followed). The open itself never waits (O_NONBLOCK, which
// means nothing for a regular file); anything else than a regular file is an error.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

} // namespace orvane::filldb
