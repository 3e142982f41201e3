// The database file: its layout, loading, and saving with backups of the previous file.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/database.hpp"
#include "log_prefixes.hpp"
#include "stderr_capture.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;

namespace {

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Looks at one level of the directory and keeps just the last part of each path, subdirectories
// included. The set makes comparisons independent of the order in which the system lists entries.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// A small library with every kind of record, so the file holds four non-empty maps.
Database sample(const fs::path& dir, const fs::path& lib) {
    // Neither the songs nor the cover images named below exist on disk; the records only carry
    // their paths.
    Database db = Database::new_empty_in_dir(dir, lib);
    ArtistId artist = db.add_artist_new(Artist{0, "Artist", {}, {}, 0, {{"ImageExt=png"}}});
    AlbumId album = db.add_album_new(Album{0, "Album", artist, {}, 0, {{"Genre=Pop"}}});
    for (int i = 0; i < 5; ++i) {
        Song s;
        s.location = "Artist/Album/" + std::to_string(i) + ".mp3";
        s.title = "Song " + std::to_string(i);
        // Songs 0 to 3 belong to the album and song 4 to none, so the file holds both forms of the
        // optional field. Sizes 1000 to 1004 keep the records distinct, which would show a mix-up
        // between them.
        s.album = i < 4 ? std::optional<AlbumId>(album) : std::nullopt;
        s.artist = artist;
        s.file_size = 1000u + static_cast<unsigned>(i);
        s.duration_millis = 180000;
        s.general.tags = {"Year=2001"};
        db.add_song_new(std::move(s));
    }
    db.add_cover_new(Cover{"Artist/Album/cover.jpg"});
    db.add_cover_new(Cover{"Artist/image.png"});
    return db;
}

// Compares just the four maps that go into the file. Paths and player state such as the queue are
// left to the tests that need them.
void expect_same_library(const Database& a, const Database& b) {
    EXPECT_EQ(a.artists, b.artists);
    EXPECT_EQ(a.albums, b.albums);
    EXPECT_EQ(a.songs, b.songs);
    EXPECT_EQ(a.covers, b.covers);
}

} // namespace

TEST(DbFile, EmptyDatabaseIsThirtyTwoZeroBytes) {
    TempDir tmp;
    Database db = Database::new_empty_in_dir(tmp.path(), tmp.path());
    // Sets the mark first, so that the check of modified after the save has something to see
    // cleared.
    db.mark_modified();
    testing::internal::CaptureStderr();
    auto saved = db.save_database();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(*saved, tmp / "dbfile");
    // Each of the four maps begins with an eight-byte count, and an empty map is that count alone:
    // 4 * 8 = 32 zero bytes.
    EXPECT_EQ(read_file(tmp / "dbfile"), std::string(32, '\0'));
    EXPECT_EQ(err, kCyan + "saving db to \"" + (tmp / "dbfile").string() + "\"\n" + kGreen +
                       "saved db\n");
    EXPECT_FALSE(db.modified.has_value());
    // No backup when there was no file, and no temporary file left behind.
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"dbfile"});

    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->songs.empty() && loaded->albums.empty() && loaded->artists.empty() &&
                loaded->covers.empty());
}

