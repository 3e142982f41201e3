// A generated library for the benchmarks: artists, albums and songs with names, paths and tags
// of the sizes a real collection has (a few words each, some accented letters).
#pragma once

#include <random>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace orvane::bench {

// Builds a made-up music library in memory and hands it to a database. words() supplies each name
// and title; generate_library() makes artists, then albums, then songs, because each stage writes
// links back into records made by an earlier one. sync_generated_library() moves the result into a
// database, and generated_database() does so for a new, empty one and adds a cover per album. The
// artist and album counts serve as divisors, so they must be above zero as soon as anything is
// spread over them.
inline std::string words(std::mt19937_64& rng, int min_words, int max_words) {
    static const char* pool[] = {
        "Midnight", "River",  "Echoes",  "Golden",  "Heart",    "Señorita", "Blue",  "Fire",
        "Lonely",   "Road",   "Dreams",  "Café",    "Electric", "Summer",   "Rain",  "Love",
        "Night",    "Train",  "Shadows", "Over",    "The",      "Mountain", "Wild",  "Horses",
        "Sound",    "Of",     "Silence", "Forever", "Young",    "Dancing",  "Queen", "Déjà",
        "Vu",       "Street", "Lights",  "Ocean",   "Song",     "For",      "You",   "Sky",
    };
    constexpr std::size_t kPool = sizeof pool / sizeof pool[0];
    // Both bounds are included: for words(rng, 1, 3) the remainder is 0 to 2, so n is 1 to 3.
    // max_words must not be below min_words, or the divisor could be zero.
    int n = min_words + static_cast<int>(rng() % static_cast<unsigned>(max_words - min_words + 1));
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += pool[rng() % kPool];
    }
    return out;
}

// Element i of each vector has id i. generate_library() depends on this when it follows an id by
// indexing, so nothing may be reordered or removed while links are still being made.
struct GeneratedLibrary {
    std::vector<data::Artist> artists;
    std::vector<data::Album> albums;
    std::vector<data::Song> songs;
};

// `songs` songs spread over `albums` albums of `artists` artists (a tenth of the songs are
// singles), with ids 0..n-1 and the links the scanning tool makes.
inline GeneratedLibrary generate_library(std::size_t artists, std::size_t albums, std::size_t songs,
                                         std::uint64_t seed = 42) {
    static const char* genres[] = {"Rock", "Pop", "Jazz", "Electronic", "Folk", "Hip-Hop"};
    // The same seed and counts give the same library, because all names, sizes and tags come from
    // this one generator in a fixed order. An extra draw anywhere changes everything after it.
    std::mt19937_64 rng(seed);
    GeneratedLibrary lib;
    for (std::size_t i = 0; i < artists; ++i) {
        data::Artist a;
        a.id = i;
        a.name = words(rng, 1, 3);
        if (i % 3 == 0)
            a.general.tags.push_back("ImageExt=jpg");
        lib.artists.push_back(std::move(a));
    }
    for (std::size_t i = 0; i < albums; ++i) {
        data::Album a;
        a.id = i;
        a.name = words(rng, 1, 4);
        // Deals albums out in turn: with 2,000 artists, albums 1 and 2,001 both go to artist 1.
        a.artist = i % artists;
        a.cover = i;
        lib.artists[a.artist].albums.push_back(i);
        lib.albums.push_back(std::move(a));
    }
    for (std::size_t i = 0; i < songs; ++i) {
        data::Song s;
        s.id = i;
        s.title = words(rng, 2, 5);
        bool single = i % 10 == 9;
        if (!single) {
            data::Album& album = lib.albums[i % albums];
            s.album = album.id;
            s.artist = album.artist;
            // Pushed before the path is built, so that size() is the track number counted from 1:
            // the first song of an album becomes "1 Title.mp3".
            album.songs.push_back(i);
            s.location = lib.artists[album.artist].name + "/" + album.name + "/" +
                         std::to_string(album.songs.size()) + " " + s.title + ".mp3";
        } else {
            s.artist = rng() % artists;
            lib.artists[s.artist].singles.push_back(i);
            s.location = lib.artists[s.artist].name + "/" + s.title + ".mp3";
        }
        if (i % 7 == 0)
            s.more_artists.push_back(rng() % artists);
        s.file_size = 2'000'000 + rng() % 8'000'000;
        s.duration_millis = 120'000 + rng() % 300'000;
        // A braced list is evaluated left to right, so the year (1960 to 2023) is drawn before the
        // genre on every compiler.
        s.general.tags = {"Year=" + std::to_string(1960 + rng() % 64),
                          std::string("Genre=") + genres[rng() % 6]};
        lib.songs.push_back(std::move(s));
    }
    return lib;
}

// Replaces what `db` holds with the generated library.
inline void sync_generated_library(data::Database& db, std::size_t artists, std::size_t albums,
                                   std::size_t songs) {
    GeneratedLibrary lib = generate_library(artists, albums, songs);
    db.sync(std::move(lib.artists), std::move(lib.albums), std::move(lib.songs));
}

inline data::Database generated_database(const std::filesystem::path& dir, std::size_t artists,
                                         std::size_t albums, std::size_t songs) {
    data::Database db = data::Database::new_empty_in_dir(dir, dir);
    sync_generated_library(db, artists, albums, songs);
    for (std::size_t i = 0; i < albums; ++i)
        db.add_cover_new(data::Cover{"covers/" + std::to_string(i) + ".jpg"});
    // Comes last, so that neither the sync nor the added covers can leave the new database marked
    // as modified.
    db.modified.reset();
    return db;
}

} // namespace orvane::bench
