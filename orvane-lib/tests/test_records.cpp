// Library records: their encodings, how copies share caches, and how a cover's bytes are read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "data/database.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

std::string norm(const std::string& hexbytes) {
    return hex(unhex(hexbytes));
}

template <class T> Result<T> decode(const load::Bytes& bytes) {
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    return load::from_bytes<T>(r);
}

// Accepts writes up to a byte budget; the write that would pass it fails and writes nothing.
class LimitSink final : public load::ByteSink {
public:
    using ByteSink::write_all;
    explicit LimitSink(std::size_t limit) : limit_(limit) {}
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        if (held.size() + size > limit_)
            return Error::other("sink is full");
        held.insert(held.end(), data, data + size);
        return {};
    }
    load::Bytes held;

private:
    std::size_t limit_;
};

Song sample_song() {
    Song s;
    s.id = 9;
    s.location = "a.mp3";
    s.title = "T";
    s.artist = 2;
    s.cover = 7;
    s.file_size = 1000;
    s.duration_millis = 180000;
    return s;
}

} // namespace

TEST(Records, SongEncodesFieldsInOrder) {
    EXPECT_EQ(hex(load::to_bytes_vec(sample_song())), norm("00 00 00 00 00 00 00 09"
                                                           " 00 00 00 00 00 00 00 05 61 2E 6D 70 33"
                                                           " 00 00 00 00 00 00 00 01 54"
                                                           " CC"
                                                           " 00 00 00 00 00 00 00 02"
                                                           " 00 00 00 00 00 00 00 00"
                                                           " 3A 00 00 00 00 00 00 00 07"
                                                           " 00 00 00 00 00 00 03 E8"
                                                           " 00 00 00 00 00 02 BF 20"
                                                           " 00 00 00 00 00 00 00 00"));
    // The smallest song: empty texts and lists, no album, no cover.
    EXPECT_EQ(load::to_bytes_vec(Song{}).size(), 66u);
}

TEST(Records, AlbumArtistAndTagsEncodeFieldsInOrder) {
    Album album{1, "N", 2, {3, 4}, 5, GeneralData{{"x"}}};
    EXPECT_EQ(hex(load::to_bytes_vec(album)),
              norm("00 00 00 00 00 00 00 01"
                   " 00 00 00 00 00 00 00 01 4E"
                   " 00 00 00 00 00 00 00 02"
                   " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04"
                   " 3A 00 00 00 00 00 00 00 05"
                   " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 78"));
    Artist artist{6, "A", {7}, {8, 9}, std::nullopt, GeneralData{}};
    EXPECT_EQ(hex(load::to_bytes_vec(artist)),
              norm("00 00 00 00 00 00 00 06"
                   " 00 00 00 00 00 00 00 01 41"
                   " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 07"
                   " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 09"
                   " CC"
                   " 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(hex(load::to_bytes_vec(GeneralData{{"Year=1999", ""}})),
              norm("00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 09 59 65 61 72 3D 31 39 39 39"
                   " 00 00 00 00 00 00 00 00"));
}

TEST(Records, ReadingAndWritingAgainGivesTheSameBytes) {
    Song s = sample_song();
    s.album = 3;
    s.more_artists = {4, 5};
    s.general.tags = {"Year=1999", "fav"};
    load::Bytes bytes = load::to_bytes_vec(s);
    auto back = decode<Song>(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
    EXPECT_EQ(load::to_bytes_vec(*back), bytes);

    Album album{2, "Album", 1, {0, 4, 2}, std::nullopt, GeneralData{{"a", "b"}}};
    auto album_back = decode<Album>(load::to_bytes_vec(album));
    ASSERT_TRUE(album_back.ok());
    EXPECT_EQ(*album_back, album);

    Artist artist{3, "Artist", {1}, {}, 4, GeneralData{{"ImageExt=png"}}};
    auto artist_back = decode<Artist>(load::to_bytes_vec(artist));
    ASSERT_TRUE(artist_back.ok());
    EXPECT_EQ(*artist_back, artist);
}

TEST(Records, InvalidUtf8ComesBackReplaced) {
    Song s = sample_song();
    s.location = "a\xFF.mp3";
    s.title = "b\xC3";
    s.general.tags = {"\x80x"};
    auto back = decode<Song>(load::to_bytes_vec(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->location.native(), "a\xEF\xBF\xBD.mp3");
    EXPECT_EQ(back->title, "b\xEF\xBF\xBD");
    EXPECT_EQ(back->general.tags, std::vector<std::string>{"\xEF\xBF\xBDx"});
    // Writing the lossy record again is stable.
    EXPECT_EQ(load::to_bytes_vec(*decode<Song>(load::to_bytes_vec(*back))),
              load::to_bytes_vec(*back));
}

TEST(Records, TruncatedRecordsGiveTheEndOfInputError) {
    Song s = sample_song();
    s.general.tags = {"tag"};
    load::Bytes bytes = load::to_bytes_vec(s);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        load::Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        auto got = decode<Song>(part);
        ASSERT_FALSE(got.ok()) << cut;
        EXPECT_EQ(got.error().message, "failed to fill whole buffer");
    }
}

TEST(Records, FailedWriteStopsAtTheFailingField) {
    Album album{1, "name", 2, {3}, 5, GeneralData{{"x"}}};
    // Budget for the first two fields only: id (8) and name (8 + 4).
    LimitSink sink(8 + 8 + 4);
    Status st = album.to_bytes(sink);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "sink is full");
    EXPECT_EQ(hex(sink.held), norm("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 04 6E 61 6D 65"));
}

TEST(Records, SongCopiesShareTheDataCache) {
    Song source = sample_song();
    auto bytes = std::make_shared<const load::Bytes>(load::Bytes{1, 2, 3});
    source.data_cache->state = SongDataSlot::Loaded{bytes};
    Song copy = source;
    ASSERT_TRUE(copy.cached_data().has_value());
    EXPECT_EQ(**copy.cached_data(), *bytes);
    EXPECT_TRUE(copy.uncache_data());
    EXPECT_FALSE(source.cached_data().has_value());

    // A command holding a song shares the cache the same way.
    source.data_cache->state = SongDataSlot::Loaded{bytes};
    proto::Command cmd{proto::Command::AddSong{source}};
    proto::Command cmd_copy = cmd;
    EXPECT_EQ(cmd_copy.as<proto::Command::AddSong>()->song.data_cache, source.data_cache);

    // A decoded song starts with a slot of its own, empty.
    auto decoded = decode<Song>(load::to_bytes_vec(source));
    ASSERT_TRUE(decoded.ok());
    EXPECT_NE(decoded->data_cache, source.data_cache);
    EXPECT_FALSE(decoded->cached_data().has_value());
}

TEST(Records, CoverEncodesOnlyItsLocationAndReadsBackUncached) {
    Cover cover{"art/front.jpg"};
    cover.data->data.emplace(Clock::now(), std::make_shared<const load::Bytes>(load::Bytes{9}));
    EXPECT_EQ(hex(load::to_bytes_vec(cover)),
              hex(load::to_bytes_vec(std::string("art/front.jpg"))));
    auto back = decode<Cover>(load::to_bytes_vec(cover));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->location, cover.location);
    EXPECT_FALSE(back->data->data.has_value());
    EXPECT_NE(back->data, cover.data);
    Cover copy = cover;
    EXPECT_EQ(copy.data, cover.data);
}

