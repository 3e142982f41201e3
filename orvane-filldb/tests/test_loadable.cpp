// The check before saving, against the server's own reader.
#include <gtest/gtest.h>

#include "load/bytes.hpp"
#include "loadable.hpp"

namespace orvane::filldb {
namespace {

// Checks that check_loadable accepts a small valid database and refuses one with a text over the
// reader's length limit. Each case builds a new library with one artist, one song and one cover,
// changes a single field and looks at the status.
data::Database small_library() {
    data::Database db = data::Database::new_empty_in_dir(".", "lib");
    data::ArtistId artist = db.add_artist_new(data::Artist{0, "Band", {}, {}, {}, {}});
    data::Song song;
    song.location = "Band/01.mp3";
    song.title = "First";
    song.artist = artist;
    db.add_song_new(std::move(song));
    db.add_cover_new(data::Cover{"Band/cover.jpg"});
    return db;
}

TEST(Loadable, WhatTheReaderTakesPassesAndAnOverlongTextDoesNot) {
    // The unchanged library has to pass first, or the refusals below would say nothing about the
    // changed text.
    EXPECT_TRUE(check_loadable(small_library()).ok());

    // Exactly at the limit, which is still allowed; one more byte makes it too long.
    const std::string longest(load::kMaxStringLength, 't');
    struct Case {
        std::string name;
        std::function<void(data::Database&)> change;
        bool loadable;
    } cases[] = {
        {"an artist tag at the limit",
         [&](data::Database& db) { db.artists_mut().at(0).general.tags.push_back(longest); }, true},
        {"an artist tag one byte over it",
         [&](data::Database& db) { db.artists_mut().at(0).general.tags.push_back(longest + "t"); },
         false},
        {"a song title one byte over it",
         [&](data::Database& db) { db.songs_mut().at(0).title = longest + "t"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh library for each case keeps an overlong text from carrying over into the next.
        data::Database db = small_library();
        c.change(db);
        Status st = check_loadable(db);
        EXPECT_EQ(st.ok(), c.loadable);
        if (!c.loadable) {
            // The kind and a piece of the message are both checked, so a refusal for some other
            // reason doesn't count.
            EXPECT_EQ(st.error().kind, ErrorKind::TooLarge);
            EXPECT_NE(st.error().message.find("string too long"), std::string::npos);
        }
    }
}

} // namespace
} // namespace orvane::filldb
