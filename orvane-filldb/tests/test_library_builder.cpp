// Building artists, albums and songs from tags.
#include <gtest/gtest.h>

#include <sstream>

#include "library_builder.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using platform::id3::Frame;
using platform::id3::Tag;

// Needs no directory on disk: the tests that use it skip durations, so the builder works from the
// tags and paths alone.
const fs::path kRoot = "/music/lib";

KeptFile kept(const fs::path& rel, std::vector<Frame> frames, std::uint64_t size = 1234) {
    KeptFile f;
    f.path = kRoot / rel;
    f.size = size;
    f.tag.frames = std::move(frames);
    return f;
}

// Every file gets a usable TLEN unless the case is about durations.
std::vector<Frame> with_len(std::vector<Frame> frames) {
    // Appended last, so the frames of a case keep their order; several cases depend on which frame
    // of an id comes first.
    frames.push_back({"TLEN", "1000"});
    return frames;
}

const data::Song& song(const Library& lib, data::SongId id) {
    return lib.db.songs.at(id);
}
const data::Artist& artist(const Library& lib, data::ArtistId id) {
    return lib.db.artists.at(id);
}

Library build(const std::vector<KeptFile>& files, std::string* out = nullptr,
              bool skip_duration = true) {
    // Durations are skipped by default, as the files made by kept() don't exist and couldn't be
    // scanned.
    std::ostringstream err;
    Library lib = build_library(kRoot, files, skip_duration, err);
    if (out)
        *out = err.str();
    return lib;
}

// TPE2 wins over TPE1 unless it is blank, and blank includes whitespace beyond ASCII. Just the
// first frame of an id is looked at, so a blank or non-text one hides a usable one behind it.
// Names are tested for blankness but stored untrimmed. An album name without an artist is dropped,
// which makes the song a single of "<unknown>".
TEST(LibraryBuilder, ArtistNameRules) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::string artist; // name of the song's artist
        bool has_album;
    } cases[] = {
        {"album artist first",
         {{"TPE2", "Band"}, {"TPE1", "Singer"}, {"TALB", "LP"}},
         "Band",
         true},
        {"blank album artist",
         {{"TPE2", "   "}, {"TPE1", "Singer"}, {"TALB", "LP"}},
         "Singer",
         true},
        {"unicode blank", {{"TPE2", "\xe3\x80\x80\t"}, {"TPE1", "Singer"}}, "Singer", false},
        {"name kept untrimmed", {{"TPE1", " Singer "}}, " Singer ", false},
        {"only first frame counts", {{"TPE1", " "}, {"TPE1", "Later"}}, "<unknown>", false},
        {"non-text first frame", {{"TPE1", std::nullopt}, {"TPE1", "Later"}}, "<unknown>", false},
        {"album without artist", {{"TALB", "LP"}}, "<unknown>", false},
        {"blank album", {{"TPE1", "Singer"}, {"TALB", " "}}, "Singer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library lib = build({kept("a/x.mp3", with_len(c.frames))});
        const data::Song& s = song(lib, 0);
        EXPECT_EQ(artist(lib, s.artist).name, c.artist);
        EXPECT_EQ(s.album.has_value(), c.has_album);
        EXPECT_EQ(lib.db.albums.size(), c.has_album ? 1u : 0u);
        const data::Artist& a = artist(lib, s.artist);
        // A song is listed in one place only: in its album's songs or among its artist's singles.
        if (c.has_album) {
            EXPECT_EQ(lib.db.albums.at(*s.album).songs, std::vector<data::SongId>{0});
            EXPECT_TRUE(a.singles.empty());
        } else {
            EXPECT_EQ(a.singles, std::vector<data::SongId>{0});
        }
    }
}

