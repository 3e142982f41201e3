// The database record: constructors, the smallest-free-id rule, linking by the adders, and the
// modified marks.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>

#include "db/database.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct FakeClock {
    Clock::time_point t = Clock::time_point{} + 1000h;
    std::function<Clock::time_point()> fn() {
        // The returned function holds a pointer to this clock and reads t at each call. Moving t
        // is therefore seen by a database that already has the function, and the clock must
        // outlive that database and stay where it is.
        return [this] { return t; };
    }
};

void expect_fresh(const Database& db) {
    EXPECT_TRUE(db.artists.empty());
    EXPECT_TRUE(db.albums.empty());
    EXPECT_TRUE(db.songs.empty());
    EXPECT_TRUE(db.covers.empty());
    EXPECT_FALSE(db.custom_files.has_value());
    EXPECT_EQ(db.queue, Queue::folder({}, "", 0));
    EXPECT_TRUE(db.queue.enabled);
    EXPECT_TRUE(db.update_endpoints.empty());
    EXPECT_FALSE(db.command_sender.has_value());
    EXPECT_EQ(db.remote_song_file_source, nullptr);
    EXPECT_FALSE(db.modified.has_value());
    EXPECT_FALSE(db.playing);
    EXPECT_FALSE(db.client_init);
}

Song song(std::optional<AlbumId> album, ArtistId artist, SongId id_field = 0) {
    Song s;
    s.id = id_field;
    s.album = album;
    s.artist = artist;
    return s;
}

} // namespace

TEST(Database, NewEmptyInDirTouchesNothing) {
    TempDir tmp;
    // Neither data nor db exists, so the check that the temporary directory is still empty also
    // shows that no parent was created.
    const fs::path dir = tmp / "data" / "db";
    Database db = Database::new_empty_in_dir(dir, "/music");
    EXPECT_EQ(db.dir, dir);
    EXPECT_EQ(db.db_file, dir / "dbfile");
    EXPECT_EQ(db.lib_directory, "/music");
    EXPECT_TRUE(db.is_server_side());
    expect_fresh(db);
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    Database plain = Database::new_empty_in_dir("/data/db", "/music");
    EXPECT_EQ(plain.db_file, "/data/db/dbfile");
}

TEST(Database, NewClientsideHasNoPaths) {
    Database db = Database::new_clientside();
    EXPECT_TRUE(db.dir.empty());
    EXPECT_TRUE(db.db_file.empty());
    EXPECT_TRUE(db.lib_directory.empty());
    EXPECT_FALSE(db.is_server_side());
    expect_fresh(db);
}

TEST(Database, FirstIdsAreZeroForEachKind) {
    Database db = Database::new_clientside();
    EXPECT_EQ(db.add_artist_new(Artist{}), 0u);
    EXPECT_EQ(db.add_album_new(Album{}), 0u);
    EXPECT_EQ(db.add_song_new(Song{}), 0u);
    EXPECT_EQ(db.add_cover_new(Cover{"c"}), 0u);
    // Each kind counts on its own: four records exist by now, but only one is a song, so the next
    // song gets 1.
    EXPECT_EQ(db.add_song_new(Song{}), 1u);
    EXPECT_EQ(db.add_artist_new(Artist{}), 1u);
    EXPECT_EQ(db.add_cover_new(Cover{"d"}), 1u);
    EXPECT_EQ(db.add_album_new(Album{}), 1u);
}

TEST(Database, FreedIdsAreHandedOutAgain) {
    Database db = Database::new_clientside();
    for (int i = 0; i < 3; ++i)
        db.add_song_new(Song{});
    // Of 0, 1 and 2 the 0 goes and is given out again, then the same with 1. With 0 to 2 all
    // taken, the next id is 3.
    db.songs.erase(0);
    EXPECT_EQ(db.add_song_new(Song{}), 0u);
    db.songs.erase(1);
    EXPECT_EQ(db.add_song_new(Song{}), 1u);
    EXPECT_EQ(db.add_song_new(Song{}), 3u);

    Database gaps = Database::new_clientside();
    // Written straight into the map, past the adder. The ids 0 and 2 leave a hole at 1, so the
    // adder gives 1 and then 3, past the 2.
    gaps.songs.insert_or_assign(0, Song{});
    gaps.songs.insert_or_assign(2, Song{});
    EXPECT_EQ(gaps.add_song_new(Song{}), 1u);
    EXPECT_EQ(gaps.add_song_new(Song{}), 3u);
}

