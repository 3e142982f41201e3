/*
 * Creates databases and adds records to their maps, linking new songs and albums to the records
 * that own them. Each addition first goes through mark_modified, which drops the cached initial
 * state and stamps the change, and then insert_new picks the id. Only cover_bytes takes the
 * database lock itself.
 */
#include "db/database.hpp"

namespace orvane::data {

namespace {

// Puts a new record under the smallest free id, which it takes as its own where it has an id.
template <class Rec> std::uint64_t insert_new(IdMap<Rec>& records, Rec record) {
    std::uint64_t id = records.smallest_free_id();
    if constexpr (requires { record.id; })
        record.id = id;
    records.insert_or_assign(id, std::move(record));
    return id;
}

} // namespace

Database Database::new_empty_in_dir(const fs::path& dir, const fs::path& lib_directory) {
    Database db;
    db.dir = dir;
    db.db_file = dir / "dbfile";
    db.lib_directory = lib_directory;
    return db;
}

Database Database::new_clientside() {
    return Database();
}

void Database::mark_modified() {
    initial_state_changed();
    // The first time stays until a save resets the pair: changes at 10 s and 14 s leave (10 s, 14
    // s).
    auto t = now();
    if (!modified)
        modified.emplace(t, t);
    else
        modified->second = t;
}

SongId Database::add_song_new_nomagic(Song song) {
    mark_modified();
    return insert_new(songs, std::move(song));
}

SongId Database::add_song_new(Song song) {
    // Both ids are copied out before the song is moved from.
    std::optional<AlbumId> album_id = song.album;
    ArtistId artist_id = song.artist;
    SongId id = add_song_new_nomagic(std::move(song));
    if (album_id) {
        if (Album* album = albums.get(*album_id)) {
            album->songs.push_back(id);
            return id;
        }
    }
    // Reached without an album id or when that album is unknown, so a song is listed under its
    // album or among the singles, never both.
    if (Artist* artist = artists.get(artist_id))
        artist->singles.push_back(id);
    return id;
}

AlbumId Database::add_album_new(Album album) {
    mark_modified();
    ArtistId artist_id = album.artist;
    AlbumId id = insert_new(albums, std::move(album));
    if (Artist* artist = artists.get(artist_id))
        artist->albums.push_back(id);
    return id;
}

ArtistId Database::add_artist_new(Artist artist) {
    mark_modified();
    return insert_new(artists, std::move(artist));
}

CoverId Database::add_cover_new(Cover cover) {
    mark_modified();
    return insert_new(covers, std::move(cover));
}

// Marks the change when called, not when written through, so call it again for later edits instead
// of keeping the reference.
IdMap<Song>& Database::songs_mut() {
    mark_modified();
    return songs;
}

IdMap<Album>& Database::albums_mut() {
    mark_modified();
    return albums;
}

IdMap<Artist>& Database::artists_mut() {
    mark_modified();
    return artists;
}

std::optional<CoverBody> cover_bytes(const Cover& cover, SharedDatabase& database) {
    // The path is returned by value, copied before the temporary lock is released.
    return cover.get_bytes([&] { return database.lock()->lib_directory; });
}

} // namespace orvane::data
