// Per-artist text and image files of the custom-files directory.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "custom_files.hpp"
#include "fixture_tagger.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

// Checks how files named after artists end up as tags of those artists. Each test fills a
// temporary directory, builds a database of bare artists with with_artists, runs read_artist_texts
// or tag_artist_images over both, and reads the result back by name through tags_of. Most also
// compare the whole progress text, so an additional or missing line fails them too.
data::Database with_artists(const std::vector<std::string>& names) {
    data::Database db = data::Database::new_empty_in_dir(".", "/lib");
    for (const std::string& n : names)
        db.add_artist_new(data::Artist{0, n, {}, {}, {}, {}});
    return db;
}

// Looks the artist up by exact name and returns a copy of the tags. An unknown name throws, so
// that a misspelt one can't pass for an artist without tags.
std::vector<std::string> tags_of(const data::Database& db, const std::string& name) {
    for (const auto& [id, a] : db.artists)
        if (a.name == name)
            return a.general.tags;
    throw std::runtime_error("no artist " + name);
}

TEST(CustomFiles, ArtistTextFilesBecomeTags) {
    TempDir t;
    // The blank line in the middle is kept as an empty tag, while the newline at the end adds
    // none: three tags in all.
    write_file(t / "Band.txt", "genre:shoegaze\n\nfrom:Leeds\n");
    write_file(t / "Other.txt", "bad \xff utf8\n");
    // Joined to the directory as it stands, the name AC/DC would lead to this file in a
    // subdirectory. Its tags must stay empty all the same.
    fs::create_directories(t / "AC");
    write_file(t / "AC" / "DC.txt", "never read\n");
    data::Database db = with_artists({"Band", "Other", "AC/DC", "Nobody"});
    std::ostringstream err;
    read_artist_texts(db, t.path(), err);
    EXPECT_EQ(tags_of(db, "Band"), (std::vector<std::string>{"genre:shoegaze", "", "from:Leeds"}));
    EXPECT_TRUE(tags_of(db, "Other").empty());
    EXPECT_TRUE(tags_of(db, "AC/DC").empty());
    EXPECT_TRUE(tags_of(db, "Nobody").empty());

    // One progress piece for the one file read, numbered by the artist's place in the map.
    std::size_t place = 0, i = 0;
    // Walks the map to find the place of Band, counted from 1, as the test doesn't assume an
    // order. Were Band the third of the four, the expected piece would be " 3/4 (1)".
    for (const auto& [id, a] : db.artists) {
        ++i;
        if (a.name == "Band")
            place = i;
    }
    EXPECT_EQ(err.str(), "[info] Searching for <artist>.txt files in custom-files dir...\n " +
                             std::to_string(place) + "/4 (1)\r\n");
}

// A wrong read of the FIFO shows up as a test that hangs, since opening one for reading waits for
// a writer.
TEST(CustomFiles, SpecialFilesAreNotRead) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "Pipe.txt").c_str(), 0600), 0); // would block a reader
    fs::create_directories(t / "Dir.txt");
    data::Database db = with_artists({"Pipe", "Dir"});
    std::ostringstream err;
    read_artist_texts(db, t.path(), err);
    EXPECT_TRUE(tags_of(db, "Pipe").empty());
    EXPECT_TRUE(tags_of(db, "Dir").empty());
}

TEST(CustomFiles, ArtistImagesGiveTheirExtension) {
    TempDir t;
    test::write_image(t / "Band.png", 10, test::ImageKind::png);
    test::write_image(t / "Band.jpg", 10, test::ImageKind::jpeg);
    test::write_image(t / "Solo.JPEG", 10, test::ImageKind::jpeg);
    fs::create_directories(t / "Dirish.png"); // directories count too
    write_file(t / "Text.txt", "x");
    data::Database db = with_artists({"Band", "Solo", "Dirish", "Text", "band"});
    std::ostringstream err;
    tag_artist_images(db, t.path(), err);

    // Listed in byte order, so Band.png comes later on every file system and wins.
    EXPECT_EQ(tags_of(db, "Band"), std::vector<std::string>{"ImageExt=png"});
    // The extension is stored as the file spells it, not in lower case.
    EXPECT_EQ(tags_of(db, "Solo"), std::vector<std::string>{"ImageExt=JPEG"});
    EXPECT_EQ(tags_of(db, "Dirish"), std::vector<std::string>{"ImageExt=png"});
    EXPECT_TRUE(tags_of(db, "Text").empty());
    // Names are compared with their case: the files of Band give nothing to band.
    EXPECT_TRUE(tags_of(db, "band").empty());
    EXPECT_EQ(err.str(),
              "[info] Searching for <artist>.{png,jpg,...} files in custom-files dir...\n"
              "[warn] Not using file Band.jpg, because Band.png was found.\n");
}

// The heading is written before the directory is opened, so it precedes the error line. The call
// returns normally and leaves the artists as they were.
TEST(CustomFiles, UnreadableImageDirectoryIsReported) {
    TempDir t;
    data::Database db = with_artists({"Band"});
    std::ostringstream err;
    tag_artist_images(db, t / "nope", err);
    EXPECT_EQ(err.str(),
              "[info] Searching for <artist>.{png,jpg,...} files in custom-files dir...\n"
              "Can't read custom-files dir \"" +
                  (t / "nope").string() + "\": No such file or directory (errno 2)\n");
    EXPECT_TRUE(tags_of(db, "Band").empty());
}

} // namespace
} // namespace orvane::filldb