// The fallback artist takes id 0 before any file is looked at, so B, A and "B " get 1, 2 and 3 in
// the order they first appear. Albums are told apart by artist and name together: file 5's "Y" by
// A is the new album 3, while file 6's "Y" by B joins album 0.
TEST(LibraryBuilder, IdsFollowFirstAppearance) {
    Library lib = build({
        kept("1.mp3", with_len({{"TPE1", "B"}, {"TALB", "Y"}})),
        kept("2.mp3", with_len({{"TPE1", "A"}, {"TALB", "X"}})),
        kept("3.mp3", with_len({{"TPE1", "B"}, {"TALB", "Z"}})),
        kept("4.mp3", with_len({{"TPE1", "B "}})),               // a different artist
        kept("5.mp3", with_len({{"TPE1", "A"}, {"TALB", "Y"}})), // same album name, other artist
        kept("6.mp3", with_len({{"TPE1", "B"}, {"TALB", "Y"}})),
    });
    EXPECT_EQ(lib.fallback_artist, 0u);
    EXPECT_EQ(artist(lib, 0).name, "<unknown>");
    EXPECT_EQ(artist(lib, 1).name, "B");
    EXPECT_EQ(artist(lib, 2).name, "A");
    EXPECT_EQ(artist(lib, 3).name, "B ");
    ASSERT_EQ(lib.db.albums.size(), 4u);
    auto album = [&](data::AlbumId id) { return lib.db.albums.at(id); };
    EXPECT_EQ(album(0).name, "Y");
    EXPECT_EQ(album(0).artist, 1u);
    // Files 1 and 6, as song ids count the files from 0.
    EXPECT_EQ(album(0).songs, (std::vector<data::SongId>{0, 5}));
    EXPECT_EQ(album(1).name, "X");
    EXPECT_EQ(album(2).name, "Z");
    EXPECT_EQ(album(3).name, "Y");
    EXPECT_EQ(album(3).artist, 2u);
    EXPECT_EQ(artist(lib, 1).albums, (std::vector<data::AlbumId>{0, 2}));
    EXPECT_EQ(artist(lib, 2).albums, (std::vector<data::AlbumId>{1, 3}));
    EXPECT_EQ(artist(lib, 3).singles, std::vector<data::SongId>{3});
    for (data::SongId id = 0; id < 6; ++id)
        EXPECT_EQ(song(lib, id).location, fs::path(std::to_string(id + 1) + ".mp3"));
    // The index knows the three named artists, not the fallback.
    ASSERT_EQ(lib.index.entries().size(), 3u);
    EXPECT_EQ(lib.index.entries()[0].name, "B");
}

// Spread starts in one/, loses its directory when c.mp3 turns up in two/, and d.mp3 back in one/
// does not restore it. Together stays in one/ throughout and keeps it. attach_covers leaves an
// album spread like this without a cover.
TEST(LibraryBuilder, AlbumDirectoryIsKnownOnlyWhileOneDirectoryHoldsIt) {
    Library lib = build({
        kept("one/a.mp3", with_len({{"TPE1", "A"}, {"TALB", "Spread"}})),
        kept("one/b.mp3", with_len({{"TPE1", "A"}, {"TALB", "Together"}})),
        kept("two/c.mp3", with_len({{"TPE1", "A"}, {"TALB", "Spread"}})),
        kept("one/d.mp3", with_len({{"TPE1", "A"}, {"TALB", "Spread"}})),
        kept("one/e.mp3", with_len({{"TPE1", "A"}, {"TALB", "Together"}})),
    });
    const auto& albums = lib.index.entries().at(0).albums;
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].name, "Spread");
    EXPECT_FALSE(albums[0].directory); // stays unknown even though later files are in one/
    EXPECT_EQ(albums[1].directory, kRoot / "one");
    // The directory is lost, but the album is not split: it still holds all three songs.
    EXPECT_EQ(lib.db.albums.at(albums[0].id).songs, (std::vector<data::SongId>{0, 2, 3}));
}

// A title that is not blank is kept untrimmed; otherwise the file name without its last extension
// is used, so "Fallback.Name.mp3" gives "Fallback.Name".
TEST(LibraryBuilder, TitleSizeAndTags) {
    Library lib = build({
        kept("d/Named Song.mp3", with_len({{"TIT2", "Real Title "}, {"TDRC", "x"}}), 5555),
        kept("d/Fallback.Name.mp3", with_len({{"TIT2", "  "}})),
        kept("d/bad\xff.mp3", with_len({})),
    });
    EXPECT_EQ(song(lib, 0).title, "Real Title ");
    EXPECT_EQ(song(lib, 0).file_size, 5555u);
    EXPECT_EQ(song(lib, 1).title, "Fallback.Name");
    // The invalid byte becomes U+FFFD in the title, which has to be valid text, while the location
    // below keeps the raw byte so that it still names the file.
    EXPECT_EQ(song(lib, 2).title, "bad\xef\xbf\xbd");
    EXPECT_EQ(song(lib, 2).location, fs::path("d/bad\xff.mp3"));

    KeptFile tagged = kept("t.mp3", with_len({{"TCON", "x"}}));
    // Year and genre come from the tag's own fields, not from its frames, so the TCON text "x"
    // doesn't show up. Year is written first.
    tagged.tag.year = 1999;
    tagged.tag.genre = "Rock";
    KeptFile genre_only = kept("g.mp3", with_len({}));
    // Empty but present still gives a "Genre=" tag; only an absent value gives none.
    genre_only.tag.genre = "";
    KeptFile year_only = kept("y.mp3", with_len({}));
    year_only.tag.year = -5;
    Library tags = build({tagged, genre_only, year_only});
    EXPECT_EQ(song(tags, 0).general.tags, (std::vector<std::string>{"Year=1999", "Genre=Rock"}));
    EXPECT_EQ(song(tags, 1).general.tags, std::vector<std::string>{"Genre="});
    EXPECT_EQ(song(tags, 2).general.tags, std::vector<std::string>{"Year=-5"});
}

