// The metadata pass: file sizes and ID3v2 tags of the discovered .mp3 files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/id3_tags.hpp"

namespace orvane::filldb {

struct KeptFile {
    std::filesystem::path path;
    std::uint64_t size = 0; // length in bytes, links followed
    platform::id3::Tag tag;
};

// Writes "\r i/n" per file and a line for each file that is reported and left out (also
// "*.mp3" that are no regular files) and for each text frame skipped for its size; other
// files than "*.mp3" are left out silently. Keeps the order of `files`.
std::vector<KeptFile> read_metadata(const std::vector<std::filesystem::path>& files,
                                    std::ostream& err);

} // namespace orvane::filldb
