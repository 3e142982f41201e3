// Playing time of an MP3 file, found by walking its frames. The only place of the scanning
// tool that sees libmpg123; playback decoding lives elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace orvane::platform::mp3 {

struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0; // below 1 000 000 000
};

// Reads the file once, parsing frame headers only (no audio is decoded). The encoder delay
// and padding that a LAME info frame records are left out, as a player does.
Result<Duration> duration_of_file(const std::filesystem::path& path);

} // namespace orvane::platform::mp3
