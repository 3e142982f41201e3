// Library records: their encodings, how copies share caches, and how a cover's bytes are read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "db/database.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// Expected strings are written in upper case with blanks between the bytes. Going through unhex
// and hex again gives them the spelling that hex uses, so a comparison depends on the byte values
// alone.
std::string norm(const std::string& hexbytes) {
    return hex(unhex(hexbytes));
}

// The reader only looks at the bytes and does not own them. Callers may still pass a temporary,
// because it lives until the end of the full expression that contains the call. Bytes left over
// after the record are not checked here.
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
        // With a budget of 20, writes of 8, 8 and 4 bytes fit exactly, as 20 > 20 is false. One
        // more write of 8 would make 28 and is refused whole.
        if (held.size() + size > limit_)
            return Error::other("sink is full");
        held.insert(held.end(), data, data + size);
        return {};
    }
    load::Bytes held;

private:
    std::size_t limit_;
};

// The album, the further artists and the tags stay unset. The expected bytes below depend on these
// exact values, so a change here must be carried over to them.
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
    // Numbers take 8 bytes, highest byte first, and texts and lists start with an 8-byte count. CC
    // stands for an absent optional, here the album, and 3A comes before the value of a present
    // one, here cover 7. The duration 180000 is 02 BF 20 in hex. The smallest song adds up as
    // eight 8-byte numbers or counts plus two single CC bytes, which is 66.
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
    // The count before a list is the number of its elements, not of its bytes: {3, 4} gives a
    // count of 2 and then 16 bytes.
    Album album{1, "N", 2, {3, 4}, 5, GeneralData{{"x"}}};
    EXPECT_EQ(hex(load::to_bytes_vec(album)),
              norm("00 00 00 00 00 00 00 01"
                   " 00 00 00 00 00 00 00 01 4E"
                   " 00 00 00 00 00 00 00 02"
                   " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04"
                   " 3A 00 00 00 00 00 00 00 05"
                   " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 78"));
    // The two lists follow each other with a count each, so {7} and {8, 9} cannot run together.
    // The absent value after them takes the single byte CC.
    Artist artist{6, "A", {7}, {8, 9}, std::nullopt, GeneralData{}};
    EXPECT_EQ(hex(load::to_bytes_vec(artist)),
              norm("00 00 00 00 00 00 00 06"
                   " 00 00 00 00 00 00 00 01 41"
                   " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 07"
                   " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 09"
                   " CC"
                   " 00 00 00 00 00 00 00 00"));
    // An empty tag is not dropped. It counts towards the 2 at the front and is written as a length
    // of zero.
    EXPECT_EQ(hex(load::to_bytes_vec(GeneralData{{"Year=1999", ""}})),
              norm("00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 09 59 65 61 72 3D 31 39 39 39"
                   " 00 00 00 00 00 00 00 00"));
}

TEST(Records, ReadingAndWritingAgainGivesTheSameBytes) {
    Song s = sample_song();
    // These are the fields that sample_song leaves empty, so the round trip covers a present album
    // and lists with elements.
    s.album = 3;
    s.more_artists = {4, 5};
    s.general.tags = {"Year=1999", "fav"};
    load::Bytes bytes = load::to_bytes_vec(s);
    auto back = decode<Song>(bytes);
    ASSERT_TRUE(back.ok());
    // The decoded song has a data_cache of its own, so this can hold only if comparing songs
    // leaves that pointer out.
    EXPECT_EQ(*back, s);
    EXPECT_EQ(load::to_bytes_vec(*back), bytes);

    // The list is deliberately not sorted and contains id 0: the order must survive, and 0 must
    // count as an ordinary id.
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
    // Each text is broken in another way: FF never occurs in UTF-8, C3 opens a two-byte sequence
    // that the end of the text cuts off, and 80 is a continuation byte with nothing before it.
    // Each bad byte comes back as U+FFFD, which is EF BF BD.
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
    // The loop runs from the empty input to one byte short of the full record. The tag is the last
    // thing written, so even the longest part ends inside its text, as "ta", and has to fail.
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
    // Id and name fill the sink to exactly 20 bytes, so the next field, an 8-byte number, is
    // refused. The sink's own error has to come out of to_bytes unchanged.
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

// The bytes of a cover's reply, whether kept in memory or sent from its file.
std::string body_text(std::optional<CoverBody> body) {
    if (!body)
        return "nothing";
    if (auto* bytes = std::get_if<load::SharedBytes>(&*body))
        return std::string((*bytes)->begin(), (*bytes)->end());
    auto& file = std::get<load::SizedFile>(*body);
    auto bytes = load::read_up_to(file.fd.get(), file.size);
    return bytes.ok() ? "from file: " + std::string(bytes->begin(), bytes->end()) : "read failed";
}

TEST(Records, CoverEncodesOnlyItsLocationAndReadsBackUncached) {
    TempDir dir;
    write_file(dir / "front.jpg", "JPEG");
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    Cover cover{"front.jpg"};
    ASSERT_EQ(body_text(cover_bytes(cover, db)), "JPEG");
    EXPECT_TRUE(cover.data->holds_bytes());
    EXPECT_EQ(hex(load::to_bytes_vec(cover)), hex(load::to_bytes_vec(std::string("front.jpg"))));
    auto back = decode<Cover>(load::to_bytes_vec(cover));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->location, cover.location);
    EXPECT_FALSE(back->data->holds_bytes());
    EXPECT_NE(back->data, cover.data);
    Cover copy = cover;
    EXPECT_EQ(copy.data, cover.data);
}

