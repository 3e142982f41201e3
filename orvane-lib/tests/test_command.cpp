// Commands on the wire: tag bytes, payload order, the reader's fallback for unknown tags.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "log_prefixes.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using proto::Command;

namespace {

std::string norm(const std::string& hexbytes) {
    return hex(unhex(hexbytes));
}
std::string enc(const Command& c) {
    return hex(load::to_bytes_vec(c));
}

// Reads until the first error and keeps that error as the last element, so n whole commands give n
// + 1 results: the one byte 30 gives a Pause and an end-of-input error. The limit ends the loop
// should a read neither fail nor advance; an input of 100 or more commands needs a larger max.
std::vector<Result<Command>> decode_all(const load::Bytes& bytes, std::size_t max = 100) {
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    std::vector<Result<Command>> out;
    while (out.size() < max) {
        out.push_back(Command::from_bytes(r));
        if (!out.back().ok())
            break;
    }
    return out;
}

Song song(SongId id, std::string title) {
    Song s;
    s.id = id;
    s.title = std::move(title);
    // Built from s.title, because the parameter has been moved from by this point.
    s.location = "dir/" + s.title + ".mp3";
    s.album = 1;
    s.general.tags = {"Year=2001"};
    return s;
}

// One command of each variant with a non-trivial payload, and its tag byte as the wire fixes it.
std::vector<std::pair<Command, std::uint8_t>> one_of_each() {
    // The entries stand in the order of Command::Variant, which
    // EveryVariantHasItsTagAndReadsBackEqual checks by index, so a new variant needs an entry at
    // its own position. This folder has a random inside it, to send a nested queue through
    // commands that carry one.
    Queue folder = Queue::folder({Queue::song(1), Queue::random({Queue::song(2)})}, "F", 1);
    return {
        {Command::Resume{}, 0xC0},
        {Command::Pause{}, 0x30},
        {Command::Stop{}, 0xF0},
        {Command::NextSong{}, 0xF2},
        {Command::SyncDatabase{{Artist{0, "A", {1}, {2}, 3, {}}},
                               {Album{1, "B", 0, {4}, std::nullopt, {{"t"}}}},
                               {song(4, "s")}},
         0x58},
        {Command::QueueUpdate{{0, 1}, folder}, 0x1C},
        {Command::QueueAdd{{2}, {Queue::song(5), Queue::loop(Queue::song(6), 3, 1)}}, 0x1A},
        {Command::QueueInsert{{}, 7, {Queue::shuffle(folder, ShuffleState::Modified)}}, 0x1E},
        {Command::QueueRemove{{3, 4}}, 0x19},
        {Command::QueueGoto{{0, 2}}, 0x1B},
        {Command::QueueSetShuffle{{1}, {2, 0, 1}}, 0x9B},
        {Command::AddSong{song(0, "new")}, 0x50},
        {Command::AddAlbum{Album{0, "Al", 3, {1, 2}, 5, {}}}, 0x53},
        {Command::AddArtist{Artist{0, "Ar", {}, {7}, std::nullopt, {{"ImageExt=jpg"}}}}, 0x5C},
        {Command::AddCover{Cover{"c/cover.jpg"}}, 0x5D},
        {Command::ModifySong{song(3, "mod")}, 0x90},
        {Command::ModifyAlbum{Album{2, "M", 1, {}, 0, {}}}, 0x93},
        {Command::RemoveSong{5}, 0xD0},
        {Command::RemoveAlbum{6}, 0xD3},
        {Command::RemoveArtist{7}, 0xDC},
        {Command::ModifyArtist{Artist{1, "X", {2}, {}, 9, {}}}, 0x9C},
        {Command::SetSongDuration{3, 1000}, 0xF8},
        {Command::TagSongFlagSet{1, "fav"}, 0xE0},
        {Command::TagSongFlagUnset{1, "fav"}, 0xE1},
        {Command::TagAlbumFlagSet{2, "a"}, 0xE2},
        {Command::TagAlbumFlagUnset{2, "a"}, 0xE3},
        {Command::TagArtistFlagSet{3, "b"}, 0xE6},
        {Command::TagArtistFlagUnset{3, "b"}, 0xE7},
        {Command::TagSongPropertySet{1, "Year=", "1999"}, 0xE9},
        {Command::TagSongPropertyUnset{1, "Year="}, 0xEA},
        {Command::TagAlbumPropertySet{2, "Genre=", "Rock"}, 0xEB},
        {Command::TagAlbumPropertyUnset{2, "Genre="}, 0xEC},
        {Command::TagArtistPropertySet{3, "k", "v"}, 0xEE},
        {Command::TagArtistPropertyUnset{3, "k"}, 0xEF},
        {Command::InitComplete{}, 0x31},
        {Command::Save{}, 0xF3},
        {Command::ErrorInfo{"title", "text"}, 0xDB},
    };
}

} // namespace

