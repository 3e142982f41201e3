// Shared pieces of the fuzz targets and the seed generator: a small library with every kind
// of record and queue node, and a scratch directory for targets that need files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.hpp"
#include "load/bytes.hpp"

namespace orvane::fuzz {

namespace fs = std::filesystem;

// Trees deeper than this are decoded but not played through: shuffle nodes nested directly in
// each other make the server's shuffle requests cascade up the tree, which costs time cubic in
// the depth (about 30 ms per NextSong at the nesting limit in a release build, a minute per
// input under the sanitizers). That cost is known; the fuzzers look for faults.
inline constexpr std::size_t kMaxNavigatedDepth = 64;

// A directory of this process under $ORVANE_FUZZ_SCRATCH (scripts/fuzz makes one in memory and
// removes it afterwards), else under the temporary directory. libFuzzer ends the process
// without running destructors, so the directory is not removed here.
inline const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        const char* env = std::getenv("ORVANE_FUZZ_SCRATCH");
        fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
        fs::path d = base / ("orvane-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Every node kind, nested: folder(song, loop(folder(song, song)), random(song, song),
// shuffle(folder(song, song, song)), disabled song, endless loop(song)).
inline data::Queue sample_queue() {
    using data::Queue;
    Queue disabled = Queue::song(5);
    disabled.enabled = false;
    return Queue::folder(
        {
            Queue::song(0),
            Queue::loop(Queue::folder({Queue::song(1), Queue::song(2)}, "Album One"), 3, 1),
            Queue::random({Queue::song(3), Queue::song(4)}),
            Queue::shuffle(Queue::folder({Queue::song(0), Queue::song(1), Queue::song(2)}, "Mix")),
            std::move(disabled),
            Queue::loop(Queue::song(3), 0),
        },
        {}, 1);
}

// A server-side library in `dir` (also its library directory): two artists, three albums,
// six songs, two covers, tags, and the sample queue.
inline data::Database sample_database(const fs::path& dir) {
    data::Database db = data::Database::new_empty_in_dir(dir, dir);
    for (int a = 0; a < 2; ++a) {
        data::Artist artist;
        artist.name = "Artist " + std::to_string(a);
        artist.general.tags = {"Genre=Rock", "favourite"};
        db.add_artist_new(std::move(artist));
    }
    for (int al = 0; al < 3; ++al) {
        data::Album album;
        album.name = "Album " + std::to_string(al);
        album.artist = static_cast<data::ArtistId>(al % 2);
        if (al == 0)
            album.cover = 0;
        db.add_album_new(std::move(album));
    }
    db.add_cover_new(data::Cover{"cover.jpg"});
    db.add_cover_new(data::Cover{"missing.png"});
    for (int s = 0; s < 6; ++s) {
        data::Song song;
        song.location = "song" + std::to_string(s) + ".mp3";
        song.title = "Song <" + std::to_string(s) + ">";
        if (s < 5)
            song.album = static_cast<data::AlbumId>(s % 3);
        song.artist = static_cast<data::ArtistId>(s % 2);
        if (s == 2)
            song.more_artists = {1};
        song.duration_millis = 1000u * static_cast<unsigned>(s + 1);
        song.general.tags = {"Year=2001", "live"};
        db.add_song_new_nomagic(std::move(song));
    }
    for (data::SongId s = 0; s < 6; ++s)
        if (const data::Song* song = db.get_song(s); song && song->album)
            if (data::Album* album = db.albums.get(*song->album))
                album->songs.push_back(s);
    db.queue = sample_queue();
    db.modified.reset();
    return db;
}

// The sample library in the scratch directory, made once for targets that only read it (never
// freed: libFuzzer ends the process without running destructors anyway).
inline const data::Database& sample_library() {
    static const data::Database* db = new data::Database(sample_database(scratch_dir()));
    return *db;
}

} // namespace orvane::fuzz
