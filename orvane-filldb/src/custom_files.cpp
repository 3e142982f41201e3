#include "custom_files.hpp"

#include <map>

#include "dir_listing.hpp"
#include "load/bytes.hpp"
#include "paths.hpp"
#include "util/lines.hpp"

namespace orvane::filldb {

namespace fs = std::filesystem;

namespace {

// Text files hold a few tags; anything larger is not one of them and is not read.
constexpr std::size_t kMaxTextFile = 16u << 20;

// The contents of a regular file of at most kMaxTextFile bytes, or none.
std::optional<std::string> read_small_file(const fs::path& path) {
    auto bytes = load::read_file(path.native(), kMaxTextFile);
    if (!bytes.ok())
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

} // namespace

void read_artist_texts(data::Database& db, const fs::path& dir, std::ostream& err) {
    err << "[info] Searching for <artist>.txt files in custom-files dir...\n";
    auto& artists = db.artists_mut();
    const std::size_t total = artists.size();
    std::size_t read = 0;
    std::size_t i = 0;
    for (auto& [id, artist] : artists) {
        ++i;
        // A name with a separator would reach outside the directory (an absolute one would
        // replace it altogether).
        if (artist.name.find('/') != std::string::npos)
            continue;
        auto text = read_small_file(dir / (artist.name + ".txt"));
        if (!text || !load::is_valid_utf8(*text))
            continue;
        ++read;
        for (std::string& line : split_lines(*text))
            artist.general.tags.push_back(std::move(line));
        err << " " << i << "/" << total << " (" << read << ")\r";
    }
    err << "\n";
}

void tag_artist_images(data::Database& db, const fs::path& dir, std::ostream& err) {
    err << "[info] Searching for <artist>.{png,jpg,...} files in custom-files dir...\n";
    auto entries = list_directory(dir);
    if (!entries) {
        err << "Can't read custom-files dir " << quoted_path(dir) << ": " << entries.error().message
            << "\n";
        return;
    }
    std::map<std::string, std::string> ext_by_name;
    for (const DirEntry& entry : *entries) {
        fs::path path = entry.name;
        std::string stem = path.stem().native();
        auto ext = extension_of(path);
        if (!ext || !load::is_valid_utf8(stem) || !is_image_extension(*ext))
            continue;
        auto [pos, fresh] = ext_by_name.try_emplace(stem, *ext);
        if (!fresh) {
            err << "[warn] Not using file " << stem << "." << pos->second << ", because " << stem
                << "." << *ext << " was found.\n";
            pos->second = *ext;
        }
    }
    for (auto& [id, artist] : db.artists_mut()) {
        auto found = ext_by_name.find(artist.name);
        if (found != ext_by_name.end())
            artist.general.tags.push_back("ImageExt=" + found->second);
    }
}

} // namespace orvane::filldb