TEST(DbFile, FileIsTheFourMapsInOrder) {
    TempDir tmp;
    Database db = Database::new_empty_in_dir(tmp.path(), tmp.path());
    db.add_artist_new(Artist{0, "A", {}, {}, std::nullopt, {}});
    db.add_cover_new(Cover{"c"});
    ASSERT_TRUE(save_quietly(db));
    std::string file = read_file(tmp / "dbfile");
    load::Bytes bytes(file.begin(), file.end());
    // Numbers take eight bytes, highest byte first, and a string is its length followed by its
    // bytes. The CC byte stands where the artist has no cover. The artist map takes 8 + 8 + 17 +
    // 17 + 8 = 58 bytes, the two empty maps 16, and the cover map 8 + 8 + 8 + 1 = 25, so the file
    // has 99 bytes.
    EXPECT_EQ(hex(bytes),
              hex(unhex("00 00 00 00 00 00 00 01"                             // one artist
                        " 00 00 00 00 00 00 00 00"                            // key 0
                        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 41" // id, name
                        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 CC" // lists, cover
                        " 00 00 00 00 00 00 00 00"                            // tags
                        " 00 00 00 00 00 00 00 00"                            // no albums
                        " 00 00 00 00 00 00 00 00"                            // no songs
                        " 00 00 00 00 00 00 00 01"                            // one cover
                        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 63")));
}

TEST(DbFile, SaveAndLoadGiveEqualMaps) {
    TempDir tmp;
    fs::create_directories(tmp / "db");
    Database db = sample(tmp / "db", tmp / "lib");
    // One capture spans the save and the load, so err begins with the lines of the save. That is
    // why the loading lines are compared with the end of the text and not with all of it.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(db.save_database().ok());
    auto loaded = Database::load_database_from_dir(tmp / "db", tmp / "lib");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // Compared before the adds at the end of the test, which change the loaded maps.
    expect_same_library(*loaded, db);
    EXPECT_EQ(loaded->dir, tmp / "db");
    EXPECT_EQ(loaded->db_file, tmp / "db" / "dbfile");
    EXPECT_EQ(loaded->lib_directory, tmp / "lib");
    // The loading line names the file, quoted.
    const std::string loading = kCyan + "loading library from \"" +
                                (tmp / "db" / "dbfile").string() + "\"\n" + kGreen +
                                "loaded library\n";
    EXPECT_TRUE(err.ends_with(loading)) << err;
    // The loaded database adds under the next free ids.
    EXPECT_EQ(loaded->add_song_new(Song{}), 5u);
    // The sample has songs 0 to 4 and covers 0 and 1, so the next ids are 5 and 2. A load that did
    // not restore the counters would hand out an id already in use.
    EXPECT_EQ(loaded->add_cover_new(Cover{"x"}), 2u);
}

TEST(DbFile, LoadedDatabaseStartsStoppedWithAnEmptyQueue) {
    TempDir tmp;
    Database db = sample(tmp.path(), tmp.path());
    // The queue and the flags get values that differ from those of a fresh database. If the file
    // carried any of them, the loaded copy would show it.
    db.queue = Queue::folder({Queue::song(1), Queue::song(2)}, "", 1);
    db.playing = true;
    db.client_init = true;
    // Fills the outer optional with an empty inner one, so has_value() is true here and must be
    // false after the load.
    db.custom_files.emplace();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(db.save_database().ok());
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    // The text is not needed, but the call ends the capture; GoogleTest allows one stderr capture
    // at a time.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->queue, Queue::new_root());
    EXPECT_FALSE(loaded->playing);
    EXPECT_FALSE(loaded->client_init);
    EXPECT_FALSE(loaded->modified.has_value());
    EXPECT_FALSE(loaded->custom_files.has_value());
    EXPECT_TRUE(loaded->update_endpoints.empty());
}

TEST(DbFile, ExtraBytesAfterTheCoverMapAreIgnored) {
    TempDir tmp;
    // The 32 zero bytes already form a complete empty database, so the reader has all it needs
    // before it reaches the text behind them.
    write_file(tmp / "dbfile", std::string(32, '\0') + "trailing garbage");
    testing::internal::CaptureStderr();
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->songs.empty());
}

TEST(DbFile, TruncatedFileFailsAtEveryCut) {
    TempDir tmp;
    fs::create_directories(tmp / "src");
    Database db = sample(tmp / "src", tmp.path());
    ASSERT_TRUE(save_quietly(db));
    const std::string full = read_file(tmp / "src" / "dbfile");
    // Where the song map starts: after the artist and album maps.
    load::Bytes artists = load::to_bytes_vec(db.artists), albums = load::to_bytes_vec(db.albums);
    load::Bytes songs = load::to_bytes_vec(db.songs);
    // Maps are written one after another with nothing between them, so the sizes of the first two
    // add up to the offset of the third.
    const std::size_t songs_at = artists.size() + albums.size();
    // Proves the computed offset against the real file before the last part of the test relies on
    // it for its cut.
    ASSERT_EQ(full.substr(songs_at, songs.size()), std::string(songs.begin(), songs.end()));

    // Runs from the empty file to one that lacks just its last byte. The full length is left out
    // because that file would load.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        write_file(tmp / "dbfile", full.substr(0, cut));
        testing::internal::CaptureStderr();
        auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(loaded.ok()) << cut;
        EXPECT_EQ(loaded.error().message, "failed to fill whole buffer") << cut;
        EXPECT_EQ(err.find("loaded library"), std::string::npos) << cut;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test. The loading line comes out even for an empty file, since it is printed before the
        // contents are found to be short.
        EXPECT_EQ(err.rfind(kCyan + "loading library from ", 0), 0u) << cut;
    }
    // Cut inside the song map in particular.
    write_file(tmp / "dbfile", full.substr(0, songs_at + songs.size() / 2));
    testing::internal::CaptureStderr();
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, ErrorKind::UnexpectedEof);
}