// Accepted are digits with an optional leading plus, and nothing around them, not even a space.
// The value has to fit 32 bits, so 4294967295 passes and 4294967296 is refused rather than
// wrapped.
TEST(LibraryBuilder, TlenTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ms;
    } cases[] = {
        {"215000", 215000}, {"+215000", 215000}, {"0007", 7},     {"4294967295", 4294967295u},
        {"4294967296", {}}, {"215000 ", {}},     {"-215000", {}}, {"+", {}},
        {"", {}},           {"2.5", {}},         {" 1", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_tlen(c.text), c.ms);
    }
}

// c.mp3 has a usable second TLEN, but the first one counts, so its duration is 0 as well.
TEST(LibraryBuilder, SkippedDurationsAreZeroWithALine) {
    std::string out;
    Library lib = build({kept("a.mp3", {{"TLEN", "215000"}}), kept("b.mp3", {{"TLEN", "215000 "}}),
                         kept("c.mp3", {{"TLEN", "-1"}, {"TLEN", "99"}})},
                        &out, true);
    EXPECT_EQ(song(lib, 0).duration_millis, 215000u);
    EXPECT_EQ(song(lib, 1).duration_millis, 0u);
    EXPECT_EQ(song(lib, 2).duration_millis, 0u);
    const std::string start = "searching for artists and adding songs... (this will be much faster "
                              "with --skip-duration because it avoids loading and decoding all "
                              "the mp3 files)\n";
    // The percentage is that of the files before the current one: 0, 33 and 66 for three files. It
    // is printed before the file is handled, so each complaint follows its own percentage.
    EXPECT_EQ(out,
              start + " 0%\r33%\r" +
                  "Duration of song \"/music/lib/b.mp3\" not found in tags, using 0 instead!\n" +
                  "66%\r" +
                  "Duration of song \"/music/lib/c.mp3\" not found in tags, using 0 instead!\n");
}

// With 250 files two or three in a row share a percentage, and only a change is printed. The last
// file stands at 249 * 100 / 250 = 99, so 100 never appears.
TEST(LibraryBuilder, PercentShowsEachValueOnce) {
    std::vector<KeptFile> files;
    for (int i = 0; i < 250; ++i)
        files.push_back(kept(std::to_string(i) + ".mp3", with_len({})));
    std::string out;
    build(files, &out);
    std::string expected;
    for (int p = 0; p < 100; ++p)
        expected += (p < 10 ? " " : "") + std::to_string(p) + "%\r";
    // Cuts off the heading, which ends at the first newline.
    EXPECT_EQ(out.substr(out.find('\n') + 1), expected);

    std::string none;
    Library empty = build({}, &none);
    // Without files there is no percentage to work out, and the fallback is the only artist.
    EXPECT_EQ(none.find('%'), std::string::npos);
    EXPECT_EQ(empty.db.artists.size(), 1u);
}

TEST(LibraryBuilder, DurationsFromTheFileContents) {
    orvane::test::TempDir t;
    fs::create_directories(t / "lib");
    orvane::test::make_sine_mp3(t / "lib" / "two.mp3", 2.0, 440);
    // Holds no MPEG frame, so the scan fails and the error path is taken.
    orvane::test::write_file(t / "lib" / "junk.mp3", std::string(5000, 'j'));
    KeptFile good{t / "lib" / "two.mp3", 1, {}};
    KeptFile junk{t / "lib" / "junk.mp3", 1, {}};
    // The same unusable file, but with a TLEN, to show that the tag is asked first and the
    // contents are then left alone.
    KeptFile tlen{t / "lib" / "junk.mp3", 1, {}};
    tlen.tag.frames = {{"TLEN", "1234"}};
    std::ostringstream err;
    Library lib = build_library(t / "lib", {good, junk, tlen}, false, err);
    // Exactly 2000 and not slightly more, because encoder delay and padding are not counted.
    EXPECT_EQ(song(lib, 0).duration_millis, 2000u);
    EXPECT_EQ(song(lib, 1).duration_millis, 0u);
    EXPECT_EQ(song(lib, 2).duration_millis, 1234u);
    std::string out = err.str();
    std::string prefix = "Duration of song \"" + (t / "lib" / "junk.mp3").string() +
                         "\" not found in tags and can't be determined from the file contents "
                         "either (";
    auto at = out.find(prefix);
    ASSERT_NE(at, std::string::npos) << out;
    auto close = out.find("). Using duration 0 instead.\n", at);
    ASSERT_NE(close, std::string::npos) << out;
    EXPECT_GT(close, at + prefix.size()); // the calculator's error text stands between
    // One complaint in all: neither the good file nor the one with a TLEN may cause another.
    EXPECT_EQ(out.find("Duration of song", close), std::string::npos);
}

} // namespace
} // namespace orvane::filldb
