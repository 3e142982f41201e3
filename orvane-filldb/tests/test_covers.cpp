// Covers found next to the music files, and the fallback artist.
#include <gtest/gtest.h>

#include <sstream>

#include "covers.hpp"
#include "fixture_tagger.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using test::ImageKind;
using test::write_image;

// Checks how a library gets its cover images. The first two tests call directory_cover on bare
// directories and look at the winning image and the candidate count. The later ones collect
// hand-made tags in a Fixture, whose build runs build_library, attach_covers and
// settle_fallback_artist in that order, and then compare the database and the exact progress text.
// No music file is written, only the directories the songs would lie in and the images beside
// them.
TEST(DirectoryCover, LargestCandidateWins) {
    TempDir t;
    // Both creation orders: the size decides, not the order.
    for (bool jpg_first : {true, false}) {
        fs::path d = t / (jpg_first ? "jpg-first" : "png-first");
        fs::create_directories(d);
        if (jpg_first)
            write_image(d / "front.jpg", 50000, ImageKind::jpeg);
        write_image(d / "back.png", 80000, ImageKind::png);
        if (!jpg_first)
            write_image(d / "front.jpg", 50000, ImageKind::jpeg);
        DirectoryCover c = directory_cover(d);
        EXPECT_EQ(c.image, d / "back.png");
        EXPECT_EQ(c.candidates, 2u);
    }
}

// The decoy images and the text file hold 90000 bytes against 100 for the two real candidates, so
// one wrongly let in would take the image as well as raise the count.
TEST(DirectoryCover, CandidatesAndTies) {
    TempDir t;
    fs::path d = t / "d";
    fs::create_directories(d / "folder.png"); // a directory is no candidate
    // Of equal sizes the first by name wins, whatever order they were made in.
    write_image(d / "b.jpeg", 100, ImageKind::jpeg);
    write_image(d / "a.png", 100, ImageKind::png);
    write_image(t / "big.png", 90000, ImageKind::png);
    fs::create_symlink(t / "big.png", d / "link.png"); // links are not followed
    write_image(d / "huge.gif", 90000, ImageKind::png);
    write_image(d / ".png", 90000, ImageKind::png);          // no extension
    write_image(d / "latin\xe9.png", 90000, ImageKind::png); // a name that is not text
    orvane::test::write_file(d / "notes.txt", std::string(90000, 'x'));
    DirectoryCover c = directory_cover(d);
    EXPECT_EQ(c.candidates, 2u);
    EXPECT_EQ(c.image, d / "a.png");

    // An extension in capitals counts as well, and the path comes back with the name as it is on
    // disk.
    fs::path upper = t / "upper";
    fs::create_directories(upper);
    write_image(upper / "cover.JPG", 10, ImageKind::jpeg);
    EXPECT_EQ(directory_cover(upper).image, upper / "cover.JPG");
    EXPECT_EQ(directory_cover(upper).candidates, 1u);

    // A missing directory gives an empty result, no image and zero candidates, and not an
    // exception.
    EXPECT_FALSE(directory_cover(t / "missing").image);
    EXPECT_EQ(directory_cover(t / "missing").candidates, 0u);
}

// A library over real directories; tags made by hand (covers need no audio).
struct Fixture {
    TempDir t;
    fs::path root = t / "lib";
    std::vector<KeptFile> files;

    Fixture() { fs::create_directories(root); }
    // Records one song in memory and creates its parent directory, so that a test can put images
    // there before it calls build.
    void song(const std::string& rel, std::vector<platform::id3::Frame> frames) {
        fs::create_directories((root / rel).parent_path());
        // The length in milliseconds goes into the tag because there is no audio to take it from.
        frames.push_back({"TLEN", "1000"});
        KeptFile f;
        f.path = root / rel;
        f.tag.frames = std::move(frames);
        files.push_back(std::move(f));
    }
    Library build(std::string& out) {
        std::ostringstream err;
        Library lib = build_library(root, files, true, err);
        // Drops what build_library wrote, so that out holds only the text of the two steps after
        // it.
        err.str("");
        attach_covers(lib, err);
        settle_fallback_artist(lib, err);
        out = err.str();
        return lib;
    }
};