TEST(DbFile, RepeatedKeysKeepTheLaterRecordAndKeysWinOverIdFields) {
    // Two artists under key 3 (the second with id field 8), nothing else.
    load::Bytes file;
    load::VecSink sink(file);
    // The map's count comes first and then that many pairs of key and record. Both pairs are
    // counted although they will share one entry.
    ASSERT_TRUE(load::write_u64(sink, 2).ok());
    ASSERT_TRUE(load::write_u64(sink, 3).ok());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside them would split the macro's argument.
    ASSERT_TRUE((Artist{3, "first", {}, {}, std::nullopt, {}}.to_bytes(sink).ok()));
    ASSERT_TRUE(load::write_u64(sink, 3).ok());
    ASSERT_TRUE((Artist{8, "second", {}, {}, std::nullopt, {}}.to_bytes(sink).ok()));
    // Three zero counts of eight bytes each: no albums, no songs and no covers.
    file.insert(file.end(), 24, 0);
    TempDir tmp;
    write_file(tmp / "dbfile", std::string(file.begin(), file.end()));
    testing::internal::CaptureStderr();
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->artists.size(), 1u);
    EXPECT_EQ(loaded->artists.at(3).name, "second");
    // The map entry is found under 3, the key in the file, while the record keeps the 8 it was
    // written with. Loading does not bring the two into line.
    EXPECT_EQ(loaded->artists.at(3).id, 8u);
}

TEST(DbFile, HugeCountInTheFileEndsTheLoad) {
    TempDir tmp;
    // Eight FF bytes make the artist count 2^64 - 1. The error kind is TooLarge and not the
    // UnexpectedEof of a cut file, so it is the count that is refused, not the lack of records
    // behind it.
    write_file(tmp / "dbfile", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8));
    testing::internal::CaptureStderr();
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, ErrorKind::TooLarge);
}

TEST(DbFile, MissingFileIsAnErrorAndPrintsNothing) {
    TempDir tmp;
    testing::internal::CaptureStderr();
    auto loaded = Database::load_database_from_dir(tmp / "nowhere", tmp.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().os_error, ENOENT);

    // A directory takes the place of the file. On Linux a directory can be opened for reading, so
    // a successful open is not enough to go on; the load has to fail before it prints its first
    // line.
    fs::create_directories(tmp / "dbfile");
    testing::internal::CaptureStderr();
    auto dir_as_file = Database::load_database_from_dir(tmp.path(), tmp.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(dir_as_file.ok());
}

TEST(DbFile, OnlyARegularFileIsLoaded) {
    // A FIFO would block the open until a writer came; a device would never end.
    struct Case {
        std::string what;
        // Returns void because ASSERT_EQ may be used only in functions that do. A failed assertion
        // ends this callback but not the test that called it.
        std::function<void(const fs::path&)> make;
    };
    std::vector<Case> cases = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    };
    // The device is reached through a symbolic link, so the file type that counts is that of the
    // link's target. Each case gets its own directory, since both put something at the name
    // dbfile.
    for (const auto& c : cases) {
        TempDir tmp;
        c.make(tmp / "dbfile");
        testing::internal::CaptureStderr();
        auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        ASSERT_FALSE(loaded.ok()) << c.what;
        EXPECT_EQ(loaded.error().message, "not a regular file") << c.what;
    }
}

TEST(DbFile, SaveKeepsThePreviousFileAsABackup) {
    TempDir tmp;
    Database db = sample(tmp.path(), tmp.path());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(db.save_database().ok());
    const std::string first = read_file(tmp / "dbfile");
    db.add_song_new(Song{});
    // The backup's name holds the time of the save, which the test cannot know exactly. Reading
    // the clock on both sides gives the range it must fall in.
    const std::uint64_t before = unix_now();
    ASSERT_TRUE(db.save_database().ok());
    const std::uint64_t after = unix_now();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ERR!"), std::string::npos) << err;

    auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 2u);
    names.erase("dbfile");
    const std::string backup = *names.begin();
    ASSERT_EQ(backup.rfind("dbfile-", 0), 0u) << backup;
    // The prefix "dbfile-" has seven characters, so the number starts at index 7.
    const std::uint64_t secs = std::stoull(backup.substr(7));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, after);
    // std::stoull stops at the first character that is not a digit, so a name like "dbfile-100-1"
    // would also have passed the range checks. Building the name again from the number rules out
    // any such ending.
    EXPECT_EQ(backup, "dbfile-" + std::to_string(secs));
    // The backup holds the library of five songs as it was before the sixth was added, and the new
    // file holds all six.
    EXPECT_EQ(read_file(tmp / backup), first);
    auto loaded = Database::load_database_from_dir(tmp.path(), tmp.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->songs.size(), 6u);
}

