// File discovery over real directory trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "discovery.hpp"
#include "test_support.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

// The names of a directory in the order the system lists them.
std::vector<fs::path> listing(const fs::path& dir) {
    // Left unsorted on purpose, since the order itself is what the test compares.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    return out;
}

// The result is compared without sorting: a subdirectory's files have to appear at the point where
// the subdirectory is listed, not after the files of its parent.
TEST(Discovery, DepthFirstInListingOrderWithDirectoriesInPlace) {
    TempDir t;
    fs::path root = t / "lib";
    fs::create_directories(root / "a" / "deep");
    fs::create_directories(root / "b");
    fs::create_directories(root / "empty");
    for (const char* f : {"1.mp3", "2.mp3", "3.txt", "4.png"})
        write_file(root / f, "x");
    write_file(root / "a" / "a1.mp3", "x");
    write_file(root / "a" / "a2.mp3", "x");
    write_file(root / "a" / "deep" / "d1.mp3", "x");
    write_file(root / "b" / "b1.mp3", "x");

    // Expected: each directory's files where its entry stands in its parent's listing.
    std::vector<fs::path> expected;
    // A lambda can't name itself, so it receives itself as `self` in order to recurse.
    auto expand = [&](auto& self, const fs::path& dir) -> void {
        for (const fs::path& p : listing(dir)) {
            if (fs::is_directory(p))
                self(self, p);
            else
                expected.push_back(p);
        }
    };
    expand(expand, root);
    // Four files in the root, two in a, one in a/deep and one in b. The empty directory adds
    // nothing, and the check keeps a broken expectation from matching an empty result.
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(discover_files(root), expected);
}

// Paths found through a link keep the link's name, so e.mp3 appears under root/link and not under
// elsewhere. A dangling link and a FIFO can't be listed as directories and are therefore given as
// files.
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

    auto files = discover_files(root);
    // Sorted because only the set of paths matters here and the listing order varies.
    std::sort(files.begin(), files.end());
    std::vector<fs::path> expected{root / "dangling.mp3", root / "link" / "e.mp3",
                                   root / "link" / "inner" / "i.mp3", root / "pipe"};
    EXPECT_EQ(files, expected);
}

// A link to a directory that is already being descended into is not entered again but given as a
// file, so s.mp3 appears once.
TEST(Discovery, LinkBackToAnAncestorEndsAsAFile) {
    TempDir t;
    fs::path root = t / "lib";
    fs::create_directories(root / "sub");
    write_file(root / "sub" / "s.mp3", "x");
    // Two links back up would make an endless (and exponentially growing) descent.
    fs::create_directory_symlink(root, root / "sub" / "up1");
    fs::create_directory_symlink(root, root / "sub" / "up2");

    auto files = discover_files(root);
    std::sort(files.begin(), files.end());
    std::vector<fs::path> expected{root / "sub" / "s.mp3", root / "sub" / "up1",
                                   root / "sub" / "up2"};
    EXPECT_EQ(files, expected);
}

TEST(Discovery, UnlistableRootGivesNoFiles) {
    TempDir t;
    EXPECT_TRUE(discover_files(t / "missing").empty());
    write_file(t / "plain.mp3", "x");
    EXPECT_TRUE(discover_files(t / "plain.mp3").empty());
    std::vector<fs::path> files;
    // all_files_in_dir reports the failure that discover_files turns into an empty list.
    EXPECT_FALSE(all_files_in_dir(t / "plain.mp3", files).ok());
    EXPECT_TRUE(files.empty());
}

TEST(Discovery, RootWithTrailingSeparatorKeepsNamesAsJoined) {
    TempDir t;
    fs::create_directories(t / "lib");
    write_file(t / "lib" / "x.mp3", "x");
    // Joining adds no second separator after one that is already there: "lib/" and "x.mp3" give
    // "lib/x.mp3".
    fs::path root = (t / "lib").string() + "/";
    EXPECT_EQ(discover_files(root), std::vector<fs::path>{root / "x.mp3"});
}

} // namespace
} // namespace orvane::filldb
