#include "db/database.hpp"

namespace orvane::data {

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
    auto t = now();
    if (!modified)
        modified.emplace(t, t);
    else
        modified->second = t;
}

SongId Database::add_song_new_nomagic(Song song) {
    mark_modified();
    SongId id = songs.smallest_free_id();
    song.id = id;
    songs.insert_or_assign(id, std::move(song));
    return id;
}

SongId Database::add_song_new(Song song) {
    std::optional<AlbumId> album_id = song.album;
    ArtistId artist_id = song.artist;
    SongId id = add_song_new_nomagic(std::move(song));
    if (album_id) {
        if (Album* album = albums.get(*album_id)) {
            album->songs.push_back(id);
            return id;
        }
    }
    if (Artist* artist = artists.get(artist_id))
        artist->singles.push_back(id);
    return id;
}

AlbumId Database::add_album_new(Album album) {
    mark_modified();
    AlbumId id = albums.smallest_free_id();
    album.id = id;
    ArtistId artist_id = album.artist;
    albums.insert_or_assign(id, std::move(album));
    if (Artist* artist = artists.get(artist_id))
        artist->albums.push_back(id);
    return id;
}

ArtistId Database::add_artist_new(Artist artist) {
    mark_modified();
    ArtistId id = artists.smallest_free_id();
    artist.id = id;
    artists.insert_or_assign(id, std::move(artist));
    return id;
}

CoverId Database::add_cover_new(Cover cover) {
    mark_modified();
    CoverId id = covers.smallest_free_id();
    covers.insert_or_assign(id, std::move(cover));
    return id;
}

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
    return cover.get_bytes([&] { return database.lock()->lib_directory; });
}

} // namespace orvane::data