TEST(Records, CoverOfAMissingFileYieldsNothingUntilTheFileExists) {
    TempDir dir;
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    Cover cover{"cover.png"};
    EXPECT_EQ(body_text(cover_bytes(cover, db)), "nothing");
    EXPECT_EQ(body_text(cover_bytes(cover, db)), "nothing");

    write_file(dir / "cover.png", "PNGDATA");
    EXPECT_EQ(body_text(cover_bytes(cover, db)), "PNGDATA");
    // Kept: later requests get the same bytes even after the file changed.
    write_file(dir / "cover.png", "OTHER");
    Cover copy = cover;
    EXPECT_EQ(body_text(cover_bytes(copy, db)), "PNGDATA");
}

// Opens of a file, as the kernel reports them.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_.valid())
            // Closes too: the kernel merges an event with an identical one still unread.
            ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_CLOSE);
    }
    bool valid() const { return fd_.valid(); }
    int opens() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                opens_ += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
        return opens_;
    }

private:
    UniqueFd fd_;
    int opens_ = 0;
};

TEST(Records, TwoRequestsForAnUncachedCoverReadTheFileOnce) {
    // The first request is held, with the cover's cache lock, at its look at the database; the
    // second one comes meanwhile. Both then get the bytes of one open of the file.
    TempDir dir;
    write_file(dir / "cover.jpg", "JPEG");
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    OpenCounter counter(dir / "cover.jpg");
    ASSERT_TRUE(counter.valid());
    Cover cover{"cover.jpg"};
    Cover other = cover;

    std::string first, second;
    std::atomic<int> first_id{0}, second_id{0};
    std::optional<std::thread> a, b;
    {
        auto held = db.lock();
        a.emplace([&] {
            first_id = this_thread_id();
            first = body_text(cover_bytes(cover, db));
        });
        ASSERT_TRUE(wait_until_blocked(first_id, 5000ms));
        b.emplace([&] {
            second_id = this_thread_id();
            second = body_text(cover_bytes(other, db));
        });
        ASSERT_TRUE(wait_until_blocked(second_id, 5000ms));
    }
    a->join();
    b->join();
    EXPECT_EQ(first, "JPEG");
    EXPECT_EQ(second, "JPEG");
    EXPECT_EQ(counter.opens(), 1);
}

void make_sparse(const fs::path& path, std::uint64_t size) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// The covers' bytes together stay within one budget: the least recently used are let go, and
// bytes still being sent count until the reply is done; a cover that finds no room is sent
// from its file.
TEST(Records, CoversKeepBytesWithinOneBudgetLeastRecentlyUsedFirstOut) {
    TempDir dir;
    const std::uint64_t size = kCoverMemoryBytes * 3 / 8; // two fit, three do not
    for (const char* name : {"a", "b", "c"})
        make_sparse(dir / name, size);
    SharedDatabase db(Database::new_empty_in_dir(dir / "db", dir.path()));
    Cover a{"a"}, b{"b"}, c{"c"};
    auto kept = [&] {
        return std::string(a.data->holds_bytes() ? "a" : "") + (b.data->holds_bytes() ? "b" : "") +
               (c.data->holds_bytes() ? "c" : "");
    };
    auto in_memory = [](const std::optional<CoverBody>& body) {
        return body && std::holds_alternative<load::SharedBytes>(*body);
    };
    EXPECT_TRUE(in_memory(cover_bytes(a, db)));
    EXPECT_TRUE(in_memory(cover_bytes(b, db)));
    EXPECT_EQ(kept(), "ab");
    EXPECT_TRUE(in_memory(cover_bytes(a, db))); // b is now the least recently used
    EXPECT_TRUE(in_memory(cover_bytes(c, db)));
    EXPECT_EQ(kept(), "ac");

    // Replies still sending a's and c's bytes: letting them go frees nothing, so b is sent
    // from its file, and nothing is kept once the replies are done.
    auto sending_a = cover_bytes(a, db);
    auto sending_c = cover_bytes(c, db);
    auto from_file = cover_bytes(b, db);
    ASSERT_TRUE(from_file.has_value());
    ASSERT_TRUE(std::holds_alternative<load::SizedFile>(*from_file));
    EXPECT_EQ(std::get<load::SizedFile>(*from_file).size, size);
    EXPECT_EQ(kept(), "");
    sending_a.reset();
    sending_c.reset();
    EXPECT_TRUE(in_memory(cover_bytes(b, db)));
    EXPECT_EQ(kept(), "b");
}
