/*
 * Gives albums and singles a cover image found in their directories, then decides whether the
 * fallback artist stays in the library. attach_covers walks the index, has directory_cover pick
 * the largest image of a directory and adds it to the database, so albums and songs hold just a
 * cover id. Directories with several candidates are collected on the way and listed at the end.
 * settle_fallback_artist judges by the artist's albums and singles, so it must run after those are
 * filled in.
 */
#include "covers.hpp"

#include <map>
#include <sys/stat.h>
#include <vector>

#include "dir_listing.hpp"
#include "load/bytes.hpp"
#include "paths.hpp"

namespace orvane::filldb {

namespace fs = std::filesystem;

// A directory that cannot be listed gives the same result as one without images: no image and zero
// candidates.
DirectoryCover directory_cover(const fs::path& dir) {
    DirectoryCover out;
    auto entries = list_directory(dir);
    if (!entries)
        return out;
    std::uintmax_t best_size = 0;
    for (const DirEntry& entry : *entries) {
        // A link to an image is no candidate: the type is read without following links.
        if (entry.type != DirEntry::Type::Regular && entry.type != DirEntry::Type::Unknown)
            continue;
        fs::path path = dir / entry.name;
        auto ext = extension_of(path);
        // A cover under a name that is not text could never be fetched by its location.
        if (!ext || !is_image_extension(*ext) || !load::is_valid_utf8(entry.name))
            continue;
        // Settles entries of unknown type, again without following links, and supplies the size.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto size = static_cast<std::uintmax_t>(st.st_size);
        ++out.candidates;
        // The first candidate is taken even at zero bytes. Equal sizes keep the earlier one: 300,
        // 500, 500 picks the second.
        if (!out.image || size > best_size) {
            out.image = std::move(path);
            best_size = size;
        }
    }
    return out;
}

void attach_covers(Library& lib, std::ostream& err) {
    data::Database& db = lib.db;
    const fs::path root = db.lib_directory;
    std::vector<fs::path> multiple;

    // Each successful call adds a new cover to the database, even for a directory seen before.
    auto cover_of = [&](const fs::path& dir) -> std::optional<data::CoverId> {
        DirectoryCover found = directory_cover(dir);
        if (found.candidates >= 2)
            multiple.push_back(dir);
        if (!found.image)
            return std::nullopt;
        return db.add_cover_new(data::Cover{strip_root(*found.image, root)});
    };

    err << "searching for covers...\n";
    // Lets singles that share a directory share one cover id. Only hits are stored, so a directory
    // without images is searched again for each single.
    std::map<fs::path, data::CoverId> singles_dirs;
    const std::size_t m = lib.index.entries().size();
    std::size_t i = 0;
    for (const ArtistEntry& artist : lib.index.entries()) {
        err << "\rartist " << ++i << "/" << m;
        for (const AlbumEntry& album : artist.albums) {
            if (!album.directory)
                continue;
            if (auto cover = cover_of(*album.directory))
                if (data::Album* a = db.albums_mut().get(album.id))
                    a->cover = *cover;
        }
        const data::Artist* a = db.artists.get(artist.id);
        if (a == nullptr)
            continue;
        // A copy, so the loop does not depend on the artist record while songs are being changed.
        const std::vector<data::SongId> singles = a->singles;
        for (data::SongId id : singles) {
            data::Song* song = db.songs_mut().get(id);
            if (song == nullptr)
                continue;
            std::optional<fs::path> dir = parent_of(root / song->location);
            if (!dir)
                continue;
            std::optional<data::CoverId> cover;
            if (auto cached = singles_dirs.find(*dir); cached != singles_dirs.end()) {
                cover = cached->second;
            } else if ((cover = cover_of(*dir))) {
                singles_dirs.emplace(*dir, *cover);
            }
            // Also assigned when nothing was found, which clears an earlier cover; albums keep
            // theirs in that case.
            song->cover = cover;
        }
    }
    err << "\n";
    if (!multiple.empty()) {
        err << "> Found more than one cover in the following directories: \n";
        for (const fs::path& dir : multiple)
            err << ">> " << lossy(dir) << "\n";
        err << "> Default behavior is using the largest image file found.\n";
    }
}

void settle_fallback_artist(Library& lib, std::ostream& err) {
    const data::Artist* fallback = lib.db.artists.get(lib.fallback_artist);
    if (fallback == nullptr)
        return;
    if (!fallback->albums.empty() || !fallback->singles.empty())
        err << "Added the <unknown> artist as a fallback!\n";
    else
        lib.db.artists_mut().erase(lib.fallback_artist);
}

} // namespace orvane::filldb