TEST(DbFile, SavesInOneSecondNeverReplaceABackup) {
    TempDir tmp;
    Database db = Database::new_empty_in_dir(tmp.path(), tmp.path());
    testing::internal::CaptureStderr();
    // There is no file yet, so this save makes no backup. It only provides the file that the next
    // save has to back up.
    ASSERT_TRUE(db.save_database().ok());
    // Backups of this second and the next two exist already.
    const std::uint64_t now = unix_now();
    // Three names are taken because the clock may tick while the test runs. A save up to two
    // seconds after now still finds its plain name in use.
    for (std::uint64_t s = now; s < now + 3; ++s)
        write_file(tmp / ("dbfile-" + std::to_string(s)), "keep " + std::to_string(s));
    const std::string previous = read_file(tmp / "dbfile");
    db.add_artist_new(Artist{});
    ASSERT_TRUE(db.save_database().ok());
    db.add_artist_new(Artist{});
    ASSERT_TRUE(db.save_database().ok());
    testing::internal::GetCapturedStderr();

    for (std::uint64_t s = now; s < now + 3; ++s)
        EXPECT_EQ(read_file(tmp / ("dbfile-" + std::to_string(s))), "keep " + std::to_string(s));
    std::vector<std::string> extra;
    // Collects names with a second hyphen, which mark a backup whose plain name was taken. The
    // search starts at index 7, just past the first hyphen. For "dbfile", with six characters,
    // that start lies beyond the end and nothing is found.
    for (const auto& name : names_in(tmp.path()))
        if (name.find("-", 7) != std::string::npos)
            extra.push_back(name);
    ASSERT_EQ(extra.size(), 2u);
    std::set<std::string> contents;
    for (const auto& name : extra) {
        EXPECT_EQ(name.rfind("dbfile-", 0), 0u);
        contents.insert(read_file(tmp / name));
    }
    EXPECT_EQ(contents.count(previous), 1u);
    // The first backup holds the empty database and the second the one with a single artist. Two
    // different contents show that neither save wrote over the other's backup.
    EXPECT_EQ(contents.size(), 2u);
}

TEST(DbFile, SavesKeepTheNewestTwentyBackupsAndNoOtherFileIsTouched) {
    const std::uint64_t now = unix_now();
    struct Case {
        std::string what;
        std::uint64_t first_old;    // 25 backups from here on exist before the save
        std::size_t survivors_from; // the old ones that stay: first_old + this, and later
    };
    std::vector<Case> cases = {
        // The new backup is the newest: 19 old ones stay with it.
        {"older backups", 1000, 6},
        // The clock was set back: the new backup is kept anyway, with the 19 newest others.
        {"backups from the future", now + 1000, 6},
    };
    // Near misses of the backup names, which are "dbfile-", digits and perhaps a hyphen with more
    // digits. A lenient number parser would read 12 from "12x" and 5 from "+5", and the pruning
    // would then delete files that are not backups.
    const std::vector<std::string> others = {"dbfile-",   "dbfile-12x",     "dbfile-7-",
                                             "dbfile-+5", "dbfile.saving2", "notes"};
    for (const auto& c : cases) {
        TempDir tmp;
        Database db = Database::new_empty_in_dir(tmp.path(), tmp.path());
        testing::internal::CaptureStderr();
        ASSERT_TRUE(db.save_database().ok());
        for (std::uint64_t i = 0; i < 25; ++i)
            write_file(tmp / ("dbfile-" + std::to_string(c.first_old + i)), "old");
        // A second backup for the oldest second brings the old ones to 26. With the new one there
        // are 27, so seven must go: both of second first_old and those of the next five seconds.
        write_file(tmp / ("dbfile-" + std::to_string(c.first_old) + "-1"), "old");
        for (const auto& name : others)
            write_file(tmp / name, "other");
        // The new backup's name depends on the clock, so it is found later as the one name that is
        // not in this list.
        auto before = names_in(tmp.path());
        ASSERT_TRUE(db.save_database().ok());
        testing::internal::GetCapturedStderr();

        std::set<std::string> expected(others.begin(), others.end());
        expected.insert("dbfile");
        // Indexes 6 to 24 are 19 names, which together with the new backup make 20.
        for (std::uint64_t i = c.survivors_from; i < 25; ++i)
            expected.insert("dbfile-" + std::to_string(c.first_old + i));
        std::set<std::string> made;
        for (const auto& name : names_in(tmp.path()))
            if (!before.count(name))
                made.insert(name);
        ASSERT_EQ(made.size(), 1u) << c.what;
        expected.insert(*made.begin());
        EXPECT_EQ(names_in(tmp.path()), expected) << c.what;
    }
}

