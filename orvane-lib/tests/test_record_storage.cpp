// How records are stored for large libraries: a cache slot made on first use and freed with its
// record, shared by copies however early they were made, also when made on many threads at once;
// locations kept as text that compare and encode as paths do; tag lists in one block that
// encode as lists of strings; id maps taking blocks of entries made apart; a dbfile's songs read
// on several threads with the result and the errors of one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <thread>

#include "data/song_map_reader.hpp"
#include "db/database.hpp"
#include "db/song_cache.hpp"
#include "load/fd_io.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

using namespace orvane;
using namespace orvane::data;
namespace fs = std::filesystem;

namespace {

load::SharedBytes bytes_of(std::initializer_list<std::uint8_t> b) {
    return std::make_shared<const load::Bytes>(b);
}

// A reader of `bytes` from a file, through a buffer of `capacity` bytes: long texts and records
// straddle its refills.
class FileReader {
public:
    FileReader(const load::Bytes& bytes, std::size_t capacity)
        : fd_(open_with(dir_, bytes)), source_(fd_.get()), reader(source_, capacity) {}

private:
    static UniqueFd open_with(const test::TempDir& dir, const load::Bytes& bytes) {
        fs::path file = dir / "bytes";
        test::write_file(file, std::string(bytes.begin(), bytes.end()));
        return UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    }
    test::TempDir dir_;
    UniqueFd fd_;
    load::FdSource source_;

public:
    load::BufReader reader;
};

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

