// The ID3v2 reader and the frame-walking duration over real files made here, also tags of
// shapes that damaged or hostile files have.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture_tagger.hpp"
#include "platform/id3_tags.hpp"
#include "platform/mp3_duration.hpp"
#include "raw_id3.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

using platform::id3::read_tag;
using platform::mp3::duration_of_file;
using test::Id3Version;
namespace fs = std::filesystem;

// Encodes one three-second MP3 for the whole suite, which the tests copy or read but do not
// change. Tests that need a tag write it to their own copy, and crafted tags go to separate files
// in the same directory. The directory is held by a static pointer because it has to outlive the
// single test objects.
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
    // Overwriting is needed because loops ask for the same name on each pass; without it the
    // second copy_file would throw. Each pass also starts again from audio that carries no tag of
    // an earlier one.
    static fs::path copy_of_three(const std::string& name) {
        fs::path p = *dir_ / name;
        fs::copy_file(*dir_ / "three.mp3", p, fs::copy_options::overwrite_existing);
        return p;
    }
    static orvane::test::TempDir* dir_;
};
orvane::test::TempDir* PlatformTest::dir_ = nullptr;

// The same frames are written as v2.3 and v2.4 and must give equal results. Genre number 17 in the
// standard list is Rock, and the two bytes c3 a4 are UTF-8 for one letter, which v2.3 has no UTF-8
// encoding to store.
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
        // A null result has to end the test here, because the next line dereferences it.
        ASSERT_NE(tag->first("TPE1"), nullptr);
        EXPECT_EQ(tag->first("TPE1")->text, "Solo Artist");
        EXPECT_EQ(tag->first("TIT2")->text, "Title \xc3\xa4");
        ASSERT_NE(tag->first("TLEN"), nullptr);
        EXPECT_EQ(tag->first("TLEN")->text, "215000");
        EXPECT_EQ(tag->year, 1999);
        EXPECT_EQ(tag->genre, "Rock");
        // Both TPE1 frames are there, in tag order.
        std::vector<std::string> tpe1;
        for (const auto& f : tag->frames)
            if (f.id == "TPE1")
                tpe1.push_back(f.text.value_or("?"));
        EXPECT_EQ(tpe1, (std::vector<std::string>{"Solo Artist", "Second"}));
    }
}

// A number means the same with or without parentheses, and other text passes through unchanged.
// Number 0 is a real genre, Blues, so it must not be taken as "no genre".
TEST_F(PlatformTest, GenreTextsAreInterpreted) {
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
        // These tags hold no date frame, so the year has to stay unset instead of becoming 0.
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

// Only the leading number counts: "2004-05-06T10:00" stops at the first dash and gives 2004. A
// dash at the very start is a sign, so "-44" is -44. Empty text, letters and a number too large
// for 32 bits give no value, not 0 or a wrapped number.
TEST(ParseYear, Texts) {
    using platform::id3::parse_year;
    EXPECT_EQ(parse_year("1999"), 1999);
    EXPECT_EQ(parse_year("2004-05-06T10:00"), 2004);
    EXPECT_EQ(parse_year("-44"), -44);
    EXPECT_FALSE(parse_year(""));
    EXPECT_FALSE(parse_year("abc"));
    EXPECT_FALSE(parse_year("99999999999"));
}

TEST_F(PlatformTest, FileWithoutTagOrMissingIsAnError) {
    fs::path untagged = copy_of_three("untagged.mp3");
    // Guards the premise: if the encoder had put a tag in, the failure expected below would prove
    // nothing.
    ASSERT_FALSE(test::has_id3v2(untagged)); // lame writes no ID3v2 tag of its own
    auto tag = read_tag(untagged);
    ASSERT_FALSE(tag.ok());
    EXPECT_FALSE(tag.error().message.empty());

    // A file that can't be opened keeps the system's own error text, which sets it apart from a
    // file without a tag.
    auto missing = read_tag(*dir_ / "missing.mp3");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos)
        << missing.error().message;
}

std::string text_of(const platform::id3::Tag& tag, std::string_view id) {
    const platform::id3::Frame* f = tag.first(id);
    return f == nullptr ? "<none>" : f->text.value_or("<no text>");
}