// The ids below rest on the order of the song calls, counted from 0: s1.mp3 is song 4, s4.mp3 is 7
// and u.mp3 is 8. Albums are counted the same way, LP as 0 and Split as 1.
TEST(Covers, AlbumsAndSinglesGetTheirDirectoriesCovers) {
    Fixture f;
    f.song("A/LP/1.mp3", {{"TPE1", "A"}, {"TALB", "LP"}});
    f.song("A/LP/2.mp3", {{"TPE1", "A"}, {"TALB", "LP"}});
    // One album spread over two directories, each with its own image: Split must end up without a
    // cover, not with one of the two.
    f.song("A/Split/1.mp3", {{"TPE1", "A"}, {"TALB", "Split"}});
    f.song("A/Split2/2.mp3", {{"TPE1", "A"}, {"TALB", "Split"}});
    f.song("A/singles/s1.mp3", {{"TPE1", "A"}});
    f.song("B/s2.mp3", {{"TPE1", "B"}});
    f.song("A/singles/s3.mp3", {{"TPE1", "B"}});
    f.song("bare/s4.mp3", {{"TPE1", "B"}});
    f.song("unknown/u.mp3", {{"TALB", "Orphan"}});
    write_image(f.root / "A" / "LP" / "front.jpg", 50000, ImageKind::jpeg);
    write_image(f.root / "A" / "LP" / "back.png", 80000, ImageKind::png);
    write_image(f.root / "A" / "Split" / "c.png", 10, ImageKind::png);
    write_image(f.root / "A" / "Split2" / "c.png", 10, ImageKind::png);
    write_image(f.root / "A" / "singles" / "s.jpg", 10, ImageKind::jpeg);
    write_image(f.root / "B" / "b.png", 10, ImageKind::png);
    write_image(f.root / "unknown" / "u.png", 10, ImageKind::png);
    std::string out;
    Library lib = f.build(out);
    data::Database& db = lib.db;

    const data::Album& lp = db.albums.at(0);
    const data::Album& split = db.albums.at(1);
    ASSERT_TRUE(lp.cover);
    EXPECT_EQ(db.covers.at(*lp.cover).location, fs::path("A/LP/back.png"));
    EXPECT_FALSE(split.cover);
    for (data::SongId id : lp.songs)
        EXPECT_FALSE(db.songs.at(id).cover); // the album carries it

    auto cover_of_song = [&](data::SongId id) -> std::optional<fs::path> {
        auto c = db.songs.at(id).cover;
        if (!c)
            return std::nullopt;
        return db.covers.at(*c).location;
    };
    EXPECT_EQ(cover_of_song(4), fs::path("A/singles/s.jpg"));
    EXPECT_EQ(cover_of_song(5), fs::path("B/b.png"));
    // This song is by B but lies in a folder below A: the directory decides which image it gets,
    // not the artist.
    EXPECT_EQ(cover_of_song(6), fs::path("A/singles/s.jpg"));
    EXPECT_EQ(db.songs.at(4).cover, db.songs.at(6).cover); // one cover per directory
    EXPECT_FALSE(cover_of_song(7));
    EXPECT_FALSE(cover_of_song(8)); // singles of the fallback artist get none
    // These are back.png, s.jpg and b.png. The losing front.jpg and the images of Split, Split2
    // and unknown get no entry.
    EXPECT_EQ(db.covers.size(), 3u);

    const std::string report = "> Found more than one cover in the following directories: \n"
                               ">> " +
                               (f.root / "A" / "LP").string() +
                               "\n"
                               "> Default behavior is using the largest image file found.\n";
    // The count runs to 2, for A and B: the fallback artist has no part in the progress. Its own
    // line comes last, after the report on LP, the one directory with two images.
    EXPECT_EQ(out, "searching for covers...\n\rartist 1/2\rartist 2/2\n" + report +
                       "Added the <unknown> artist as a fallback!\n");
    EXPECT_TRUE(db.artists.contains(0));
}

// The only song names its artist, so nothing refers to artist 0: it is gone afterwards, and the
// line about the fallback is absent.
TEST(Covers, UnusedFallbackArtistIsDropped) {
    Fixture f;
    f.song("a.mp3", {{"TPE1", "A"}});
    std::string out;
    Library lib = f.build(out);
    EXPECT_FALSE(lib.db.artists.contains(0));
    EXPECT_EQ(lib.db.artists.size(), 1u);
    EXPECT_EQ(out, "searching for covers...\n\rartist 1/1\n");
}

} // namespace
} // namespace orvane::filldb