    auto bytes = cached_data_now(stored, db);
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
    for (const Case& c : std::vector<Case>{{""},
                                           {"a.mp3"},
                                           {"Artist/Album/01 Song.mp3"},
                                           {"bad\xFF/x.mp3"},
                                           {"Caf\xC3\xA9/D\xC3\xA9j\xC3\xA0.ogg"}}) {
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

namespace {

// A library with every kind of field set and unset, `songs` songs long.
Database varied_library(std::size_t songs) {
    Database db = Database::new_empty_in_dir("/nonexistent-orvane-db", "/nonexistent-orvane-lib");
    std::vector<Artist> artists = {Artist{0, "Art\xC3\xAFst", {0}, {}, 2, {{"ImageExt=jpg"}}},
                                   Artist{5, "", {}, {1}, std::nullopt, {}}};
    std::vector<Album> albums = {Album{0, "LP", 0, {}, 4, {{"Year=1999", "x"}}}};
    std::vector<Song> list;
    for (std::size_t i = 0; i < songs; ++i) {
        Song s;
        s.id = i;
        s.location = i % 5 == 0 ? "bad\xFF/" + std::to_string(i) + ".mp3"
                                : "Artist/LP/" + std::to_string(i) + " a longer song title.mp3";
        s.title = i % 3 ? "Title " + std::to_string(i) : "";
        if (i % 2) {
            s.album = 0;
            albums[0].songs.push_back(i);
        }
        s.artist = i % 2 ? 0 : 5;
        if (i % 7 == 0)
            s.more_artists = {5, 0};
        if (i % 4 == 0)
            s.cover = i;
        s.file_size = i * 1000;
        s.duration_millis = i * 7;
        if (i % 2 == 0)
            s.general.tags = {"Genre=Jazz", "Year=" + std::to_string(1900 + i % 100)};
        list.push_back(std::move(s));
    }
    db.sync(std::move(artists), std::move(albums), std::move(list));
    return db;
}

// Keeps every piece handed to it.
class PieceLog final : public load::ByteSink {
public:
    using ByteSink::write_all;
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        pieces.push_back(std::make_shared<const load::Bytes>(data, data + size));
        return {};
    }
    Status write_shared(load::SharedBytes bytes) override {
        pieces.push_back(std::move(bytes));
        return {};
    }
    load::Bytes all() const {
        load::Bytes out;
        for (const auto& p : pieces)
            out.insert(out.end(), p->begin(), p->end());
        return out;
    }
    std::vector<load::SharedBytes> pieces;
};

// What a copy of the library in a SyncDatabase encodes to.
load::Bytes copied_sync_database(const Database& db) {
    proto::Command::SyncDatabase sync;
    for (const auto& [id, a] : db.artists)
        sync.artists.push_back(a);
    for (const auto& [id, a] : db.albums)
        sync.albums.push_back(a);
    for (const auto& [id, s] : db.songs)
        sync.songs.push_back(s);
    return load::to_bytes_vec(proto::Command(std::move(sync)));
}

} // namespace

TEST(InitialStateFromRecords, SameBytesAsACopiedSyncDatabase) {
    // Empty, small, and large enough to be handed over in several pieces.
    for (std::size_t songs : {std::size_t{0}, std::size_t{40}, std::size_t{12'000}}) {
        Database db = varied_library(songs);
        db.queue = Queue::folder({Queue::song(1), Queue::song(0)}, "q", 1);
        db.playing = songs == 40;
        load::Bytes expected = copied_sync_database(db);
        for (const auto& cmd : {proto::Command(proto::Command::QueueUpdate{{}, db.queue}),
                                proto::Command(proto::Command::Resume{}),
                                proto::Command(proto::Command::InitComplete{})}) {
            if (cmd.is<proto::Command::Resume>() && !db.playing)
                continue;
            auto bytes = load::to_bytes_vec(cmd);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        PieceLog log;
        ASSERT_TRUE(db.init_connection(log).ok());
        EXPECT_EQ(log.all(), expected) << songs << " songs";
        if (songs == 12'000) {
            EXPECT_GT(log.pieces.size(), 4u) << "a large library goes in several pieces";
        }
        for (const auto& piece : log.pieces)
            EXPECT_FALSE(piece->empty());
    }
}

TEST(RecordStorage, LocationsKeepEveryByteOfLongAndOddTexts) {
    for (std::size_t length : {1u, 127u, 128u, 16'383u, 16'384u, 300'000u}) {
        std::string text(length, 'x');
        text[length / 2] = '\0'; // a peer may send one; it is kept and sent back as it came
        Location location = text;
        EXPECT_EQ(location.native(), text) << length;
        Location copy = location;
        EXPECT_EQ(copy.text(), text) << length;
        EXPECT_EQ(load::to_bytes_vec(copy), load::to_bytes_vec(text)) << length;
    }
    EXPECT_TRUE(Location("").empty());
    EXPECT_EQ(Location().native(), "");
}

namespace {

load::Bytes u64_bytes(std::uint64_t v) {
    load::Bytes out;
    load::VecSink sink(out);
    (void)load::write_u64(sink, v);
    return out;
}

} // namespace

TEST(RecordStorage, ReservationsFollowTheBytesThatAreThere) {
    // A complete list read from memory is reserved once, exactly.
    std::vector<std::uint64_t> ids(1000);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = i * 3;
    auto bytes = load::to_bytes_vec(ids);
    load::BufReader reader{std::span<const std::uint8_t>(bytes)};
    auto back = load::from_bytes<std::vector<std::uint64_t>>(reader);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, ids);
    EXPECT_EQ(back->capacity(), ids.size());

    // Counts far beyond the bytes reserve nothing for them: the read ends at the end of input
    // instead of taking gigabytes first (2^31 songs would be hundreds of gigabytes).
    load::Bytes input = u64_bytes(1ull << 31);
    load::Bytes one_song = load::to_bytes_vec(Song{});
    for (int i = 0; i < 3; ++i) {
        input.insert(input.end(), 8, 0); // a key, for the map
        input.insert(input.end(), one_song.begin(), one_song.end());
    }
    auto error_of = [&](auto read) -> std::optional<ErrorKind> {
        load::BufReader r{std::span<const std::uint8_t>(input)};
        auto got = read(r);
        if (got.ok())
            return std::nullopt;
        return got.error().kind;
    };
    using SongMap = std::unordered_map<std::uint64_t, Song>;
    EXPECT_EQ(error_of([](auto& r) { return load::from_bytes<SongMap>(r); }),
              ErrorKind::UnexpectedEof);
    EXPECT_EQ(error_of([](auto& r) { return load::from_bytes<std::vector<Song>>(r); }),
              ErrorKind::UnexpectedEof);
    EXPECT_EQ(error_of([](auto& r) { return load::from_bytes<std::vector<std::uint64_t>>(r); }),
              ErrorKind::UnexpectedEof);
}

TEST(RecordStorage, IdListsEncodeAndCompareAsListsOfIds) {
    for (const std::vector<std::uint64_t>& ids : {std::vector<std::uint64_t>{},
                                                  {7},
                                                  {0, UINT64_MAX, 3},
                                                  std::vector<std::uint64_t>(300, 9)}) {
        IdList list = ids;
        EXPECT_EQ(list.size(), ids.size());
        EXPECT_EQ(list.to_vector(), ids);
        EXPECT_EQ(load::to_bytes_vec(list), load::to_bytes_vec(ids));
        auto bytes = load::to_bytes_vec(list);
        load::BufReader reader{std::span<const std::uint8_t>(bytes)};
        auto back = IdList::from_bytes(reader);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, list);
        IdList grown = list;
        grown.push_back(42);
        EXPECT_EQ(grown.size(), ids.size() + 1);
        EXPECT_EQ(grown[ids.size()], 42u);
        EXPECT_EQ(list.to_vector(), ids) << "a copy grows alone";
    }
    EXPECT_NE(IdList({1, 2}), IdList({2, 1}));
}

TEST(RecordStorage, TagListsEncodeAndCompareAsListsOfStrings) {
    using Strings = std::vector<std::string>;
    const std::string big(200'000, 't'); // longer than a reader's buffer and a 3-byte length
    for (const Strings& tags : {Strings{}, Strings{""}, Strings{"Year=1999", "", "Fav"},
                                Strings{"Genre=Rock", big, "x"}, Strings(300, "Fav")}) {
        TagList list = tags;
        EXPECT_EQ(list.size(), tags.size());
        EXPECT_EQ(list.empty(), tags.empty());
        EXPECT_EQ(list.to_vector(), tags);
        EXPECT_EQ(load::to_bytes_vec(list), load::to_bytes_vec(tags));
        // Read back through a small buffer, so long tags arrive over several refills.
        auto bytes = load::to_bytes_vec(tags);
        FileReader file(bytes, 4096);
        auto back = TagList::from_bytes(file.reader);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, list);
        EXPECT_EQ(back->to_vector(), tags);
        TagList grown = list;
        grown.push_back("New");
        EXPECT_EQ(grown.size(), tags.size() + 1);
        EXPECT_TRUE(grown.contains("New"));
        EXPECT_EQ(list.to_vector(), tags) << "a copy grows alone";
        grown.pop_back();
        EXPECT_EQ(grown, list);
    }
    EXPECT_NE(TagList({"a", "b"}), TagList({"b", "a"}));
    EXPECT_NE(TagList({"ab"}), TagList({"a", "b"}));
    EXPECT_NE(TagList({""}), TagList());

    // A count beyond the bytes ends the read at the end of input; a length beyond the limit is
    // refused before anything is read for it.
    load::Bytes many = u64_bytes(1ull << 31);
    load::BufReader short_reader{std::span<const std::uint8_t>(many)};
    auto cut = TagList::from_bytes(short_reader);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, ErrorKind::UnexpectedEof);
    load::Bytes huge = u64_bytes(1);
    load::Bytes length = u64_bytes(load::kMaxStringLength + 1);
    huge.insert(huge.end(), length.begin(), length.end());
    load::BufReader huge_reader{std::span<const std::uint8_t>(huge)};
    auto refused = TagList::from_bytes(huge_reader);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::TooLarge);
}

TEST(RecordStorage, IdMapAgreesWithAHashMapUnderAddsRemovalsAndReplacements) {
    // Ids dense and sparse, so probe runs wrap and removals shift entries back.
    std::mt19937_64 rng(7);
    IdMap<std::string> map;
    std::unordered_map<std::uint64_t, std::string> model;
    for (int step = 0; step < 20'000; ++step) {
        std::uint64_t id = step % 3 ? rng() % 500 : rng();
        switch (rng() % 4) {
        case 0:
        case 1:
            map.insert_or_assign(id, "v" + std::to_string(step));
            model.insert_or_assign(id, "v" + std::to_string(step));
            break;
        case 2: {
            std::uint64_t victim = model.empty() ? id : model.begin()->first;
            EXPECT_EQ(map.erase(victim), model.erase(victim));
            break;
        }
        case 3:
            EXPECT_EQ(map.contains(id), model.count(id) == 1);
            break;
        }
    }
    ASSERT_EQ(map.size(), model.size());
    std::size_t seen = 0;
    for (const auto& [id, value] : map) {
        ASSERT_TRUE(model.count(id)) << id;
        EXPECT_EQ(value, model.at(id));
        ++seen;
    }
    EXPECT_EQ(seen, model.size());
    // Erasing while iterating visits and removes every entry.
    IdMap<std::string> copy = map;
    for (auto it = copy.begin(); it != copy.end();)
        it = copy.erase(it);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(map.size(), model.size()) << "the copy is a map of its own";
}

TEST(RecordStorage, IdMapTakesBlocksAsIfEachEntryWereInserted) {
    IdMap<std::string> map;
    std::unordered_map<std::uint64_t, std::string> model;
    int made = 0;
    // A block of the given ids, each with a value of its own; the model gets them in order.
    auto adopt = [&](const std::vector<std::uint64_t>& ids) {
        IdMap<std::string>::Block block;
        for (std::uint64_t id : ids) {
            std::string value = "b" + std::to_string(made++) + std::string(20, 'x');
            model.insert_or_assign(id, value);
            block.emplace(id, std::move(value));
        }
        map.adopt(std::move(block));
        EXPECT_EQ(block.size(), 0u);
    };
    auto agrees = [&](const std::string& when) {
        ASSERT_EQ(map.size(), model.size()) << when;
        std::size_t seen = 0;
        for (const auto& [id, value] : map) {
            ASSERT_TRUE(model.count(id)) << when << ": " << id;
            EXPECT_EQ(value, model.at(id)) << when;
            ++seen;
        }
        EXPECT_EQ(seen, model.size()) << when;
        std::uint64_t free_id = 0;
        while (model.count(free_id))
            ++free_id;
        EXPECT_EQ(map.smallest_free_id(), free_id) << when;
    };
    auto ids_from = [](std::uint64_t first, std::size_t n) {
        std::vector<std::uint64_t> ids(n);
        for (std::size_t i = 0; i < n; ++i)
            ids[i] = first + i;
        return ids;
    };
    const std::size_t full = IdMap<std::string>::Block::capacity();
    adopt(ids_from(0, full));
    std::vector<std::uint64_t> repeats = ids_from(full, full);
    repeats[3] = 5;          // already in the map
    repeats[9] = repeats[8]; // twice in this block
    adopt(repeats);
    agrees("full blocks");
    adopt(ids_from(2 * full, 10));
    agrees("a part-filled block");
    adopt(ids_from(7, full)); // after a part-filled block, and all of them already there
    agrees("a block after a part-filled one");

    // Then everything mixed, over a map whose blocks have gaps.
    std::mt19937_64 rng(11);
    for (int step = 0; step < 3'000; ++step) {
        std::uint64_t id = rng() % 700;
        switch (rng() % 4) {
        case 0:
            map.insert_or_assign(id, "i" + std::to_string(step));
            model.insert_or_assign(id, "i" + std::to_string(step));
            break;
        case 1:
            EXPECT_EQ(map.erase(id), model.erase(id));
            break;
        case 2: {
            std::vector<std::uint64_t> ids(1 + rng() % full);
            for (auto& i : ids)
                i = rng() % 700;
            adopt(ids);
            break;
        }
        case 3:
            EXPECT_EQ(map.contains(id), model.count(id) == 1);
            break;
        }
    }
    agrees("mixed");

    // A block never taken frees its entries (the leak checker of the sanitizer build sees it).
    IdMap<std::string>::Block dropped;
    dropped.emplace(1, std::string(100, 'd'));
}

TEST(RecordStorage, IdMapEntriesStayWhereTheyAreWhileOthersComeAndGo) {
    IdMap<Song> songs;
    Song first;
    first.title = "first";
    songs.insert_or_assign(0, first);
    const Song* address = songs.get(0);
    for (std::uint64_t id = 1; id < 5'000; ++id)
        songs.insert_or_assign(id, Song{});
    for (std::uint64_t id = 1; id < 5'000; id += 2)
        songs.erase(id);
    EXPECT_EQ(songs.get(0), address);
    EXPECT_EQ(address->title, "first");
    EXPECT_EQ(songs.size(), 2'500u);
    EXPECT_EQ(songs.smallest_free_id(), 1u);
    // A freed slot is used again.
    songs.insert_or_assign(1, Song{});
    EXPECT_EQ(songs.size(), 2'501u);
    EXPECT_EQ(songs.at(1).title, "");
    EXPECT_THROW((void)songs.at(3), std::out_of_range);
}

TEST(RecordStorage, ADbfileClaimingMoreRecordsThanItHoldsFailsWithoutReservingForThem) {
    test::TempDir dir;
    // No artists, no albums, then 2^31 songs claimed and one given.
    load::Bytes file = u64_bytes(0);
    for (const auto& part : {u64_bytes(0), u64_bytes(1ull << 31), u64_bytes(0)})
        file.insert(file.end(), part.begin(), part.end());
    load::Bytes one_song = load::to_bytes_vec(Song{});
    file.insert(file.end(), one_song.begin(), one_song.end());
    test::write_file(dir / "dbfile", std::string(file.begin(), file.end()));
    auto loaded = Database::load_database_from_dir(dir.path(), dir.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, "failed to fill whole buffer");
}

TEST(RecordStorage, Utf8CheckFindsABadByteAtEveryPosition) {
    // The check goes eight bytes at a time through ASCII; a bad byte or a good sequence may
    // sit anywhere in or across those steps.
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            text[at] = '\xFF';
            EXPECT_FALSE(load::is_valid_utf8(text)) << length << " " << at;
            text[at] = '\xC3'; // a lead byte cut off by the next ASCII byte or the end
            EXPECT_FALSE(load::is_valid_utf8(text)) << length << " " << at;
            if (at + 1 < length) {
                text[at + 1] = '\xA9'; // "é"
                EXPECT_TRUE(load::is_valid_utf8(text)) << length << " " << at;
            }
        }
        EXPECT_TRUE(load::is_valid_utf8(std::string(length, 'z')));
    }
}

namespace {

// The encoded song map of `db`, with further entries for keys already there appended: the later
// entry replaces the earlier one, also when they fall into different batches of the reader.
load::Bytes song_map_with_repeats(const Database& db, std::size_t repeats) {
    load::Bytes out;
    load::VecSink sink(out);
    (void)load::write_u64(sink, db.songs.size() + repeats);
    for (const auto& [id, song] : db.songs) {
        (void)load::write_u64(sink, id);
        (void)song.to_bytes(sink);
    }
    for (std::size_t i = 0; i < repeats; ++i) {
        Song again = db.songs.at(i * 3);
        again.title = "again " + std::to_string(i);
        again.general.tags = {"Repeat"};
        (void)load::write_u64(sink, again.id);
        (void)again.to_bytes(sink);
    }
    return out;
}

struct MapRead {
    std::optional<IdMap<Song>> map;
    std::optional<std::string> error;
};

// Read on one thread by the generic map reader, or with `threads` decoding threads; through a
// small buffer, so songs also straddle its refills.
MapRead read_map(const load::Bytes& bytes, std::optional<unsigned> threads) {
    FileReader file(bytes, 1 << 16);
    load::BufReader& r = file.reader;
    auto got = threads ? read_song_map(r, *threads) : IdMap<Song>::from_bytes(r);
    if (!got.ok())
        return {std::nullopt, got.error().message};
    return {std::move(got).value(), std::nullopt};
}

} // namespace

TEST(SongMapReader, ThreadsReadTheSameMapAsOneThread) {
    Database db = varied_library(12'000);
    load::Bytes bytes = song_map_with_repeats(db, 30);
    MapRead alone = read_map(bytes, std::nullopt);
    ASSERT_TRUE(alone.map) << *alone.error;
    EXPECT_EQ(alone.map->at(3).title, "again 1");
    for (unsigned threads : {0u, 1u, 3u}) {
        MapRead read = read_map(bytes, threads);
        ASSERT_TRUE(read.map) << *read.error;
        EXPECT_EQ(*read.map, *alone.map) << threads << " threads";
    }
}

TEST(SongMapReader, ThreadsStopAtTheFirstErrorAsOneThreadDoes) {
    Database db = varied_library(12'000);
    const load::Bytes whole = song_map_with_repeats(db, 0);
    // Lengths in the 9,000th song: its title's past the limit, its location's beyond the input.
    std::size_t entry = 8;
    std::uint64_t passed = 0;
    for (const auto& [id, song] : db.songs) {
        if (passed++ == 9'000)
            break;
        entry += 8 + load::to_bytes_vec(song).size();
    }
    auto u64_at = [&](std::size_t at) { return load::load_big_endian_u64(whole.data() + at); };
    auto with_u64_at = [&](std::size_t at, std::uint64_t v) {
        load::Bytes b = whole;
        for (int i = 7; i >= 0; --i, v >>= 8)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        return b;
    };
    const std::size_t location_length = entry + 16;
    const std::size_t title_length = location_length + 8 + u64_at(location_length);
    std::vector<std::pair<std::string, load::Bytes>> cases;
    cases.emplace_back("title too long", with_u64_at(title_length, load::kMaxStringLength + 1));
    cases.emplace_back("location beyond the input", with_u64_at(location_length, 50u << 20));
    std::mt19937_64 rng(7);
    for (int i = 0; i < 12; ++i) {
        std::size_t cut = 8 + rng() % (whole.size() - 8);
        cases.emplace_back(
            "cut at " + std::to_string(cut),
            load::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    cases.emplace_back("last byte missing", load::Bytes(whole.begin(), whole.end() - 1));
    cases.emplace_back("one song too many", with_u64_at(0, db.songs.size() + 1));
    cases.emplace_back("count past the limit", with_u64_at(0, load::kMaxCount + 1));
    for (const auto& [what, bytes] : cases) {
        MapRead alone = read_map(bytes, std::nullopt);
        ASSERT_TRUE(alone.error) << what;
        MapRead read = read_map(bytes, 3);
        EXPECT_FALSE(read.map) << what;
        EXPECT_EQ(read.error, alone.error) << what;
    }
}