// Each case builds a tag byte by byte and states what is still readable. A frame that is too large
// costs only its own text: it stays in place as the first TIT2 with empty text, so "Later" does
// not move up, and the frames behind it are still found.
TEST_F(PlatformTest, OddTagsAreReadWithinBounds) {
    using namespace test;
    using platform::id3::kMaxTextFrame;
    const std::string audio = orvane::test::read_file(*dir_ / "three.mp3");
    auto v4 = [](std::string_view id, std::string_view text) {
        return raw_frame(4, id, text_body(4, text));
    };
    auto packed = [](std::string_view body) { // v2.4: compressed, with its data length
        return synchsafe(static_cast<std::uint32_t>(body.size())) + zlib_packed(body);
    };
    // The explicit length 2 keeps the leading zero byte, which would otherwise end the string. In
    // v2.4 the value 0x09 joins 0x08 for compression and 0x01 for the data length that packed()
    // puts in front.
    const std::string packed_flags("\0\x09", 2);
    std::string too_much_text;
    // Twenty frames of 60 KiB make 1200 KiB of text, each frame being acceptable by itself. The
    // case using them expects one skipped TXXX and no TIT2, so reading ends at the limit for the
    // whole tag and doesn't go on frame by frame.
    for (int i = 0; i < 20; ++i)
        too_much_text += v4("TXXX", std::string(60 * 1024, 't'));

    // In the plain-size case the body is 1 encoding byte plus 299 letters, 300 or 0x012c. Read as
    // synchsafe, those bytes would mean 128 + 44 = 172 and cut the title short, so the reader must
    // tell the two size forms apart.
    struct Case {
        std::string name;
        // The complete file contents; all but the first case have no audio, which the tag reader
        // doesn't need. The truncated case keeps 10 bytes of tag header, two 10-byte frame
        // headers, 4 bytes for "Cut", 6 for "Short" and 5 of the filler, 45 in all, so both texts
        // survive.
        std::string file;
        std::string title;  // text of the first TIT2 frame
        std::string artist; // of the first TPE1 frame
        // Frame ids in the order they were reported. An empty list is checked too: the 2 MiB
        // picture is passed over without being listed as skipped.
        std::vector<std::string> skipped;
    } cases[] = {
        {"chapters nested 100000 deep",
         raw_tag(4, v4("TIT2", "Chaptered") + nested_chapters(100000) + v4("TPE1", "Nest")) + audio,
         "Chaptered",
         "Nest",
         {}},
        {"title over the limit keeps its place",
         raw_tag(4, v4("TIT2", std::string(kMaxTextFrame, 'x')) + v4("TIT2", "Later") +
                        v4("TPE1", "A")),
         "",
         "A",
         {"TIT2"}},
        {"compressed title unpacking to 8 MiB",
         raw_tag(4, raw_frame(4, "TIT2", packed("\x03" + std::string(8 << 20, 'a')), packed_flags) +
                        v4("TPE1", "B")),
         "",
         "B",
         {"TIT2"}},
        {"compressed title that fits",
         raw_tag(4, raw_frame(4, "TIT2", packed("\x03Packed"), packed_flags)),
         "Packed",
         "<none>",
         {}},
        {"compressed v2.3 title",
         raw_tag(3, raw_frame(3, "TIT2", big_endian(9, 4) + zlib_packed(text_body(3, "Packed23")),
                              std::string("\0\x80", 2))),
         "Packed23",
         "<none>",
         {}},
        {"unsynchronised v2.3 body",
         raw_tag(3,
                 unsynchronise(raw_frame(3, "TIT2", text_body(3, "\xff\xfe ok")) +
                               raw_frame(3, "TPE1", text_body(3, "\xffx"))),
                 0x80),
         "\xc3\xbf\xc3\xbe ok",
         "\xc3\xbfx",
         {}},
        {"v2.4 sizes stored as plain integers",
         raw_tag(4, plain_size_frame("TIT2", text_body(4, std::string(299, 'p'))) +
                        plain_size_frame("TPE1", text_body(4, "Plain"))),
         std::string(299, 'p'),
         "Plain",
         {}},
        {"v2.2 frames",
         raw_tag(2, raw_frame(2, "TT2", text_body(2, "Old")) +
                        raw_frame(2, "TP1", text_body(2, "Older"))),
         "Old",
         "Older",
         {}},
        {"picture before the text",
         raw_tag(4, raw_frame(4, "APIC", std::string(2 << 20, 'p')) + v4("TIT2", "After")),
         "After",
         "<none>",
         {}},
        {"more text than a tag may hold",
         raw_tag(4, too_much_text + v4("TIT2", "Late")),
         "<none>",
         "<none>",
         {"TXXX"}},
        {"extended header",
         raw_tag(4, synchsafe(6) + std::string("\x01\x00", 2) + v4("TIT2", "Extended"), 0x40),
         "Extended",
         "<none>",
         {}},
        {"file shorter than its tag",
         raw_tag(4, v4("TIT2", "Cut") + v4("TPE1", "Short") + std::string(1000, 'z'))
             .substr(0, 10 + 2 * 10 + 4 + 6 + 5),
         "Cut",
         "Short",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = *dir_ / "odd.mp3";
        orvane::test::write_file(p, c.file);
        auto tag = read_tag(p);
        ASSERT_TRUE(tag.ok()) << tag.error().message;
        EXPECT_EQ(text_of(*tag, "TIT2"), c.title);
        EXPECT_EQ(text_of(*tag, "TPE1"), c.artist);
        std::vector<std::string> skipped;
        for (const auto& f : tag->skipped) {
            skipped.push_back(f.id);
            EXPECT_FALSE(f.reason.empty());
        }
        EXPECT_EQ(skipped, c.skipped);
    }
}

// A genre frame of 100000 letters is left out for its size. The genre must then be unset, not an
// empty string, and the date frame behind it still gives its year.
TEST_F(PlatformTest, SkippedGenreGivesNoGenre) {
    using namespace test;
    fs::path p = *dir_ / "genre-odd.mp3";
    orvane::test::write_file(
        p, raw_tag(4, raw_frame(4, "TCON", text_body(4, std::string(100000, 'g'))) +
                          raw_frame(4, "TDRC", text_body(4, "1999"))));
    auto tag = read_tag(p);
    ASSERT_TRUE(tag.ok()) << tag.error().message;
    EXPECT_FALSE(tag->genre);
    EXPECT_EQ(tag->year, 1999);
}

// Opening a pipe that has no writer can block and /dev/zero never ends, so a reader that didn't
// check the file type first could hang here. The device is reached through a symbolic link, so the
// check has to look at the link's target.
TEST_F(PlatformTest, OnlyRegularFilesWithATagAtTheStartAreRead) {
    fs::path zeros = *dir_ / "zeros.mp3";
    orvane::test::write_file(zeros, "");
    fs::resize_file(zeros, 1ull << 30); // sparse: read as zeros, no disk used
    fs::path pipe = *dir_ / "pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::path device = *dir_ / "device.mp3";
    fs::create_symlink("/dev/zero", device);
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {{zeros, "no ID3v2 tag found"},
                 {pipe, "not a regular file"},
                 {device, "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto tag = read_tag(c.path);
        ASSERT_FALSE(tag.ok());
        EXPECT_EQ(tag.error().message, c.error);
        // Measuring the duration must fail on the same three paths, but its message is left open.
        auto duration = duration_of_file(c.path);
        EXPECT_FALSE(duration.ok());
    }
}

// An MP3 is made of whole frames and the encoder adds silence around the sound, so summing frame
// lengths gives more than was recorded. Exactly 3 seconds and 0 nanoseconds come out only when
// that surplus is subtracted.
TEST_F(PlatformTest, DurationOfLameFileLeavesOutEncoderDelay) {
    auto d = duration_of_file(*dir_ / "three.mp3");
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d->seconds, 3u);
    EXPECT_EQ(d->nanos, 0u);
}

TEST_F(PlatformTest, DurationIgnoresTheTagInFront) {
    fs::path p = copy_of_three("with_tag.mp3");
    // A large frame so the audio starts well after the first read buffer.
    test::write_id3v2(p, {{"TIT2", std::string(100000, 'x')}}, Id3Version::v24);
    auto d = duration_of_file(p);
    ASSERT_TRUE(d.ok()) << d.error().message;
    // Joins both parts into whole milliseconds, dropping what is below one: 3 s and 0 ns give
    // 3000.
    EXPECT_EQ(d->seconds * 1000 + d->nanos / 1'000'000, 3000u);
}

// The letter 'a' is 0x61, so the text file has no 0xff byte with which an MP3 frame could begin.
// No frames at all is an error, not a duration of zero, and the same holds for an empty file.
TEST_F(PlatformTest, DurationOfOtherFilesIsAnError) {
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
