// orvane-filldb as a child process: command line, the whole run over a library of real MP3s
// made here, and the written dbfile as the server loads it.
#include <gtest/gtest.h>

#include <regex>

#include "db/database.hpp"
#include "fixture_tagger.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::ProcessOptions;
using orvane::test::ProcessResult;
using orvane::test::TempDir;
using orvane::test::write_file;
using test::Id3Version;
using test::ImageKind;

// Compared with the program's error output character by character, so a change of wording or line
// breaks there has to be made here as well.
const std::string kUsage = "usage: orvane-filldb <library root> [--help] [--skip-duration] "
                           "[--custom-files <path>] [... (see --help)]\n";
// Expected at the end of the error output, after the lines for unknown arguments that came before
// --help.
const std::string kHelp =
    "--skip-duration: Don't try to figure out the songs duration from file contents. This means "
    "mp3 files with the Duration field unset will have a duration of 0.\n"
    "--custom-files <path>: server will use <path> as its custom-files directory.\n"
    "--cf-artist-txt: For each artist, check for an <artist>.txt file. If it exists, add each "
    "line as a tag to that artist.\n"
    "--cf-artist-img: For each artist, check for an <artist>.{jpg,png,...} file. If it exists, "
    "add ImageExt=<extension> tag to the artist, so the image can be loaded by clients later.\n";

// The directory given as cwd decides two things: relative arguments such as "lib" are resolved
// against it, and dbfile is written into it. The default input is one line break, the Enter that
// the program waits for; without input data the program finds its input at the end.
ProcessResult filldb(const std::vector<std::string>& args, const fs::path& cwd,
                     std::optional<std::string> stdin_data = "\n") {
    std::vector<std::string> argv{orvane::test::program("orvane-filldb").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.cwd = cwd;
    o.stdin_data = std::move(stdin_data);
    return orvane::test::run_process(argv, o);
}

// The audio has to exist before the tag can be written to it, hence the order. With no frames the
// file is left as the encoder made it, without an ID3v2 tag.
void mp3(const fs::path& path, double seconds, const std::vector<test::TextFrame>& frames,
         Id3Version version = Id3Version::v24) {
    fs::create_directories(path.parent_path());
    orvane::test::make_sine_mp3(path, seconds, 440);
    if (!frames.empty())
        test::write_id3v2(path, frames, version);
}

// Each needle occurs in `text`, in this order.
::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& needles) {
    // Search position behind the previous match, so matches can't overlap: "ab" then "bc" is not
    // found in "abc", because the second search starts at index 2. Text between matches is
    // ignored.
    std::size_t at = 0;
    for (const std::string& n : needles) {
        std::size_t found = text.find(n, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "missing (in order) " << ::testing::PrintToString(n) << " in\n"
                   << text;
        at = found + n.size();
    }
    return ::testing::AssertionSuccess();
}

// Walks all artists and returns the first with that name, or null. The pointer leads into the
// database, so it is good only while the database exists and is unchanged.
const data::Artist* artist_named(const data::Database& db, const std::string& name) {
    for (const auto& [id, a] : db.artists)
        if (a.name == name)
            return &a;
    return nullptr;
}

// Locations are stored relative to the library root, so callers pass "Band/LP/01.mp3" and not an
// absolute path.
const data::Song* song_at(const data::Database& db, const fs::path& location) {
    for (const auto& [id, s] : db.songs)
        if (s.location == location)
            return &s;
    return nullptr;
}

// Each of these ends before any scanning, and only the call without arguments has status 1.
// Reading stops at --help, so a --bogus behind it isn't reported while one in front is. Unknown
// arguments don't stop the reading: "-x" and "--Skip-duration" are both listed, then the run is
// refused.
TEST(FilldbProgram, CommandLineErrors) {
    TempDir t;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 1, kUsage},
        {{"lib", "--help", "--bogus"}, 0, kHelp},
        {{"lib", "--bogus", "--help"}, 0, "Unknown argument: --bogus\n" + kHelp},
        {{"lib", "--custom-files"}, 0, "--custom-files <path> :: missing <path>!\n"},
        {{"lib", "-x", "--Skip-duration", "--skip-duration"},
         0,
         "Unknown argument: -x\nUnknown argument: --Skip-duration\n"},
        // Whole arguments: no "name=value" forms, no "--" that ends the options.
        {{"lib", "--custom-files=x", "--skip-duration=yes"},
         0,
         "Unknown argument: --custom-files=x\nUnknown argument: --skip-duration=yes\n"},
        {{"lib", "--", "--help"}, 0, "Unknown argument: --\n" + kHelp},
        {{"lib", "-", "", "foo", "-h", "--help-all", "-abc"},
         0,
         "Unknown argument: -\nUnknown argument: \nUnknown argument: foo\nUnknown argument: "
         "-h\nUnknown argument: --help-all\nUnknown argument: -abc\n"},
        {{"lib", "--bogus", "--custom-files", "a", "--custom-files"},
         0,
         "Unknown argument: --bogus\n--custom-files <path> :: missing <path>!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult r = filldb(c.args, t.path());
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // The line break on standard input would have started a run, so a missing dbfile shows
        // that the program stopped before that point.
        EXPECT_FALSE(fs::exists(t / "dbfile"));
    }
}

