// The ID3v2 tag at the start of an MP3 file, cut down to what the scanner reads: its text
// frames. Pictures, chapters (which nest without bound) and every other kind of frame are
// never handed to the tag library, and neither is a text value too large to be a name or a
// title, stored or unpacked, so no tag can exhaust the memory or the stack of the scan.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvane::platform::id3 {

// A text frame may hold this many bytes, stored or after unpacking; larger ones are skipped.
inline constexpr std::size_t kMaxTextFrame = 64 * 1024;
// All the text frames of one tag together; frames beyond are skipped.
inline constexpr std::size_t kMaxTagText = 1024 * 1024;
// Of a tag whose whole body is unsynchronised (an option of v2.2 and v2.3) this much is read.
inline constexpr std::size_t kMaxUnsyncTag = 16 * 1024 * 1024;

struct SkippedFrame {
    std::string id;     // as stored, e.g. "TIT2" or, in v2.2, "TT2"
    std::string reason; // e.g. "it holds 67108874 bytes, more than 65536"
};

struct TextTag {
    // An ID3v2 tag of the file's version holding the text frames in their order. A skipped
    // frame stays in its place with an empty text, so later frames of its id still count as
    // later ones.
    std::string bytes;
    std::vector<SkippedFrame> skipped;
};

// Reads the tag from the open file `fd` (from offset 0). An error when the file cannot be
// read or does not start with an ID3v2 tag.
Result<TextTag> read_text_tag(int fd);

} // namespace orvane::platform::id3
