// How records are stored for large libraries: a cache slot made on first use and freed with its
// record, shared by copies however early they were made, also when made on many threads at once;
// locations kept as text that compare and encode as paths do.
#include <gtest/gtest.h>

#include <thread>

#include "data/database.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
namespace fs = std::filesystem;

namespace {

load::SharedBytes bytes_of(std::initializer_list<std::uint8_t> b) {
    return std::make_shared<const load::Bytes>(b);
}

} // namespace

TEST(RecordStorage, ASongsSlotIsMadeOnFirstUseAndFreedWithTheSong) {
    test::TempDir dir;
    test::write_file(dir / "a.mp3", "abc");
    Database db = Database::new_empty_in_dir(dir.path(), dir.path());
    Song song;
    song.location = "a.mp3";
    SongId id = db.add_song_new(std::move(song));
    const Song& stored = db.songs.at(id);

    // Looking and emptying need no slot.
    EXPECT_FALSE(stored.cached_data().has_value());
    EXPECT_TRUE(stored.uncache_data());
    EXPECT_FALSE(stored.data_cache.made());

    auto bytes = stored.cached_data_now(db);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(**bytes, (load::Bytes{'a', 'b', 'c'}));
    ASSERT_TRUE(stored.data_cache.made());
    std::weak_ptr<SongDataSlot> slot = stored.data_cache.existing();

    db.songs.erase(id);
    EXPECT_TRUE(slot.expired());
}

TEST(RecordStorage, CopiesMadeBeforeFirstUseShareOneSlot) {
    Song source;
    Song copy = source; // the slot is made now, for both
    Song later;
    later = copy;
    copy.data_cache->state = SongDataSlot::Loaded{bytes_of({1, 2})};
    ASSERT_TRUE(source.cached_data().has_value());
    EXPECT_EQ(**later.cached_data(), (load::Bytes{1, 2}));
    EXPECT_TRUE(later.uncache_data());
    EXPECT_FALSE(source.cached_data().has_value());

    // Two records that never used a slot are not one slot.
    Song a, b;
    EXPECT_NE(a.data_cache, b.data_cache);
    // A moved record takes its slot along.
    auto slot = source.data_cache.existing();
    Song moved = std::move(source);
    EXPECT_EQ(moved.data_cache.existing(), slot);

    // Covers share theirs the same way.
    Cover cover{"c.jpg"};
    Cover cover_copy = cover;
    EXPECT_EQ(cover_copy.data.existing(), cover.data.existing());
    EXPECT_NE(Cover{"c.jpg"}.data, cover.data);
}

TEST(RecordStorage, ThreadsMakingOneSlotAtOnceAllGetIt) {
    for (int round = 0; round < 20; ++round) {
        const Song shared_song;
        constexpr int kThreads = 8;
        std::vector<std::shared_ptr<SongDataSlot>> seen(kThreads);
        std::vector<Song> copies(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                if (t % 2)
                    copies[static_cast<std::size_t>(t)] = shared_song;
                seen[static_cast<std::size_t>(t)] = shared_song.data_cache;
            });
        for (auto& t : threads)
            t.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(seen[static_cast<std::size_t>(t)], shared_song.data_cache.existing());
            if (t % 2) {
                EXPECT_EQ(copies[static_cast<std::size_t>(t)].data_cache.existing(),
                          shared_song.data_cache.existing());
            }
        }
    }
}

TEST(RecordStorage, LocationsCompareAndEncodeAsPaths) {
    struct Case {
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{""}, {"a.mp3"}, {"Artist/Album/01 Song.mp3"},
                                           {"bad\xFF/x.mp3"}, {"Caf\xC3\xA9/D\xC3\xA9j\xC3\xA0.ogg"}}) {
        Location location = c.text;
        EXPECT_EQ(load::to_bytes_vec(location), load::to_bytes_vec(fs::path(c.text))) << c.text;
        EXPECT_EQ(location, fs::path(c.text));
        EXPECT_EQ(fs::path(location), fs::path(c.text));
        auto bytes = load::to_bytes_vec(location);
        load::BufReader reader{std::span<const std::uint8_t>(bytes)};
        auto back = Location::from_bytes(reader);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->native(), load::utf8_lossy(c.text));
    }
    EXPECT_EQ(Location("a//b.mp3"), Location("a/b.mp3"));
    EXPECT_NE(Location("a/b.mp3"), Location("a/c.mp3"));
    EXPECT_EQ(fs::path("/music") / Location("x/y.mp3"), fs::path("/music/x/y.mp3"));
}