TEST(DbFile, AfterAFailedSaveNoNewBackupIsMadeUntilASaveSucceeds) {
    TempDir tmp;
    Database db = sample(tmp.path(), tmp.path());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(db.save_database().ok());
    const std::string saved_first = read_file(tmp / "dbfile");
    // The new contents cannot be written (a directory holds the temporary name), as on a full
    // disk; the backup is made before that.
    fs::create_directories(tmp / "dbfile.saving");
    db.add_song_new(Song{});
    // The first failing save makes the backup. The other four must notice that the unchanged file
    // is already backed up, or repeated failures would fill the directory and push out older
    // backups.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(db.save_database().ok());
    auto count_backups = [&] {
        std::size_t n = 0;
        // The bool counts as 0 or 1. The blocking directory "dbfile.saving" has a dot where a
        // backup has a hyphen, so it is not counted.
        for (const auto& name : names_in(tmp.path()))
            n += name.starts_with("dbfile-");
        return n;
    };
    EXPECT_EQ(count_backups(), 1u);
    EXPECT_EQ(read_file(tmp / "dbfile"), saved_first);
    fs::remove(tmp / "dbfile.saving");
    ASSERT_TRUE(db.save_database().ok());
    EXPECT_EQ(count_backups(), 1u) << "the file had been backed up by the failed saves";
    // The save before this one replaced dbfile, so the previous file is a new one without a backup
    // and this save has to make a second.
    ASSERT_TRUE(db.save_database().ok());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_backups(), 2u);
    std::set<std::string> contents;
    for (const auto& name : names_in(tmp.path()))
        if (name.starts_with("dbfile-"))
            contents.insert(read_file(tmp / name));
    EXPECT_EQ(contents.count(saved_first), 1u);
}

TEST(DbFile, SaveToAnotherPathBacksUpIntoTheDatabaseDirectory) {
    TempDir tmp;
    fs::create_directories(tmp / "db");
    fs::create_directories(tmp / "elsewhere");
    Database db = Database::new_empty_in_dir(tmp / "db", tmp.path());
    const fs::path target = tmp / "elsewhere" / "copy.bin";
    // Not a valid database on purpose: the old target is kept byte for byte without being parsed.
    write_file(target, "old");
    db.mark_modified();
    testing::internal::CaptureStderr();
    auto saved = db.save_database(target);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(*saved, target);
    EXPECT_EQ(read_file(target), std::string(32, '\0'));
    EXPECT_EQ(names_in(tmp / "elsewhere"), std::set<std::string>{"copy.bin"});
    auto backups = names_in(tmp / "db");
    ASSERT_EQ(backups.size(), 1u);
    // The backup takes its name from dbfile even though the file it came from is called copy.bin.
    // It is also the sole entry here, so the save did not write a dbfile of its own.
    EXPECT_EQ(backups.begin()->rfind("dbfile-", 0), 0u);
    EXPECT_EQ(read_file(tmp / "db" / *backups.begin()), "old");
    // Saving to a given path clears the mark just as saving to the usual file does.
    EXPECT_FALSE(db.modified.has_value());
}