// The directory really is named "--help" and gets scanned instead of help being printed. It also
// shows that input already at its end starts the run just as Enter does.
TEST(FilldbProgram, FirstArgumentIsAlwaysTheRoot) {
    TempDir t;
    mp3(t / "--help" / "song.mp3", 0.5, {{"TPE1", "Helper"}});
    ProcessResult r = filldb({"--help"}, t.path(), std::nullopt); // stdin at its end
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(in_order(r.err, {"Library: --help. press enter to start. result will be saved in "
                                 "'dbfile'.\nfinding files...\nfound 1 files, reading "
                                 "metadata...\n\r1/1\nloaded metadata of 1 files.\n"}));
    auto db = data::Database::load_database_from_dir(t.path(), t / "--help");
    ASSERT_TRUE(db.ok()) << db.error().message;
    // The checks below dereference begin(), which needs at least one song.
    ASSERT_EQ(db->songs.size(), 1u);
    EXPECT_EQ(db->songs.begin()->second.location, fs::path("song.mp3"));
    EXPECT_EQ(db->songs.begin()->second.duration_millis, 500u);
}

// "--skip-duration" is consumed here as the path, so durations are still measured. If it also
// acted as the switch, the song without TLEN would get 0 and a "not found in tags" line instead of
// 1000.
TEST(FilldbProgram, CustomFilesTakesTheNextArgumentAsItIs) {
    TempDir t;
    mp3(t / "lib" / "a.mp3", 1.0, {{"TPE1", "A"}});
    ProcessResult r = filldb({"lib", "--custom-files", "--skip-duration"}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("not found in tags"), std::string::npos) << r.err;
    auto db = data::Database::load_database_from_dir(t.path(), t / "lib");
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db->songs.at(0).duration_millis, 1000u);
}