// A round trip would still pass if writer and reader changed together; these literal bytes fail as
// soon as the format moves.
TEST(Command, ByteVectors) {
    struct Case {
        Command cmd;
        std::string bytes;
    };
    // Ids, indexes, counts and lengths take 8 bytes here, high byte first, and the lists and texts
    // are preceded by their length. QueueGoto{0, 2} is thus the tag 1B, the count 2, then 0 and 2;
    // the duration 1000 ends in 03 E8. An empty list or text still writes its length of 0, as the
    // path of QueueSetShuffle shows.
    std::vector<Case> cases = {
        {Command::Pause{}, "30"},
        {Command::InitComplete{}, "31"},
        {Command::Save{}, "F3"},
        {Command::RemoveSong{5}, "D0 00 00 00 00 00 00 00 05"},
        {Command::SetSongDuration{3, 1000}, "F8 00 00 00 00 00 00 00 03 00 00 00 00 00 00 03 E8"},
        {Command::QueueGoto{{0, 2}},
         "1B 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02"},
        {Command::TagSongPropertySet{1, "Year=", "1999"}, "E9 00 00 00 00 00 00 00 01"
                                                          " 00 00 00 00 00 00 00 05 59 65 61 72 3D"
                                                          " 00 00 00 00 00 00 00 04 31 39 39 39"},
        {Command::ErrorInfo{"", "oops"},
         "DB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 6F 6F 70 73"},
        {Command::QueueInsert{{1}, 2, {Queue::song(3)}},
         "1E 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01"
         " 00 00 00 00 00 00 00 02"
         " 00 00 00 00 00 00 00 01 FF FF 00 00 00 00 00 00 00 03"},
        {Command::QueueSetShuffle{{}, {1, 0}},
         "9B 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enc(c.cmd), norm(c.bytes)) << c.cmd.name();
}

TEST(Command, EveryVariantHasItsTagAndReadsBackEqual) {
    std::set<std::uint8_t> tags;
    auto all = one_of_each();
    // Fails when a variant is added without an entry in one_of_each, which several tests below
    // rely on to be complete.
    ASSERT_EQ(all.size(), std::variant_size_v<Command::Variant>);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& [cmd, tag] = all[i];
        EXPECT_EQ(cmd.v.index(), i) << "declared order";
        load::Bytes bytes = load::to_bytes_vec(cmd);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0], tag) << cmd.name();
        tags.insert(tag);
        load::BufReader r{std::span<const std::uint8_t>(bytes)};
        auto back = Command::from_bytes(r);
        ASSERT_TRUE(back.ok()) << cmd.name() << ": " << back.error().message;
        EXPECT_EQ(*back, cmd) << cmd.name();
        // A byte left over here would be taken for the tag of the next command when commands
        // follow one another in a stream.
        EXPECT_EQ(r.buffered(), 0u) << cmd.name() << " consumed exactly its bytes";
    }
    EXPECT_EQ(tags.size(), all.size());
}

TEST(Command, CommandsReadOneAfterAnother) {
    load::Bytes stream;
    for (const auto& [cmd, tag] : one_of_each()) {
        auto b = load::to_bytes_vec(cmd);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    auto got = decode_all(stream);
    auto all = one_of_each();
    // The extra result is the error at the end of the stream: 37 commands give 38 results, within
    // decode_all's default limit of 100.
    ASSERT_EQ(got.size(), all.size() + 1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(got[i].ok());
        EXPECT_EQ(*got[i], all[i].first);
    }
    EXPECT_EQ(got.back().error().kind, ErrorKind::UnexpectedEof);
}

TEST(Command, UnknownTagReadsAsStopAndConsumesOneByte) {
    // 00 is no tag and 30 is Pause. If the reader swallowed more than the unknown byte, Pause
    // would be missing from the results.
    load::Bytes bytes = unhex("00 30");
    testing::internal::CaptureStderr();
    auto got = decode_all(bytes);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0]->is<Command::Stop>());
    EXPECT_TRUE(got[1]->is<Command::Pause>());
    EXPECT_FALSE(got[2].ok());
    EXPECT_EQ(err, kWarn + "unexpected byte when reading command; stopping playback.\n");
}

// The reader for runs: an unknown tag is told apart from a Stop, silently, one byte at a time.
TEST(Command, UnknownTagReadsAsNothingForReadersOfRuns) {
    // F0 is a real Stop, while 00 and 01 are no tags. from_bytes would give Stop for all three,
    // and a caller could not tell them apart.
    load::Bytes bytes = unhex("00 F0 01 30");
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    testing::internal::CaptureStderr();
    std::vector<std::string> got;
    for (;;) {
        auto c = Command::from_bytes_or_unknown(r);
        if (!c.ok())
            break;
        got.push_back(*c ? (*c)->name() : "unknown");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, (std::vector<std::string>{"unknown", "Stop", "unknown", "Pause"}));
}

