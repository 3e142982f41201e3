// Reading the ID3v2 tag of an MP3 file. The only place of the scanning tool that sees TagLib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/id3_frames.hpp"
#include "util/result.hpp"

namespace orvane::platform::id3 {

struct Frame {
    std::string id;                  // four characters, e.g. "TPE1"
    std::optional<std::string> text; // UTF-8; absent when the frame holds no text
};

struct Tag {
    std::vector<Frame> frames; // in tag order
    // The year the tag records (TYER of v2.3, the year part of TDRC in v2.4).
    std::optional<std::int32_t> year;
    // The first TCON frame's text interpreted as the standard describes it: a reference to
    // the ID3v1 genre list, "(17)" or "17", becomes that genre's name. Absent when the tag
    // has no TCON frame or its first one holds no text.
    std::optional<std::string> genre;
    // Text frames left out for their size; they read as frames with an empty text.
    std::vector<SkippedFrame> skipped;

    // The first frame with this id, or null.
    const Frame* first(std::string_view id) const;
};

// The ID3v2 tag at the start of the file at `path`: its text frames, none larger than
// kMaxTextFrame. An error when the file is not a regular file, cannot be read or does not
// start with an ID3v2 tag. Never writes to the file.
Result<Tag> read_tag(const std::filesystem::path& path);

// The year at the start of a date text ("1999", "2004-05-06"): an optional sign and digits.
std::optional<std::int32_t> parse_year(std::string_view text);

} // namespace orvane::platform::id3