TEST(Database, TheIdFieldIsOverwritten) {
    Database db = Database::new_clientside();
    // The 77 must have no effect: the adder picks the key and sets the id field to match it, so
    // the record is found under the id it carries.
    SongId id = db.add_song_new(song(std::nullopt, 0, 77));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(db.songs.at(0).id, 0u);
    EXPECT_FALSE(db.songs.contains(77));
    AlbumId album = db.add_album_new(Album{42, "x", 0, {5}, std::nullopt, {}});
    EXPECT_EQ(db.albums.at(album).id, album);
    EXPECT_EQ(db.albums.at(album).songs, std::vector<SongId>{5}) << "stored as it came";
    ArtistId artist = db.add_artist_new(Artist{9, "y", {}, {}, std::nullopt, {}});
    EXPECT_EQ(db.artists.at(artist).id, artist);
}

// The adder puts a song in one list at most: its album's if that album exists, otherwise the
// singles of its artist if that artist exists, otherwise none. A reference that names nothing does
// not stop the song from being stored.
TEST(Database, SongsAreLinkedToTheirAlbumOrArtist) {
    Database db = Database::new_clientside();
    ArtistId artist = db.add_artist_new(Artist{});
    AlbumId album = db.add_album_new(Album{0, "A", artist, {}, std::nullopt, {}});
    EXPECT_EQ(db.artists.at(artist).albums, std::vector<AlbumId>{album});

    // An existing album takes the song; the artist's singles do not.
    SongId on_album = db.add_song_new(song(album, artist));
    EXPECT_EQ(db.albums.at(album).songs, std::vector<SongId>{on_album});
    EXPECT_TRUE(db.artists.at(artist).singles.empty());
    // An album id that names nothing: a single of its artist.
    SongId stray = db.add_song_new(song(AlbumId{99}, artist));
    EXPECT_EQ(db.artists.at(artist).singles, std::vector<SongId>{stray});
    // No album and an artist that does not exist: stored, in no list.
    SongId lonely = db.add_song_new(song(std::nullopt, 55));
    EXPECT_TRUE(db.songs.contains(lonely));
    EXPECT_EQ(db.albums.at(album).songs, std::vector<SongId>{on_album});
    EXPECT_EQ(db.artists.at(artist).singles, std::vector<SongId>{stray});
    // Further artists are never linked.
    ArtistId other = db.add_artist_new(Artist{});
    Song with_more = song(std::nullopt, artist);
    with_more.more_artists = {other};
    SongId more = db.add_song_new(with_more);
    EXPECT_EQ(db.artists.at(artist).singles, (std::vector<SongId>{stray, more}));
    EXPECT_TRUE(db.artists.at(other).singles.empty());

    // An album whose artist does not exist: stored, linked nowhere.
    AlbumId orphan = db.add_album_new(Album{0, "O", 77, {}, std::nullopt, {}});
    EXPECT_TRUE(db.albums.contains(orphan));
    EXPECT_EQ(db.artists.at(artist).albums, std::vector<AlbumId>{album});
    EXPECT_TRUE(db.artists.at(other).albums.empty());
}

TEST(Database, AddSongNewNomagicLinksNothing) {
    Database db = Database::new_clientside();
    ArtistId artist = db.add_artist_new(Artist{});
    AlbumId album = db.add_album_new(Album{0, "A", artist, {}, std::nullopt, {}});
    // add_song_new would put the first of these in the album and the second among the artist's
    // singles, so the empty lists show what this adder leaves out.
    db.add_song_new_nomagic(song(album, artist));
    db.add_song_new_nomagic(song(std::nullopt, artist));
    EXPECT_EQ(db.songs.size(), 2u);
    EXPECT_TRUE(db.albums.at(album).songs.empty());
    EXPECT_TRUE(db.artists.at(artist).singles.empty());
}

TEST(Database, GetSong) {
    Database db = Database::new_clientside();
    Song s;
    s.title = "x";
    db.add_song_new(s);
    ASSERT_NE(db.get_song(0), nullptr);
    EXPECT_EQ(db.get_song(0)->title, "x");
    EXPECT_EQ(db.get_song(1), nullptr);
}

TEST(Database, ModifiedKeepsTheFirstAndTheLastChange) {
    FakeClock clock;
    Database db = Database::new_clientside();
    db.now = clock.fn();
    EXPECT_FALSE(db.modified.has_value());
    // A copy, because clock.t moves on below. The first mark stays at this time, while the second
    // follows each change to 3, 4 and 5 seconds later.
    const auto first = clock.t;
    db.add_song_new(Song{});
    ASSERT_TRUE(db.modified.has_value());
    EXPECT_EQ(db.modified->first, first);
    EXPECT_EQ(db.modified->second, first);
    clock.t += 3s;
    db.add_artist_new(Artist{});
    EXPECT_EQ(db.modified->first, first);
    EXPECT_EQ(db.modified->second, first + 3s);
    clock.t += 1s;
    db.add_cover_new(Cover{"x"});
    EXPECT_EQ(db.modified->second, first + 4s);
    clock.t += 1s;
    db.add_album_new(Album{});
    EXPECT_EQ(db.modified->first, first);
    EXPECT_EQ(db.modified->second, first + 5s);
}