TEST(Command, EveryByteThatIsNoTagIsAStop) {
    std::set<std::uint8_t> tags;
    for (const auto& [cmd, tag] : one_of_each())
        tags.insert(tag);
    int unknown = 0;
    testing::internal::CaptureStderr();
    // An int, because a byte-sized counter would wrap from 255 to 0 and the loop would never end.
    for (int b = 0; b < 256; ++b) {
        if (tags.count(static_cast<std::uint8_t>(b)))
            continue;
        ++unknown;
        // The C0 behind the unknown byte is a Resume; it is read intact only if exactly one byte
        // was consumed, so three results are expected: Stop, Resume and the end.
        load::Bytes bytes{static_cast<std::uint8_t>(b), 0xC0};
        auto got = decode_all(bytes);
        ASSERT_EQ(got.size(), 3u) << b;
        EXPECT_TRUE(got[0]->is<Command::Stop>()) << b;
        EXPECT_TRUE(got[1]->is<Command::Resume>()) << b;
    }
    std::string err = testing::internal::GetCapturedStderr();
    // 37 distinct tags leave 219 byte values that are no tag, and each of them has to print the
    // warning, so the expected text is the line repeated 219 times.
    EXPECT_EQ(unknown, 256 - 37);
    std::string line = kWarn + "unexpected byte when reading command; stopping playback.\n";
    std::string expected;
    for (int i = 0; i < unknown; ++i)
        expected += line;
    EXPECT_EQ(err, expected);
}

TEST(Command, TruncatedCommandIsAnErrorNotACommand) {
    // The tag of RemoveSong and only four bytes of its id.
    auto got = decode_all(unhex("D0 00 00 00 00"));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(got[0].ok());
    EXPECT_EQ(got[0].error().message, "failed to fill whole buffer");

    // Every cut of every command fails the same way.
    for (const auto& [cmd, tag] : one_of_each()) {
        load::Bytes bytes = load::to_bytes_vec(cmd);
        // The cuts run from 0, an empty input, to one byte short of the whole; a command of a lone
        // tag byte has only the empty cut.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            load::Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            load::BufReader r{std::span<const std::uint8_t>(part)};
            auto back = Command::from_bytes(r);
            ASSERT_FALSE(back.ok()) << cmd.name() << " cut at " << cut;
            EXPECT_EQ(back.error().kind, ErrorKind::UnexpectedEof);
        }
    }
}

TEST(Command, InvalidUtf8AndCachesAfterARoundTrip) {
    // FF can never occur in valid UTF-8, and neither can the C0 used further down, so both titles
    // have to come back with the replacement character.
    Song s = song(2, "t\xFF");
    // The arguments mean one byte of value 7. With an empty slot, the later check for no cached
    // data would pass even if the cache went over the wire.
    s.data_cache->state = SongDataSlot::Loaded{std::make_shared<const load::Bytes>(1, 7)};
    Command cmd{Command::ModifySong{s}};
    // A copy shares the song's cache slot.
    Command copy = cmd;
    EXPECT_EQ(copy.as<Command::ModifySong>()->song.data_cache, s.data_cache);

    load::Bytes bytes = load::to_bytes_vec(cmd);
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    auto back = Command::from_bytes(r);
    ASSERT_TRUE(back.ok());
    const Song& got = back->as<Command::ModifySong>()->song;
    EXPECT_EQ(got.title, "t\xEF\xBF\xBD");
    // The cache does not travel with the command: the decoded song has a slot of its own with
    // nothing in it, while a plain copy shares the slot.
    EXPECT_FALSE(got.cached_data().has_value());
    EXPECT_NE(got.data_cache, s.data_cache);

    Command info{Command::ErrorInfo{"\xC0", "ok"}};
    load::Bytes info_bytes = load::to_bytes_vec(info);
    load::BufReader r2{std::span<const std::uint8_t>(info_bytes)};
    auto info_back = Command::from_bytes(r2);
    ASSERT_TRUE(info_back.ok());
    EXPECT_EQ(info_back->as<Command::ErrorInfo>()->title, "\xEF\xBF\xBD");
    EXPECT_EQ(info_back->as<Command::ErrorInfo>()->text, "ok");
}

TEST(Command, HugeCountInsideACommandEndsTheRead) {
    // SyncDatabase claiming 2^40 artists: refused up front, nothing allocated for them.
    auto got = decode_all(unhex("58 00 00 01 00 00 00 00 00"));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(got[0].ok());
    // The kind matters: a reader that started on the elements would run out of input and report
    // UnexpectedEof, so TooLarge shows that the count itself was refused.
    EXPECT_EQ(got[0].error().kind, ErrorKind::TooLarge);
    // An ErrorInfo whose title claims 1 GiB.
    auto info = decode_all(unhex("DB 00 00 00 00 40 00 00 00 61"));
    ASSERT_FALSE(info[0].ok());
    EXPECT_EQ(info[0].error().kind, ErrorKind::TooLarge);
}
