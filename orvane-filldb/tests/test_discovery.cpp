// File discovery over real directory trees, and how paths are shown in its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

#include "discovery.hpp"
#include "paths.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

// Checks which paths discover_files returns for real directory trees and what it writes about
// those it leaves out. The trees cover sorting, links that dangle, loop or fan out, names that are
// not UTF-8, and roots that can't be listed. Tests about order compare the list as returned, while
// some of the link tests sort it first and check only its contents. The last test takes
// quoted_path alone, the form in which paths appear in such lines.
TEST(Discovery, DepthFirstInByteOrderWithDirectoriesInPlace) {
    TempDir t;
    fs::path root = t / "lib";
    // Created out of order; listed by the bytes of the names ("B" < "_" < "a" < "\xc3\xa1").
    for (const char* d : {"b/deep", "a", "\xc3\xa1", "B", "empty"})
        fs::create_directories(root / d);
    for (const char* f : {"z.mp3", "10.mp3", "9.mp3", "_.txt"})
        write_file(root / f, "x");
    write_file(root / "b" / "x.mp3", "x");
    write_file(root / "b" / "deep" / "d1.mp3", "x");
    write_file(root / "b" / "c.mp3", "x");
    write_file(root / "a" / "a1.mp3", "x");
    write_file(root / "\xc3\xa1" / "s.mp3", "x");
    write_file(root / "B" / "up.mp3", "x");

    std::ostringstream err;
    // Order is by bytes and not by number, so 10.mp3 precedes 9.mp3. A directory's contents stand
    // where its name sorts: deep/d1.mp3 falls between c.mp3 and x.mp3. The directory named empty
    // leaves no trace.
    std::vector<fs::path> expected{root / "10.mp3",
                                   root / "9.mp3",
                                   root / "B" / "up.mp3",
                                   root / "_.txt",
                                   root / "a" / "a1.mp3",
                                   root / "b" / "c.mp3",
                                   root / "b" / "deep" / "d1.mp3",
                                   root / "b" / "x.mp3",
                                   root / "z.mp3",
                                   root / "\xc3\xa1" / "s.mp3"};
    EXPECT_EQ(discover_files(root, err), expected);
    EXPECT_EQ(err.str(), "");
}

// Whatever can't be entered as a directory is returned as a file, even a dangling link or a FIFO,
// so a caller can't count on regular files. Files behind a link are listed under the link's path,
// not the target's.
TEST(Discovery, LinksAreFollowedAndUnlistableThingsAreFiles) {
    TempDir t;
    fs::path root = t / "lib";
    fs::create_directories(root);
    fs::create_directories(t / "elsewhere" / "inner");
    write_file(t / "elsewhere" / "e.mp3", "x");
    write_file(t / "elsewhere" / "inner" / "i.mp3", "x");
    fs::create_directory_symlink(t / "elsewhere", root / "link");
    fs::create_symlink(t / "no-such-target", root / "dangling.mp3");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    std::ostringstream err;
    auto files = discover_files(root, err);
    std::sort(files.begin(), files.end());
    std::vector<fs::path> expected{root / "dangling.mp3", root / "link" / "e.mp3",
                                   root / "link" / "inner" / "i.mp3", root / "pipe"};
    EXPECT_EQ(files, expected);
}

// A link to a directory that is already being listed is not entered again. It stays in the result
// under its own path, so up1 and up2 appear beside s.mp3.
TEST(Discovery, LinkBackToAnAncestorEndsAsAFile) {
    TempDir t;
    fs::path root = t / "lib";
    fs::create_directories(root / "sub");
    write_file(root / "sub" / "s.mp3", "x");
    // Two links back up would make an endless (and exponentially growing) descent.
    fs::create_directory_symlink(root, root / "sub" / "up1");
    fs::create_directory_symlink(root, root / "sub" / "up2");

    std::ostringstream err;
    auto files = discover_files(root, err);
    std::sort(files.begin(), files.end());
    std::vector<fs::path> expected{root / "sub" / "s.mp3", root / "sub" / "up1",
                                   root / "sub" / "up2"};
    EXPECT_EQ(files, expected);
}