// All three files are counted, but only one is loaded: plain.mp3 has no tag and gives an error,
// while upper.MP3 is passed over silently because its extension is in capitals.
TEST(FilldbProgram, ProgressAndSkippedFiles) {
    TempDir t;
    fs::path lib = t / "lib";
    mp3(lib / "tagged.mp3", 0.5, {{"TPE1", "A"}, {"TLEN", "777"}});
    mp3(lib / "upper.MP3", 0.5, {{"TPE1", "A"}});
    mp3(lib / "plain.mp3", 0.5, {});
    ProcessResult r = filldb({"lib", "--skip-duration", "--cf-artist-img"}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The progress counts every file; the untagged .mp3 is reported where it is met.
    std::string tagline = "\n[\"lib/plain.mp3\"] error reading id3 tag: ";
    // Checks that the counter rises in order; the regular expression below accepts 1, 2 and 3 in
    // any order and so can't show this.
    EXPECT_TRUE(in_order(r.err, {"found 3 files, reading metadata...\n\r1/3", "\r2/3", "\r3/3",
                                 "\nloaded metadata of 1 files.\n"}));
    EXPECT_NE(r.err.find(tagline), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("upper"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[info]"), std::string::npos) << r.err; // no custom-files dir given
    // Directory order is not fixed, so the error line for plain.mp3 may follow any of the three
    // counter values. The pattern allows it after each and nothing else between them.
    std::regex shape("found 3 files, reading metadata\\.\\.\\.\n"
                     "(\r[123]/3(\n\\[\"lib/plain\\.mp3\"\\] error reading id3 tag: [^\n]+\n)?){3}"
                     "\nloaded metadata of 1 files\\.\n");
    EXPECT_TRUE(std::regex_search(r.err, shape)) << r.err;
}

// Input that fails to read must stop the run, unlike input that has merely ended. The shell can
// open the directory "/" for reading, but the first read from it fails with "Is a directory".
TEST(FilldbProgram, UnreadableStandardInputEndsTheRun) {
    TempDir t;
    fs::create_directories(t / "lib");
    // With exec the shell is replaced by the program, so the status seen is the program's own. The
    // quotes keep a path with spaces in one piece.
    std::string cmd = "exec '" + orvane::test::program("orvane-filldb").string() + "' lib < /";
    ProcessOptions o;
    o.cwd = t.path();
    ProcessResult r = orvane::test::run_process({"/bin/sh", "-c", cmd}, o);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(in_order(r.err, {"press enter to start", "Is a directory"}));
    EXPECT_EQ(r.err.find("finding files"), std::string::npos);
    EXPECT_FALSE(fs::exists(t / "dbfile"));
}

// The library path must be absolute because the working directory is /proc. The failure comes only
// at the end, after the scan, and must give a nonzero status and no "done!".
TEST(FilldbProgram, SaveFailureIsReported) {
    TempDir t;
    fs::create_directories(t / "lib");
    // Nothing can be created in /proc, not even by root.
    ProcessResult r = filldb({(t / "lib").string()}, "/proc");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(in_order(r.err, {"saving dbfile...\n", "Couldn't save dbfile: "}));
    EXPECT_EQ(r.err.find("done!"), std::string::npos);
}

// The library is built once and then only read. Each test runs the program in a temporary
// directory of its own, so no dbfile lands in the library or is seen by the other test.
class FilldbLibrary : public ::testing::Test {
protected:
    // A library of both tag versions, files with and without TLEN, covers, a linked
    // directory, files that are left out, and per-artist custom files.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        fs::path lib = *dir_ / "lib";
        // Has both TPE2 and TPE1, of which TPE2 decides the artist: no artist "Singer" may appear.
        // It has no TLEN, so its one second has to be measured from the audio.
        mp3(lib / "Band" / "LP" / "01.mp3", 1.0,
            {{"TPE2", "Band"},
             {"TPE1", "Singer"},
             {"TALB", "LP"},
             {"TIT2", "First"},
             {"TDRC", "1999"},
             {"TCON", "(17)"}},
            Id3Version::v23);
        // TLEN says 215000 ms although the audio lasts half a second, which shows that the tag is
        // preferred to measuring.
        mp3(lib / "Band" / "LP" / "02.mp3", 0.5,
            {{"TPE1", "Band"},
             {"TALB", "LP"},
             {"TIT2", "Second"},
             {"TLEN", "215000"},
             {"TDRC", "2001"},
             {"TCON", "Shoegaze"}});
        // Two images in one directory, where the larger file becomes the cover: back.png with 8000
        // bytes over front.jpg with 5000. The choice also produces the notice about more than one
        // cover.
        test::write_image(lib / "Band" / "LP" / "front.jpg", 5000, ImageKind::jpeg);
        test::write_image(lib / "Band" / "LP" / "back.png", 8000, ImageKind::png);
        // The title holds only blanks, so the file name without its extension takes its place.
        // "+1500" is a valid length despite the sign, and without TALB the song counts as a
        // single.
        mp3(lib / "Band" / "single.mp3", 0.5,
            {{"TPE1", "Band"}, {"TIT2", "  "}, {"TLEN", "+1500"}});
        // Image extensions are matched in any case, so this one is used, unlike LOUD.MP3 below.
        test::write_image(lib / "Band" / "cover.JPG", 100, ImageKind::jpeg);
        mp3(lib / "loose" / "untagged.mp3", 0.5, {});
        mp3(lib / "loose" / "LOUD.MP3", 0.5, {{"TPE1", "Loud"}});
        write_file(lib / "loose" / "notes.txt", "not music");
        // Has an album but no artist, so it goes to the fallback artist as a single and its album
        // is not created.
        mp3(lib / "nobody.mp3", 0.5, {{"TALB", "Orphan"}, {"TIT2", "Nobody's"}}, Id3Version::v23);
        mp3(*dir_ / "outside" / "linked.mp3", 0.5, {{"TPE1", "Linked"}});
        // The scan follows the link, and the song's location uses the link's name,
        // link/linked.mp3, not the directory it leads to.
        fs::create_directory_symlink(*dir_ / "outside", lib / "link");
        fs::create_directories(*dir_ / "custom");
        // Gives three tags: the carriage return is stripped, the blank line is kept as an empty
        // tag, and the final line break does not add a fourth.
        write_file(*dir_ / "custom" / "Band.txt", "formed:1990\r\n\nhome:Leeds\n");
        test::write_image(*dir_ / "custom" / "Band.png", 10, ImageKind::png);
        test::write_image(*dir_ / "custom" / "Linked.jpg", 10, ImageKind::jpeg);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path lib() { return *dir_ / "lib"; }
    static std::vector<std::string> full_args() {
        return {lib().string(), "--custom-files", (*dir_ / "custom").string(), "--cf-artist-txt",
                "--cf-artist-img"};
    }
    static TempDir* dir_;
};
TempDir* FilldbLibrary::dir_ = nullptr;

// Runs with every custom-files option on and checks the messages first, then the database as
// loaded back from disk. Of 11 files found, images and notes included, 5 are .mp3 files with a tag
// and become songs.
TEST_F(FilldbLibrary, WholeRunWritesALoadableDbfile) {
    TempDir cwd;
    ProcessResult r = filldb(full_args(), cwd.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string root = lib().string();
    // The expected pieces leave gaps where the output may differ between runs, such as the
    // progress in directory order. The cover search counts 2 artists, but the later text file
    // search counts 3, because the fallback artist is added in between.
    EXPECT_TRUE(in_order(
        r.err,
        {"Library: " + root +
             ". press enter to start. result will be saved in 'dbfile'.\n"
             "finding files...\n"
             "found 11 files, reading metadata...\n\r1/11",
         "\r11/11", "\nloaded metadata of 5 files.\n",
         "searching for artists and adding songs... (this will be much faster with "
         "--skip-duration because it avoids loading and decoding all the mp3 files)\n 0%\r",
         "searching for covers...\n\rartist 1/2\rartist 2/2\n"
         "> Found more than one cover in the following directories: \n>> " +
             root +
             "/Band/LP\n> Default behavior is using the largest image file found.\n"
             "Added the <unknown> artist as a fallback!\n"
             "[info] Searching for <artist>.txt files in custom-files dir...\n",
         "/3 (1)\r\n[info] Searching for <artist>.{png,jpg,...} files in custom-files dir...\n"
         "saving dbfile...\n",
         "] saved db\ndone!\n"}));
    // Looked up separately because directory order decides where in the progress this line
    // appears.
    EXPECT_NE(r.err.find("[\"" + root + "/loose/untagged.mp3\"] error reading id3 tag: "),
              std::string::npos);
    EXPECT_EQ(r.err.find("Duration of song"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LOUD"), std::string::npos);
    EXPECT_EQ(r.out, "");

    auto loaded = data::Database::load_database_from_dir(cwd.path(), lib());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const data::Database& db = *loaded;
    ASSERT_EQ(db.artists.size(), 3u);
    const data::Artist* unknown = artist_named(db, "<unknown>");
    const data::Artist* band = artist_named(db, "Band");
    const data::Artist* linked = artist_named(db, "Linked");
    // The lines below dereference all three pointers, so a missing artist has to end the test
    // here.
    ASSERT_TRUE(unknown && band && linked);
    // The fallback keeps id 0 even though its message comes after the other artists were handled.
    EXPECT_EQ(unknown->id, 0u);
    // Lines of the text file come first and the image tag last, as the image search runs second.
    EXPECT_EQ(band->general.tags,
              (std::vector<std::string>{"formed:1990", "", "home:Leeds", "ImageExt=png"}));
    EXPECT_EQ(linked->general.tags, std::vector<std::string>{"ImageExt=jpg"});

    ASSERT_EQ(db.songs.size(), 5u);
    const data::Song* first = song_at(db, "Band/LP/01.mp3");
    const data::Song* second = song_at(db, "Band/LP/02.mp3");
    const data::Song* single = song_at(db, "Band/single.mp3");
    const data::Song* nobody = song_at(db, "nobody.mp3");
    const data::Song* via_link = song_at(db, "link/linked.mp3");
    ASSERT_TRUE(first && second && single && nobody && via_link);

    EXPECT_EQ(first->title, "First");
    EXPECT_EQ(first->duration_millis, 1000u); // walked: no TLEN
    EXPECT_EQ(first->general.tags, (std::vector<std::string>{"Year=1999", "Genre=Rock"}));
    // The size is that of the whole file on disk, the tag in front of the audio included.
    EXPECT_EQ(first->file_size, fs::file_size(lib() / "Band" / "LP" / "01.mp3"));
    EXPECT_EQ(second->duration_millis, 215000u);
    EXPECT_EQ(second->general.tags, (std::vector<std::string>{"Year=2001", "Genre=Shoegaze"}));
    EXPECT_EQ(first->artist, band->id);
    EXPECT_EQ(second->artist, band->id);
    ASSERT_TRUE(first->album && second->album);
    EXPECT_EQ(first->album, second->album);
    const data::Album& lp = db.albums.at(*first->album);
    EXPECT_EQ(lp.name, "LP");
    // In file order, which is the order of the song ids.
    EXPECT_EQ(lp.songs, (std::vector<data::SongId>{std::min(first->id, second->id),
                                                   std::max(first->id, second->id)}));
    ASSERT_TRUE(lp.cover);
    // The largest image wins, and its location is relative to the library root like that of a
    // song.
    EXPECT_EQ(db.covers.at(*lp.cover).location, fs::path("Band/LP/back.png"));
    EXPECT_EQ(band->albums, std::vector<data::AlbumId>{lp.id});

    EXPECT_EQ(single->title, "single");
    EXPECT_EQ(single->duration_millis, 1500u);
    EXPECT_FALSE(single->album);
    // A single has its own cover, taken from the directory it lies in: cover.JPG, not an image
    // from the LP directory below it.
    ASSERT_TRUE(single->cover);
    EXPECT_EQ(db.covers.at(*single->cover).location, fs::path("Band/cover.JPG"));
    EXPECT_EQ(band->singles, std::vector<data::SongId>{single->id});

    EXPECT_EQ(nobody->artist, 0u);
    EXPECT_FALSE(nobody->album);
    // The library root holds no image, and covers from its subdirectories are not borrowed.
    EXPECT_FALSE(nobody->cover);
    EXPECT_EQ(unknown->singles, std::vector<data::SongId>{nobody->id});
    EXPECT_EQ(db.albums.size(), 1u); // "Orphan" was never created

    EXPECT_EQ(via_link->duration_millis, 500u);
    // One cover for the album and one for the single; front.jpg lost to the larger image and is
    // not stored.
    EXPECT_EQ(db.covers.size(), 2u);
}

// Skipping leaves out only the measuring: a length from TLEN is still used, so 02.mp3 keeps 215000
// while 01.mp3 gets 0 and a message. The input "go" shows that any line starts the run, not just
// an empty one.
TEST_F(FilldbLibrary, SkipDurationAndExistingDbfileIsKept) {
    TempDir cwd;
    write_file(cwd / "dbfile", "previous");
    ProcessResult r = filldb({lib().string(), "--skip-duration"}, cwd.path(), "go\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Duration of song \"" + lib().string() +
                         "/Band/LP/01.mp3\" not found in tags, using 0 instead!\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[info]"), std::string::npos);

    std::vector<fs::path> backups;
    // Directory order doesn't matter, since exactly one entry besides dbfile is expected.
    for (const auto& e : fs::directory_iterator(cwd.path()))
        if (e.path().filename() != "dbfile")
            backups.push_back(e.path().filename());
    ASSERT_EQ(backups.size(), 1u);
    // The earlier dbfile is moved aside under a name ending in digits, with its contents
    // unchanged, before the new one takes its place.
    EXPECT_TRUE(std::regex_match(backups[0].string(), std::regex("dbfile-[0-9]+")));
    EXPECT_EQ(orvane::test::read_file(cwd / backups[0]), "previous");

    auto db = data::Database::load_database_from_dir(cwd.path(), lib());
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(song_at(*db, "Band/LP/01.mp3")->duration_millis, 0u);
    EXPECT_EQ(song_at(*db, "Band/LP/02.mp3")->duration_millis, 215000u);
    // Without the custom-files options no artist gets a tag, although the text file and images
    // exist beside the library.
    for (const auto& [id, a] : db->artists)
        EXPECT_TRUE(a.general.tags.empty());
}

// With no songs the fallback artist isn't kept, and its message is absent too. The dbfile is still
// written, as 32 zero bytes.
TEST(FilldbProgram, EmptyLibraryDropsTheFallbackArtist) {
    TempDir t;
    fs::create_directories(t / "empty");
    ProcessResult r = filldb({"empty"}, t.path(), std::nullopt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("<unknown>"), std::string::npos);
    EXPECT_EQ(orvane::test::read_file(t / "dbfile"), std::string(32, '\0'));
    // A root that doesn't exist is handled like an empty library: no files found and status 0, not
    // an error.
    ProcessResult missing = filldb({"no-such-dir"}, t.path());
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_TRUE(in_order(missing.err,
                         {"found 0 files, reading metadata...\n\nloaded metadata of 0 files.\n"}));
}

} // namespace
} // namespace orvane::filldb