TEST(Database, MutAccessMarksEvenWithoutAChange) {
    FakeClock clock;
    for (int which = 0; which < 3; ++which) {
        // A new database each round, so the mark can only come from the one access under test.
        Database db = Database::new_clientside();
        db.now = clock.fn();
        switch (which) {
        case 0:
            (void)db.songs_mut();
            break;
        case 1:
            (void)db.albums_mut();
            break;
        case 2:
            (void)db.artists_mut();
            break;
        }
        ASSERT_TRUE(db.modified.has_value()) << which;
        EXPECT_EQ(db.modified->first, clock.t);
    }
    Database db = Database::new_clientside();
    db.add_song_new(Song{});
    db.songs_mut().at(0).duration_millis = 1234;
    EXPECT_EQ(db.songs.at(0).duration_millis, 1234u);
}

TEST(Database, SmallestFreeIdMatchesABruteForceSearch) {
    // Adds, removals and insertions under chosen ids (as a sync or a load does), checked
    // against probing from 0 after every step.
    std::mt19937_64 rng(12345);
    // keys mirrors the ids in map, so each insert and erase is made on both; the plain search from
    // 0 over keys is what smallest_free_id is held against. The fixed seed repeats the same steps
    // in each run.
    IdMap<int> map;
    std::set<std::uint64_t> keys;
    auto brute = [&] {
        std::uint64_t id = 0;
        while (keys.count(id))
            ++id;
        return id;
    };
    for (int step = 0; step < 20000; ++step) {
        // About half of the steps add at the smallest free id, three in ten remove a known id, one
        // in ten inserts under a chosen id and one in ten erases an id that may be absent. With no
        // keys left, a removal step becomes an insertion.
        int op = static_cast<int>(rng() % 10);
        if (op < 5) {
            std::uint64_t id = map.smallest_free_id();
            ASSERT_EQ(id, brute()) << "step " << step;
            map.insert_or_assign(id, step);
            keys.insert(id);
        } else if (op < 8 && !keys.empty()) {
            auto it = keys.begin();
            std::advance(it, static_cast<long>(rng() % keys.size()));
            // The map has to be erased first: keys.erase(it) invalidates the iterator that still
            // supplies the id.
            EXPECT_EQ(map.erase(*it), 1u);
            keys.erase(it);
        } else if (op < 9) {
            // This can overwrite a present id, fill the smallest hole or land beyond it; the
            // bookkeeping has to hold for all three.
            std::uint64_t id = rng() % 400;
            map.insert_or_assign(id, step);
            keys.insert(id);
        } else {
            std::uint64_t id = rng() % 400;
            EXPECT_EQ(map.erase(id), keys.erase(id));
        }
    }
    EXPECT_EQ(map.smallest_free_id(), brute());
    // A map read from a file starts with whatever keys it holds.
    IdMap<int> loaded(IdMap<int>::Map{{0, 1}, {1, 1}, {3, 1}});
    EXPECT_EQ(loaded.smallest_free_id(), 2u);
    // After a clear the search has to start again at 0 and not go on from an earlier position.
    map.clear();
    EXPECT_EQ(map.smallest_free_id(), 0u);
}

TEST(Database, AddingManySongsOneByOneIsNotQuadratic) {
    // Probing from 0 for each of these would take around 10^11 lookups.
    constexpr std::size_t kSongs = 500'000;
    Database db = Database::new_clientside();
    db.songs.reserve(kSongs);
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kSongs; ++i)
        ASSERT_EQ(db.add_song_new(Song{}), i);
    // Free every tenth id, then fill them again, smallest first.
    for (std::size_t i = 0; i < kSongs; i += 10)
        db.songs.erase(i);
    // The 50,000 freed ids must come back in ascending order, 0, 10, 20 and so on; only when all
    // are used does the next song get 500,000.
    for (std::size_t i = 0; i < kSongs; i += 10)
        ASSERT_EQ(db.add_song_new(Song{}), i);
    EXPECT_EQ(db.add_song_new(Song{}), kSongs);
    // The limit is loose enough for a slow machine, yet far below what quadratic probing would
    // need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}