TEST(Records, CoverOfAMissingFileYieldsNothingUntilTheFileExists) {
    TempDir dir;
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    Cover cover{"cover.png"};
    int calls = 0;
    auto count = [&](const load::Bytes&) { ++calls; };
    EXPECT_FALSE(cover.get_bytes(db, count));
    EXPECT_FALSE(cover.get_bytes(db, count));
    EXPECT_EQ(calls, 0);

    write_file(dir / "cover.png", "PNGDATA");
    std::string seen;
    EXPECT_TRUE(
        cover.get_bytes(db, [&](const load::Bytes& b) { seen.assign(b.begin(), b.end()); }));
    EXPECT_EQ(seen, "PNGDATA");
    // Kept: later requests get the same bytes even after the file changed.
    write_file(dir / "cover.png", "OTHER");
    Cover copy = cover;
    EXPECT_TRUE(copy.get_bytes(db, [&](const load::Bytes& b) { seen.assign(b.begin(), b.end()); }));
    EXPECT_EQ(seen, "PNGDATA");
}

TEST(Records, TwoRequestsForAnUncachedCoverReadTheFileOnce) {
    // The cover is a FIFO: a second read of it would find no writer and get nothing, so both
    // requests can only see the bytes if the second one is served from the cache.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "cover.jpg").c_str(), 0600), 0);
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    Cover cover{"cover.jpg"};
    Cover other = cover;

    std::mutex m;
    std::string first, second;
    std::atomic<bool> second_done{false};
    std::atomic<bool> second_ok{false};
    std::atomic<int> first_id{0}, second_id{0};
    std::thread a([&] {
        first_id = this_thread_id();
        cover.get_bytes(db, [&](const load::Bytes& b) {
            std::lock_guard lock(m);
            first.assign(b.begin(), b.end());
        });
    });
    std::thread b;
    // The first request waits at the FIFO; the second one comes while it waits.
    ASSERT_TRUE(wait_until_blocked(first_id, 5000ms));
    b = std::thread([&] {
        second_id = this_thread_id();
        second_ok = other.get_bytes(db, [&](const load::Bytes& bytes) {
            std::lock_guard lock(m);
            second.assign(bytes.begin(), bytes.end());
        });
        second_done = true;
    });
    ASSERT_TRUE(wait_until_blocked(second_id, 5000ms));
    {
        UniqueFd fd(::open((dir / "cover.jpg").c_str(), O_WRONLY));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::write(fd.get(), "JPEG", 4), 4);
    }
    a.join();
    bool finished = wait_until([&] { return second_done.load(); }, 5000ms);
    if (!finished) {
        // The second request opened the FIFO again: unblock it so the test can end.
        UniqueFd unblock(::open((dir / "cover.jpg").c_str(), O_WRONLY | O_NONBLOCK));
    }
    b.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(second_ok);
    EXPECT_EQ(first, "JPEG");
    EXPECT_EQ(second, "JPEG");
}
