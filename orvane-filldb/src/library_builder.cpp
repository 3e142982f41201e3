/*
 * Turns the kept files, in one pass and in their order, into songs of a new database, adding an
 * artist or album when its tag text is first met. The index maps exact names to the ids the
 * database gave, so later files reuse them. The fallback artist is created before the pass and
 * stays out of that index. Each song is added last in its turn, once its artist and album ids are
 * known.
 */
#include "library_builder.hpp"

#include <iomanip>
#include <limits>

#include "paths.hpp"
#include "platform/mp3_duration.hpp"
#include "util/parse.hpp"

namespace orvane::filldb {

namespace {

using platform::id3::Tag;

// The first frame with `id`, if it holds text that is not blank; that text as it stands.
std::optional<std::string> named_text(const Tag& tag, std::string_view id) {
    const platform::id3::Frame* f = tag.first(id);
    if (f == nullptr || !f->text || is_blank(*f->text))
        return std::nullopt;
    return *f->text;
}

// A TLEN that parses wins and spares reading the audio; one that does not parse is treated as
// absent. Failure is not passed on: the song gets 0 and a line in `err`.
std::uint64_t duration_millis(const KeptFile& file, bool skip_duration, std::ostream& err) {
    if (const platform::id3::Frame* tlen = file.tag.first("TLEN"); tlen && tlen->text)
        if (auto ms = parse_tlen(*tlen->text))
            return *ms;
    if (skip_duration) {
        err << "Duration of song " << quoted_path(file.path)
            << " not found in tags, using 0 instead!\n";
        return 0;
    }
    auto d = platform::mp3::duration_of_file(file.path);
    if (!d) {
        err << "Duration of song " << quoted_path(file.path)
            << " not found in tags and can't be determined from the file contents either ("
            << d.error().message << "). Using duration 0 instead.\n";
        return 0;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t ms = d->nanos / 1'000'000;
    // Saturates instead of wrapping; dividing the remaining room keeps the test itself from
    // overflowing. 3 s and 250,000,000 ns give ms = 250 and a result of 3250.
    if (d->seconds > (max - ms) / 1000)
        return max;
    return d->seconds * 1000 + ms;
}

} // namespace

// The pointer leads into the vector, so a later add may invalidate it.
ArtistEntry* ArtistIndex::find(const std::string& name) {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &entries_[it->second];
}

// Call only after find gave null: for a name already present, emplace keeps the old position and
// the new entry could not be found. The position is the size before the append, so the map is
// filled first.
ArtistEntry& ArtistIndex::add(std::string name, data::ArtistId id) {
    by_name_.emplace(name, entries_.size());
    ArtistEntry& e = entries_.emplace_back();
    e.name = std::move(name);
    e.id = id;
    return e;
}

std::optional<std::uint32_t> parse_tlen(std::string_view text) {
    auto value = parse_decimal_u64(text);
    // 4294967296 fits the 64-bit value but not the result, so it counts as no duration rather than
    // being cut down to 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

Library build_library(const fs::path& library_root, const std::vector<KeptFile>& files,
                      bool skip_duration, std::ostream& err) {
    Library lib{data::Database::new_empty_in_dir(".", library_root), 0, {}};
    lib.fallback_artist =
        lib.db.add_artist_new(data::Artist{0, std::string(kFallbackArtistName), {}, {}, {}, {}});
    err << "searching for artists and adding songs... (this will be much faster with "
           "--skip-duration because it avoids loading and decoding all the mp3 files)\n";

    const std::size_t n = files.size();
    std::optional<std::size_t> shown_percent;
    for (std::size_t k = 0; k < n; ++k) {
        const KeptFile& file = files[k];
        // n is not zero inside the loop. Three files show 0, 33 and 66; 100 is never reached.
        std::size_t percent = k * 100 / n;
        if (shown_percent != percent) {
            shown_percent = percent;
            err << std::setw(2) << percent << "%\r";
            err.flush();
        }

        data::GeneralData general;
        if (file.tag.year)
            general.tags.push_back("Year=" + std::to_string(*file.tag.year));
        if (file.tag.genre)
            general.tags.push_back("Genre=" + *file.tag.genre);

        data::ArtistId artist_id = lib.fallback_artist;
        std::optional<data::AlbumId> album_id;
        // Songs sharing a TPE2 text go under one artist even when their TPE1 texts differ; TPE1
        // counts only when TPE2 is missing or blank.
        std::optional<std::string> artist_name = named_text(file.tag, "TPE2");
        if (!artist_name)
            artist_name = named_text(file.tag, "TPE1");
        if (artist_name) {
            ArtistEntry* artist = lib.index.find(*artist_name);
            if (artist == nullptr) {
                data::ArtistId id =
                    lib.db.add_artist_new(data::Artist{0, *artist_name, {}, {}, {}, {}});
                artist = &lib.index.add(*artist_name, id);
            }
            artist_id = artist->id;
            // Albums are looked up within their artist, so equal titles of two artists stay two
            // albums. A song without an artist name gets no album, whatever its TALB says.
            if (auto album_name = named_text(file.tag, "TALB")) {
                std::optional<fs::path> dir = parent_of(file.path);
                auto found = artist->album_by_name.find(*album_name);
                if (found == artist->album_by_name.end()) {
                    data::AlbumId id = lib.db.add_album_new(
                        data::Album{0, *album_name, artist->id, {}, std::nullopt, {}});
                    artist->album_by_name.emplace(*album_name, artist->albums.size());
                    artist->albums.push_back(AlbumEntry{*album_name, id, dir});
                    album_id = id;
                } else {
                    AlbumEntry& album = artist->albums[found->second];
                    // Once reset, the directory stays unset: files in /a, /b and /a again leave
                    // none, although the last matches the first.
                    if (album.directory && (!dir || *dir != *album.directory))
                        album.directory.reset();
                    album_id = album.id;
                }
            }
        }

        data::Song song;
        song.location = strip_root(file.path, library_root);
        if (auto title = named_text(file.tag, "TIT2"))
            song.title = *title;
        else
            song.title = lossy(file.path.stem());
        song.album = album_id;
        song.artist = artist_id;
        song.file_size = file.size;
        song.duration_millis = duration_millis(file, skip_duration, err);
        song.general = std::move(general);
        lib.db.add_song_new(std::move(song));
    }
    return lib;
}

} // namespace orvane::filldb
