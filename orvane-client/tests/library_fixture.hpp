// A small client-side library built record by record for the library browser's tests.
#pragma once

#include <string>
#include <vector>

#include "db/database.hpp"

namespace orvane::client::test {

// Keeps artists, albums and songs in three vectors where a record's id is its index, counted from
// 0. Parents come first: an album needs its artist's id, a song its album's, and these ids index
// the vectors unchecked. Each add links both ways, from child to parent and in the parent's list.
class LibraryFixture {
public:
    data::ArtistId artist(std::string name, std::vector<std::string> tags = {}) {
        data::Artist a;
        a.id = artists.size();
        a.name = std::move(name);
        a.general.tags = std::move(tags);
        artists.push_back(std::move(a));
        return artists.back().id;
    }
    data::AlbumId album(data::ArtistId artist_id, std::string name,
                        std::vector<std::string> tags = {}) {
        data::Album a;
        a.id = albums.size();
        a.name = std::move(name);
        a.artist = artist_id;
        a.general.tags = std::move(tags);
        albums.push_back(std::move(a));
        artists[artist_id].albums.push_back(albums.back().id);
        return albums.back().id;
    }
    // The artist is taken from the album, and the song goes into the album's list only, not into
    // the artist's singles.
    data::SongId song(data::AlbumId album_id, std::string title, std::vector<std::string> tags = {},
                      std::uint64_t millis = 180'000) {
        data::SongId id = add_song(std::move(title), std::move(tags), millis);
        songs[id].album = album_id;
        songs[id].artist = albums[album_id].artist;
        albums[album_id].songs.push_back(id);
        return id;
    }
    // Sets no album; the song is reached through its artist's `singles`.
    data::SongId single(data::ArtistId artist_id, std::string title,
                        std::vector<std::string> tags = {}, std::uint64_t millis = 180'000) {
        data::SongId id = add_song(std::move(title), std::move(tags), millis);
        songs[id].artist = artist_id;
        artists[artist_id].singles.push_back(id);
        return id;
    }

    // A client-side database holding everything added so far.
    data::Database database() const {
        // The fixture is const here and keeps its records, so a test can add more and build
        // another database.
        data::Database db = data::Database::new_clientside();
        db.sync(artists, albums, songs);
        return db;
    }

    // Erasing or reordering entries would break the match of id and index.
    std::vector<data::Artist> artists;
    std::vector<data::Album> albums;
    std::vector<data::Song> songs;

private:
    data::SongId add_song(std::string title, std::vector<std::string> tags, std::uint64_t millis) {
        data::Song s;
        // Must be read before the push: the first song gets id 0 and location "song0.mp3". The
        // callers fill in the artist and album.
        s.id = songs.size();
        s.title = std::move(title);
        s.general.tags = std::move(tags);
        s.duration_millis = millis;
        s.location = "song" + std::to_string(s.id) + ".mp3";
        songs.push_back(std::move(s));
        return songs.back().id;
    }
};

} // namespace orvane::client::test