TEST(DbFile, ClientSideSaveWithoutPathDoesNothing) {
    TempDir tmp;
    Database db = Database::new_clientside();
    db.mark_modified();
    auto cwd = fs::current_path();
    // A client-side database has no directory, so a stray write would use a relative path. Working
    // in an empty directory makes such a file show up in the last check.
    fs::current_path(tmp.path());
    testing::internal::CaptureStderr();
    auto saved = db.save_database();
    std::string err = testing::internal::GetCapturedStderr();
    // Restored before the first ASSERT, because a failed one returns at once and would leave later
    // tests in a directory that is being removed.
    fs::current_path(cwd);
    ASSERT_TRUE(saved.ok());
    // Success with an empty path is how the caller learns that nothing was written; the mark
    // therefore stays set.
    EXPECT_TRUE(saved->empty());
    EXPECT_EQ(err, "");
    EXPECT_TRUE(db.modified.has_value());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(DbFile, FailedBackupLeavesTheOldFileAndModified) {
    TempDir tmp;
    fs::create_directories(tmp / "db");
    Database db = sample(tmp / "db", tmp.path());
    ASSERT_TRUE(save_quietly(db));
    const std::string old = read_file(tmp / "db" / "dbfile");
    // The database directory is gone from under a target that still exists.
    db.dir = tmp / "gone";
    db.add_song_new(Song{});
    testing::internal::CaptureStderr();
    const std::uint64_t before = unix_now();
    auto saved = db.save_database();
    const std::uint64_t after = unix_now();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().os_error, ENOENT);
    EXPECT_TRUE(db.modified.has_value());
    EXPECT_EQ(read_file(tmp / "db" / "dbfile"), old);
    EXPECT_EQ(names_in(tmp / "db"), std::set<std::string>{"dbfile"});
    bool matched = false;
    // The message contains the second of the attempt, so the text is compared once for each second
    // the save may have run in.
    for (std::uint64_t s = before; s <= after; ++s)
        matched |= err == kCyan + "saving db to \"" + (tmp / "db" / "dbfile").string() + "\"\n" +
                              kRed + "Couldn't move previous dbfile to dbfile-" +
                              std::to_string(s) + "!\n";
    EXPECT_TRUE(matched) << err;
}

TEST(DbFile, SaveInAReadOnlyDirectoryFails) {
    // Run as an unprivileged user in a child (root ignores directory permissions), against a
    // directory that user may read but not write.
    TempDir tmp;
    const fs::path dir = tmp / "db";
    fs::create_directories(dir);
    {
        Database db = sample(dir, tmp.path());
        ASSERT_TRUE(save_quietly(db));
    }
    const std::string old = read_file(dir / "dbfile");
    // The child may run as another user and has to pass through this directory to reach db, for
    // which the execute bit is enough.
    fs::permissions(tmp.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Write permission is taken from the owner as well, so the test also holds when it is run by
    // an ordinary user who owns the directory.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    fs::permissions(dir / "dbfile",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path err_file = tmp / "stderr.txt";
    write_file(err_file, "");
    // The child opens this file after it has changed its user, so everyone needs write access to
    // it.
    fs::permissions(err_file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                 fs::perms::others_exec));
    const std::uint64_t before = unix_now();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on every path, so it does not run the parent's exit handlers
    // or go on with other tests. Assertions would be lost with the process, so the exit code
    // reports the result instead.
    if (pid == 0) {
        // The group is changed first, since the process has no right to change it once it has
        // given up root.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        int fd = ::open(err_file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0)
            ::_exit(11);
        ::dup2(fd, STDERR_FILENO);
        auto loaded = Database::load_database_from_dir(dir, tmp.path());
        if (!loaded.ok())
            ::_exit(12);
        // Marks where the output of the load ends and that of the save begins. The parent cuts the
        // text here.
        if (::write(STDERR_FILENO, "--\n", 3) != 3)
            ::_exit(15);
        loaded->add_artist_new(Artist{});
        auto saved = loaded->save_database();
        if (saved.ok())
            ::_exit(13);
        ::_exit(loaded->modified.has_value() ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::uint64_t after = unix_now();
    ASSERT_TRUE(WIFEXITED(status));
    // Zero means that the save failed and modified stayed set. Other codes name the step: 10
    // changing the user, 11 opening the output, 12 loading, 13 a save that succeeded, 14 a lost
    // mark, 15 writing the marker.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string err = read_file(err_file);
    // Skips the three characters of the marker too, which leaves just what the save printed.
    err = err.substr(err.find("--\n") + 3);
    bool matched = false;
    for (std::uint64_t s = before; s <= after; ++s)
        matched |= err == kCyan + "saving db to \"" + (dir / "dbfile").string() + "\"\n" + kRed +
                              "Couldn't move previous dbfile to dbfile-" + std::to_string(s) +
                              "!\n";
    EXPECT_TRUE(matched) << err;
    EXPECT_EQ(read_file(dir / "dbfile"), old);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"dbfile"});
}