TEST(Discovery, LinksFanningOutToOneDirectoryListItOnce) {
    TempDir t;
    fs::path root = t / "lib";
    // Two links on each level to the next one: 2^12 ways down to one song.
    constexpr int kLevels = 12;
    // Makes 13 directories, L0 to L12. The loop after it stops one short, as the last level holds
    // the song and no links.
    for (int i = 0; i <= kLevels; ++i)
        fs::create_directories(t / ("L" + std::to_string(i)));
    for (int i = 0; i < kLevels; ++i)
        for (const char* name : {"a", "b"})
            fs::create_directory_symlink(t / ("L" + std::to_string(i + 1)),
                                         t / ("L" + std::to_string(i)) / name);
    write_file(t / ("L" + std::to_string(kLevels)) / "song.mp3", "x");
    // The root is itself a link, so it has to be followed as well.
    fs::create_directory_symlink(t / "L0", root);

    std::ostringstream err;
    auto files = discover_files(root, err);
    std::vector<fs::path> songs;
    fs::path down = root;
    for (int i = 0; i < kLevels; ++i)
        down /= "a";
    // The first way down wins; each later link to a listed directory stands as a file.
    EXPECT_EQ(std::count(files.begin(), files.end(), down / "song.mp3"), 1);
    // The song, and one entry for the link b on each of the 12 levels from L0 to L11: by the time
    // b is reached, a has already led to the same directory. That makes 13 paths, where following
    // each link would give 4096 songs.
    EXPECT_EQ(files.size(), 1u + kLevels);
    EXPECT_EQ(err.str(), "");
}

// An unfit directory name drops everything below it with a single line, so inside.mp3 is not
// mentioned. The lines come in listing order, caf before dir, and show each bad byte as a
// backslash, an x and two capital hex digits.
TEST(Discovery, NamesThatAreNotUtf8AreLeftOutWithALine) {
    TempDir t;
    fs::path root = t / "lib";
    fs::create_directories(root / "dir\xff");
    write_file(root / "dir\xff" / "inside.mp3", "x");
    write_file(root / "caf\xe9.mp3", "x");
    write_file(root / "caf\xc3\xa9.mp3", "x");

    std::ostringstream err;
    EXPECT_EQ(discover_files(root, err), std::vector<fs::path>{root / "caf\xc3\xa9.mp3"});
    const std::string r = root.string();
    EXPECT_EQ(err.str(), "[warn] skipping \"" + r +
                             "/caf\\xE9.mp3\": the name is not valid UTF-8\n"
                             "[warn] skipping \"" +
                             r + "/dir\\xFF\": the name is not valid UTF-8\n");
}

TEST(Discovery, UnlistableRootGivesNoFilesAndALine) {
    TempDir t;
    std::ostringstream err;
    EXPECT_TRUE(discover_files(t / "missing", err).empty());
    // The system's wording is taken from the same errno, so the test doesn't spell it out.
    EXPECT_EQ(err.str(), "[warn] can't read directory \"" + (t / "missing").string() +
                             "\": " + Error::from_errno(ENOENT).message + "\n");
    write_file(t / "plain.mp3", "x");
    EXPECT_TRUE(discover_files(t / "plain.mp3", err).empty());
    std::vector<fs::path> files;
    // For a root that is a plain file, discover_files returns an empty list, while
    // all_files_in_dir hands the failure back as its status and adds nothing to files.
    EXPECT_FALSE(all_files_in_dir(t / "plain.mp3", files, err).ok());
    EXPECT_TRUE(files.empty());
}

TEST(Discovery, RootWithTrailingSeparatorKeepsNamesAsJoined) {
    TempDir t;
    fs::create_directories(t / "lib");
    write_file(t / "lib" / "x.mp3", "x");
    // Joining a name to a path that ends in a separator adds no second one, so the expected path
    // is still lib/x.mp3.
    fs::path root = (t / "lib").string() + "/";
    std::ostringstream err;
    EXPECT_EQ(discover_files(root, err), std::vector<fs::path>{root / "x.mp3"});
}

// Valid UTF-8 stays readable, and each byte that is not part of it is escaped singly. A lead byte
// with nothing after it, as in the fourth case, counts as such. Quotes, backslashes and newlines
// get a backslash form too, so a path can't end its quotes early or break the line.
TEST(QuotedPath, EscapesWhatIsNotText) {
    struct Case {
        std::string path;
        std::string shown;
    } cases[] = {
        {"plain/caf\xc3\xa9.mp3", "\"plain/caf\xc3\xa9.mp3\""},
        {"caf\xe9.mp3", "\"caf\\xE9.mp3\""},
        {"\xff\xfe", "\"\\xFF\\xFE\""},
        {"cut\xc3", "\"cut\\xC3\""},
        {"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\n\""},
        {"\xed\xa0\x80", "\"\\xED\\xA0\\x80\""}, // an encoded surrogate is no text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quoted_path(c.path), c.shown);
    }
}

} // namespace
} // namespace orvane::filldb
