// Turning the kept files into artists, albums and songs of a new database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.hpp"
#include "metadata_pass.hpp"

namespace orvane::filldb {

struct AlbumEntry {
    std::string name;
    data::AlbumId id = 0;
    // The one directory holding all the album's files so far; none once they are spread
    // over several (such an album gets no cover).
    std::optional<std::filesystem::path> directory;
};

struct ArtistEntry {
    std::string name;
    data::ArtistId id = 0;
    std::vector<AlbumEntry> albums; // in order of first appearance
    std::unordered_map<std::string, std::size_t> album_by_name;
};

// Artists by exact name, in order of first appearance. The fallback artist is not in it.
class ArtistIndex {
public:
    ArtistEntry* find(const std::string& name);
    ArtistEntry& add(std::string name, data::ArtistId id);
    std::vector<ArtistEntry>& entries() { return entries_; }
    const std::vector<ArtistEntry>& entries() const { return entries_; }

private:
    std::vector<ArtistEntry> entries_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

inline constexpr std::string_view kFallbackArtistName = "<unknown>";

struct Library {
    data::Database db;
    data::ArtistId fallback_artist = 0;
    ArtistIndex index;
};

// Builds the database of the working directory for `library_root` from the kept files, in
// their order. Writes the start line, the percentage progress and the duration lines.
Library build_library(const std::filesystem::path& library_root, const std::vector<KeptFile>& files,
                      bool skip_duration, std::ostream& err);

// A TLEN text as milliseconds: an optional plus sign and decimal digits, at most 2^32 - 1.
std::optional<std::uint32_t> parse_tlen(std::string_view text);

} // namespace orvane::filldb
