// The ID3v2 reader and the frame-walking duration over real files made here.
#include <gtest/gtest.h>

#include "fixture_tagger.hpp"
#include "platform/id3_tags.hpp"
#include "platform/mp3_duration.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

using platform::id3::read_tag;
using platform::mp3::duration_of_file;
using test::Id3Version;
namespace fs = std::filesystem;

// One three-second MP3 is encoded for the whole suite and the tagging tests work on copies of it,
// so a tag written by one test never reaches another. The directory hangs on a static pointer
// because the suite hooks are static; it exists only between SetUpTestSuite and TearDownTestSuite.
class PlatformTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new orvane::test::TempDir();
        orvane::test::make_sine_mp3(*dir_ / "three.mp3", 3.0, 440);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Overwriting lets the loops below reuse one name: without it the second pass would throw on
    // the existing file. It also puts the untagged audio back, so no frame from the pass before is
    // left.
    static fs::path copy_of_three(const std::string& name) {
        fs::path p = *dir_ / name;
        fs::copy_file(*dir_ / "three.mp3", p, fs::copy_options::overwrite_existing);
        return p;
    }
    static orvane::test::TempDir* dir_;
};
orvane::test::TempDir* PlatformTest::dir_ = nullptr;

TEST_F(PlatformTest, FramesYearAndGenreReadAlikeFromBothVersions) {
    for (Id3Version version : {Id3Version::v23, Id3Version::v24}) {
        SCOPED_TRACE(version == Id3Version::v23 ? "v2.3" : "v2.4");
        fs::path p = copy_of_three("tagged.mp3");
        test::write_id3v2(p,
                          {{"TPE1", "Solo Artist"},
                           {"TIT2", "Title \xc3\xa4"},
                           {"TPE1", "Second"},
                           {"TDRC", "1999"},
                           {"TCON", "(17)"},
                           {"TLEN", "215000"}},
                          version);
        auto tag = read_tag(p);
        ASSERT_TRUE(tag.ok()) << tag.error().message;
        // The null check comes first because the next line dereferences the result. Of the two
        // TPE1 frames, the lookup must return the earlier.
        ASSERT_NE(tag->first("TPE1"), nullptr);
        EXPECT_EQ(tag->first("TPE1")->text, "Solo Artist");
        EXPECT_EQ(tag->first("TIT2")->text, "Title \xc3\xa4");
        ASSERT_NE(tag->first("TLEN"), nullptr);
        EXPECT_EQ(tag->first("TLEN")->text, "215000");
        EXPECT_EQ(tag->year, 1999);
        EXPECT_EQ(tag->genre, "Rock");
        // Both TPE1 frames are there, in tag order.
        std::vector<std::string> tpe1;
        // A frame without text is listed as "?", which fails the comparison instead of reading an
        // empty optional.
        for (const auto& f : tag->frames)
            if (f.id == "TPE1")
                tpe1.push_back(f.text.value_or("?"));
        EXPECT_EQ(tpe1, (std::vector<std::string>{"Solo Artist", "Second"}));
    }
}

TEST_F(PlatformTest, GenreTextsAreInterpreted) {
    // "(17)" and "17" name the same genre by number, a word that is no number passes through
    // unchanged, and "(0)" shows that zero is a genre and not a missing value.
    struct Case {
        std::string tcon;
        std::string genre;
    } cases[] = {{"(17)", "Rock"}, {"17", "Rock"}, {"Shoegaze", "Shoegaze"}, {"(0)", "Blues"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tcon);
        fs::path p = copy_of_three("genre.mp3");
        test::write_id3v2(p, {{"TCON", c.tcon}}, Id3Version::v24);
        auto tag = read_tag(p);
        ASSERT_TRUE(tag.ok());
        EXPECT_EQ(tag->genre, c.genre);
        // Only TCON was written, so the year must stay empty rather than become 0.
        EXPECT_FALSE(tag->year);
    }
}

TEST_F(PlatformTest, FullDateGivesItsYear) {
    fs::path p = copy_of_three("date.mp3");
    test::write_id3v2(p, {{"TDRC", "2004-05-06"}}, Id3Version::v24);
    auto tag = read_tag(p);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(tag->year, 2004);
}

TEST(ParseYear, Texts) {
    using platform::id3::parse_year;
    EXPECT_EQ(parse_year("1999"), 1999);
    EXPECT_EQ(parse_year("2004-05-06T10:00"), 2004);
    EXPECT_EQ(parse_year("-44"), -44);
    EXPECT_FALSE(parse_year(""));
    EXPECT_FALSE(parse_year("abc"));
    // Eleven digits don't fit a 32-bit integer; the result must be no year, not a wrapped one.
    EXPECT_FALSE(parse_year("99999999999"));
}

TEST_F(PlatformTest, FileWithoutTagOrMissingIsAnError) {
    fs::path untagged = copy_of_three("untagged.mp3");
    ASSERT_FALSE(test::has_id3v2(untagged)); // lame writes no ID3v2 tag of its own
    auto tag = read_tag(untagged);
    ASSERT_FALSE(tag.ok());
    EXPECT_FALSE(tag.error().message.empty());

    auto missing = read_tag(*dir_ / "missing.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos)
        << missing.error().message;
}

TEST_F(PlatformTest, DurationOfLameFileLeavesOutEncoderDelay) {
    auto d = duration_of_file(*dir_ / "three.mp3");
    ASSERT_TRUE(d.ok()) << d.error().message;
    // LAME puts delay samples in front and fills up the last frame, so adding up whole frames
    // gives more than the audio that went in. Exactly 3 s and 0 ns needs both taken off.
    EXPECT_EQ(d->seconds, 3u);
    EXPECT_EQ(d->nanos, 0u);
}

TEST_F(PlatformTest, DurationIgnoresTheTagInFront) {
    fs::path p = copy_of_three("with_tag.mp3");
    // A large frame so the audio starts well after the first read buffer.
    test::write_id3v2(p, {{"TIT2", std::string(100000, 'x')}}, Id3Version::v24);
    auto d = duration_of_file(p);
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d->seconds * 1000 + d->nanos / 1'000'000, 3000u);
}

TEST_F(PlatformTest, DurationOfOtherFilesIsAnError) {
    // The letter 'a' is 0x61, so the file holds no byte 0xFF, with which an MPEG frame header
    // starts, and no frame can be found.
    orvane::test::write_file(*dir_ / "text.mp3", std::string(20000, 'a'));
    auto junk = duration_of_file(*dir_ / "text.mp3");
    EXPECT_FALSE(junk.ok());
    orvane::test::write_file(*dir_ / "empty.mp3", "");
    EXPECT_FALSE(duration_of_file(*dir_ / "empty.mp3").ok());
    auto missing = duration_of_file(*dir_ / "nothing-here.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
}

} // namespace
} // namespace orvane::filldb
