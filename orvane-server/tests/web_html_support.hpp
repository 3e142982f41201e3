// Pieces of the web templates' tests: compact templates whose output is easy to read, and a
// small library to render.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "db/database.hpp"
#include "test_support.hpp"
#include "web/html.hpp"

namespace orvane::test {

// One short template per file: letters name the template, capitals mark the current variant.
inline void write_compact_templates(const std::filesystem::path& dir) {
    // In the files a placeholder reads \:name, since the doubled backslash is only C++ escaping.
    // Brackets enclose nested output, so a queue of two songs with the first one current gives S(0
    // One)s(1 Two) as its content.
    const std::pair<const char*, const char*> files[] = {
        {"root.html", "ROOT"},
        {"artists.html", "X[\\:artists]"},
        {"artists_one.html", "x(\\:id \\:name)"},
        {"artist-view.html", "V(\\:id \\:name[\\:albums])"},
        {"albums_one.html", "a(\\:id \\:name)"},
        {"album-view.html", "W(\\:id \\:name[\\:songs])"},
        {"songs_one.html", "t(\\:id \\:title)"},
        {"queue.html", "\\:currentTitle|\\:nextTitle|\\:content"},
        {"queue_song.html", "s(\\:path \\:title)"},
        {"queue_song_current.html", "S(\\:path \\:title)"},
        {"queue_folder.html", "f(\\:path \\:name[\\:content])"},
        {"queue_folder_current.html", "F(\\:path \\:name[\\:content])"},
        {"queue_loop.html", "l(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loop_current.html", "L(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loopinf.html", "i(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loopinf_current.html", "I(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_random.html", "r(\\:path[\\:content])"},
        {"queue_random_current.html", "R(\\:path[\\:content])"},
        {"queue_shuffle.html", "h(\\:path[\\:content])"},
        {"queue_shuffle_current.html", "H(\\:path[\\:content])"},
    };
    // Creates missing parents too, and is no error when the directory already exists.
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : files)
        write_file(dir / name, text);
}

inline std::shared_ptr<const web::AppHtml> compact_templates() {
    TempDir dir;
    write_compact_templates(dir.path());
    auto html = web::AppHtml::from_dir(dir.path());
    // A failed load is reported only as a null pointer; the error itself is dropped.
    if (!html.ok())
        return nullptr;
    return std::make_shared<const web::AppHtml>(std::move(html.value()));
}

// Ids as the database assigned them. They stay 0 when a fixture is created without filling its
// library.
struct Library {
    data::ArtistId zed = 0, abba = 0;
    data::AlbumId gold = 0, empty = 0;
    data::SongId one = 0, two = 0, three = 0, single = 0;
};

// Two artists; "ABBA" has the album "Gold & <More>" (songs one, two, three) and an empty album;
// "Zed" has a single.
inline Library fill_library(data::Database& db) {
    Library l;
    // Zed is added before ABBA on purpose of order: pages list ABBA first, so a list in insertion
    // order would be noticed.
    data::Artist zed;
    zed.name = "Zed";
    l.zed = db.add_artist_new(zed);
    data::Artist abba;
    abba.name = "ABBA";
    l.abba = db.add_artist_new(abba);
    data::Album gold;
    // The special characters let tests tell the raw name in commands from the escaped one in
    // pages.
    gold.name = "Gold & <More>";
    // The artist must be added first, because the album refers to it by id.
    gold.artist = l.abba;
    l.gold = db.add_album_new(gold);
    data::Album empty;
    empty.name = "Empty";
    empty.artist = l.abba;
    l.empty = db.add_album_new(empty);
    // Adds one song and returns its new id; without an album the song is a single.
    auto song = [&](const char* title, std::optional<data::AlbumId> album, data::ArtistId artist) {
        data::Song s;
        s.title = title;
        s.album = album;
        s.artist = artist;
        return db.add_song_new(s);
    };
    // Tests expect the album in this order. Sorting by title would put Three before Two.
    l.one = song("One", l.gold, l.abba);
    l.two = song("Two", l.gold, l.abba);
    l.three = song("Three", l.gold, l.abba);
    // Zed has no album, so the albums part of his page stays empty despite this song.
    l.single = song("Single", std::nullopt, l.zed);
    return l;
}

} // namespace orvane::test
