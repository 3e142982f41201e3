// Fixtures of the scanning tool's tests: ID3v2 tags written by TagLib, image files of a
// chosen size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::filldb::test {

namespace fs = std::filesystem;

enum class Id3Version { v23, v24 };

struct TextFrame {
    std::string id; // e.g. "TPE1"; "TDRC" is saved as TYER in v2.3
    std::string text;
};

// Replaces the file's tags by an ID3v2 tag holding these text frames in this order (ids may
// repeat). Throws when TagLib cannot save.
void write_id3v2(const fs::path& path, const std::vector<TextFrame>& frames, Id3Version version);

// True when the file starts with an ID3v2 tag, as TagLib sees it.
bool has_id3v2(const fs::path& path);

enum class ImageKind { png, jpeg };

// A file of exactly `size` bytes that starts with the signature of the image kind.
void write_image(const fs::path& path, std::size_t size, ImageKind kind);

} // namespace orvane::filldb::test
