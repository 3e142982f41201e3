// The queue tree: node encoding with its fallbacks, and the read-only queries (current song,
// next node, song count, playing-time sums).
#include <gtest/gtest.h>

#include <map>

#include "data/queue.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;

namespace {

using Q = Queue;

std::string norm(const std::string& hexbytes) {
    return hex(unhex(hexbytes));
}

Result<Queue> decode(const load::Bytes& bytes) {
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    return Queue::from_bytes(r);
}

Queue disabled(Queue q) {
    q.enabled = false;
    return q;
}

// Hex of `n` nested Loops (total 0, done 0) around a Song, as raw bytes: no tree is built, so
// any depth can be fed to the reader.
load::Bytes nested_loops(std::size_t n) {
    load::Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(0xFF);
        out.push_back(0xC0);
        out.insert(out.end(), 16, 0x00);
    }
    out.push_back(0xFF);
    out.push_back(0xFF);
    out.insert(out.end(), 8, 0x00);
    return out;
}

Queue nested_folders(std::size_t depth) {
    Queue q = Q::song(1);
    for (std::size_t i = 1; i < depth; ++i)
        q = Q::folder({std::move(q)});
    return q;
}

} // namespace

TEST(QueueTree, NodeEncodings) {
    struct Case {
        Queue node;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {Q::song(2), "FF FF 00 00 00 00 00 00 00 02"},
        {disabled(Q::song(2)), "00 FF 00 00 00 00 00 00 00 02"},
        {Q::folder({Q::song(2)}, "ab", 1),
         "FF 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 FF FF 00 00 00 00 00 00 00 02"
         " 00 00 00 00 00 00 00 02 61 62"},
        {Q::loop(Q::song(4), 3, 1),
         "FF C0 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 01 FF FF 00 00 00 00 00 00 00 04"},
        {Q::random({Q::song(5), Q::song(6)}),
         "FF 30 00 00 00 00 00 00 00 02 FF FF 00 00 00 00 00 00 00 05"
         " FF FF 00 00 00 00 00 00 00 06"},
        {Q::shuffle(Q::song(7), ShuffleState::NotShuffled),
         "FF 0C FF FF 00 00 00 00 00 00 00 07 01"},
        {Q::shuffle(Q::song(7), ShuffleState::Modified), "FF 0C FF FF 00 00 00 00 00 00 00 07 02"},
        {Q::shuffle(Q::song(7), ShuffleState::Shuffled), "FF 0C FF FF 00 00 00 00 00 00 00 07 04"},
    };
    for (const auto& c : cases) {
        load::Bytes bytes = load::to_bytes_vec(c.node);
        EXPECT_EQ(hex(bytes), norm(c.bytes));
        auto back = decode(bytes);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, c.node);
    }
}

TEST(QueueTree, EnabledByteIsReadByBitCountAndWrittenPlain) {
    struct Case {
        std::uint8_t byte;
        bool enabled;
    };
    for (auto c : std::vector<Case>{{0x0F, true},
                                    {0xF0, true},
                                    {0xFF, true},
                                    {0x07, false},
                                    {0x00, false},
                                    {0x81, false}}) {
        load::Bytes bytes = unhex("00 FF 00 00 00 00 00 00 00 01");
        bytes[0] = c.byte;
        auto q = decode(bytes);
        ASSERT_TRUE(q.ok());
        EXPECT_EQ(q->enabled, c.enabled) << int(c.byte);
        EXPECT_EQ(load::to_bytes_vec(*q)[0], c.enabled ? 0xFF : 0x00);
    }
}

TEST(QueueTree, UnknownContentTagIsAnInvalidFolderAndReadsNoPayload) {
    // A folder of two children, the first with tag 0x01: its would-be payload is the next node.
    load::Bytes bytes = unhex("FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02"
                              " 0F 01"
                              " 00 FF 00 00 00 00 00 00 00 07"
                              " 00 00 00 00 00 00 00 00");
    auto q = decode(bytes);
    ASSERT_TRUE(q.ok()) << q.error().message;
    const auto* f = q->as<QueueContent::Folder>();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->content.size(), 2u);
    const Queue& invalid = f->content[0];
    EXPECT_TRUE(invalid.enabled);
    ASSERT_NE(invalid.as<QueueContent::Folder>(), nullptr);
    EXPECT_EQ(invalid.as<QueueContent::Folder>()->name, "<invalid byte received>");
    EXPECT_EQ(invalid.as<QueueContent::Folder>()->index, 0u);
    EXPECT_TRUE(invalid.as<QueueContent::Folder>()->content.empty());
    EXPECT_FALSE(f->content[1].enabled);
    EXPECT_EQ(f->content[1], disabled(Q::song(7)));

    load::Bytes lone = unhex("FF 01 00 00 00 00 00 00 00 07");
    load::BufReader r{std::span<const std::uint8_t>(lone)};
    ASSERT_TRUE(Queue::from_bytes(r).ok());
    EXPECT_EQ(*r.read_u64(), 7u);
}

TEST(QueueTree, UnknownShuffleStateWarnsAndReadsShuffled) {
    load::Bytes bytes = unhex("FF 0C FF FF 00 00 00 00 00 00 00 07 03");
    testing::internal::CaptureStderr();
    auto q = decode(bytes);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->as<QueueContent::Shuffle>()->state, ShuffleState::Shuffled);
    EXPECT_EQ(err,
              "[warn] received 3 as ShuffleState, which is invalid. defaulting to Shuffled.\n");
}

TEST(QueueTree, NestingIsBoundedWhenReading) {
    auto at_limit = decode(load::to_bytes_vec(nested_folders(load::kMaxNesting)));
    ASSERT_TRUE(at_limit.ok());
    EXPECT_EQ(at_limit->depth(), load::kMaxNesting);
    auto beyond = decode(load::to_bytes_vec(nested_folders(load::kMaxNesting + 1)));
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().kind, ErrorKind::TooDeep);
    // A hostile stream nested a million levels deep ends the read without exhausting the stack.
    auto hostile = decode(nested_loops(1'000'000));
    ASSERT_FALSE(hostile.ok());
    EXPECT_EQ(hostile.error().kind, ErrorKind::TooDeep);
    // Deep but within the limit through Loops too.
    EXPECT_TRUE(decode(nested_loops(load::kMaxNesting - 1)).ok());
}

TEST(QueueTree, TruncatedNodeIsAnIoError) {
    load::Bytes bytes = load::to_bytes_vec(
        Q::folder({Q::loop(Q::shuffle(Q::folder({Q::song(1)}, "x")), 2), Q::random({Q::song(2)})}));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        load::Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        auto q = decode(part);
        ASSERT_FALSE(q.ok()) << cut;
        EXPECT_EQ(q.error().kind, ErrorKind::UnexpectedEof);
    }
}

TEST(QueueTree, Len) {
    struct Case {
        Queue node;
        std::size_t len;
    };
    Queue two = Q::folder({Q::song(1), Q::song(2)});
    std::vector<Case> cases = {
        {Q::song(1), 1},
        {disabled(Q::song(1)), 0},
        {Q::folder({Q::song(1), disabled(Q::song(2)), Q::folder({Q::song(3), Q::song(4)})}), 3},
        {disabled(two), 0},
        {Q::loop(two, 3), 6},
        {Q::loop(two, 0), 2},
        {Q::random({Q::song(1), Q::song(2), Q::song(3)}), 3},
        {Q::random(), 0},
        {Q::shuffle(two), 2},
        {Q::loop(Q::shuffle(Q::folder({two, Q::random({Q::song(5)})})), 2), 6},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].node.len(), cases[i].len) << "case " << i;
}

TEST(QueueTree, CurrentSong) {
    struct Case {
        Queue node;
        std::optional<SongId> current;
    };
    std::vector<Case> cases = {
        {Q::song(4), 4},
        {Q::folder({Q::song(1), Q::song(2)}, "", 1), 2},
        // The position after the last child: no current song.
        {Q::folder({Q::song(1), Q::song(2)}, "", 2), std::nullopt},
        {Q::folder({}), std::nullopt},
        // Enabled flags are not looked at.
        {Q::folder({disabled(Q::song(1))}), 1},
        {Q::random({Q::song(1)}), 1},
        {Q::random({Q::song(1), Q::song(2)}), 1},
        {Q::random({Q::song(1), Q::song(2), Q::song(3)}), 2},
        {Q::random(), std::nullopt},
        {Q::loop(Q::folder({Q::song(1), Q::song(2)}, "", 1), 3), 2},
        {Q::shuffle(Q::folder({Q::song(1), Q::song(2)})), 1},
        {Q::folder({Q::folder({Q::song(1)}, "", 5)}), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].node.get_current_song(), cases[i].current) << "case " << i;
}

TEST(QueueTree, NextNode) {
    struct Case {
        Queue node;
        std::optional<SongId> next_song;
        bool has_next;
    };
    Queue inner_folder = Q::folder({Q::song(10), Q::song(11)});
    std::vector<Case> cases = {
        {Q::song(1), std::nullopt, false},
        {Q::folder({Q::song(1), Q::song(2)}), 2, true},
        {Q::folder({Q::song(1)}), std::nullopt, false},
        {Q::folder({Q::song(1)}, "", 1), std::nullopt, false},
        // The following child is entered along its own current position, enabled or not.
        {Q::folder({Q::song(1), disabled(Q::folder({Q::song(3), Q::song(4)}, "", 1))}), 4, true},
        {Q::folder({Q::folder({Q::song(1), Q::song(2)}), Q::song(3)}), 2, true},
        {Q::folder({Q::folder({Q::song(1), Q::song(2)}, "", 1), Q::song(3)}), 3, true},
        {Q::folder({Q::song(1), Q::folder({})}), std::nullopt, false},
        // A Random with one entry: that entry is current and also the one looked at next.
        {Q::random({Q::song(5)}), 5, true},
        {Q::random({Q::song(5), Q::song(6)}), 6, true},
        {Q::random(), std::nullopt, false},
        // Loops: the next pass starts at the inner node's first node.
        {Q::loop(Q::song(7), 0), 7, true},
        {Q::loop(Q::song(7), 3, 1), 7, true},
        {Q::loop(Q::song(7), 3, 2), std::nullopt, false},
        {Q::loop(Q::song(7), 1), std::nullopt, false},
        {Q::loop(Q::folder({Q::song(1), Q::song(2)}, "", 1), 2), 1, true},
        {Q::loop(Q::folder({Q::song(1), Q::song(2)}, "", 1), 2, 1), std::nullopt, false},
        // The first node of a Folder is its first child as it is: here a Folder, not a Song.
        {Q::loop(Q::folder({inner_folder, Q::song(3)}, "", 1), 0), std::nullopt, true},
        {Q::loop(Q::loop(Q::song(8), 2, 1), 0), 8, true},
        {Q::loop(Q::shuffle(Q::folder({Q::song(8), Q::song(9)}, "", 1)), 0), 8, true},
        // A Random always names its prepared entry.
        {Q::loop(Q::random({Q::song(8), Q::song(9)}), 2, 1), 9, true},
        {Q::loop(Q::folder({}), 0), std::nullopt, false},
        {Q::shuffle(Q::folder({Q::song(1), Q::song(2)})), 2, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].node.get_next_song(), cases[i].next_song) << "case " << i;
        EXPECT_EQ(cases[i].node.get_next() != nullptr, cases[i].has_next) << "case " << i;
    }
    const Queue q = Q::loop(Q::folder({inner_folder, Q::song(3)}, "", 1), 0);
    ASSERT_NE(q.get_next(), nullptr);
    EXPECT_EQ(*q.get_next(), inner_folder);
}

TEST(QueueTree, PlayingTimeSums) {
    std::map<SongId, std::uint64_t> durations = {{1, 60000}, {2, 60000}, {3, 1000}};
    SongDurationLookup lookup = [&](SongId id) -> std::uint64_t {
        auto it = durations.find(id);
        return it == durations.end() ? 0 : it->second;
    };
    // Three passes over two songs of a minute, in the second pass on the second song.
    Queue loop = Q::loop(Q::folder({Q::song(1), Q::song(2)}, "", 1), 3, 1);
    QueueDuration remaining = loop.duration_remaining(lookup);
    EXPECT_EQ(remaining.millis, 180000u);
    EXPECT_FALSE(remaining.infinite);
    EXPECT_FALSE(remaining.include_past);
    QueueDuration total = loop.duration_total(lookup);
    EXPECT_EQ(total.millis, 360000u);
    EXPECT_TRUE(total.include_past);

    // Past children count only in the total; disabled nodes and unknown songs add nothing.
    Queue folder =
        Q::folder({Q::song(1), Q::song(3), disabled(Q::song(2)), Q::song(99), Q::song(2)}, "", 1);
    EXPECT_EQ(folder.duration_total(lookup).millis, 121000u);
    EXPECT_EQ(folder.duration_remaining(lookup).millis, 61000u);

    // A Random inside a Loop of four passes counts four random songs; an endless Loop is
    // infinite and its inner node is not summed.
    Queue mixed = Q::folder({Q::loop(Q::folder({Q::random({Q::song(1)}), Q::song(3)}), 4),
                             Q::loop(Q::song(1), 0), Q::shuffle(Q::folder({Q::song(2)}))});
    QueueDuration m = mixed.duration_total(lookup);
    EXPECT_EQ(m.random_counter, 4u);
    EXPECT_EQ(m.millis, 4000u + 60000u);
    EXPECT_TRUE(m.infinite);
    // In the last pass of a Loop only the rest of that pass remains.
    Queue last_pass = Q::loop(Q::folder({Q::song(1), Q::song(3)}, "", 1), 2, 1);
    EXPECT_EQ(last_pass.duration_remaining(lookup).millis, 1000u);
    EXPECT_EQ(Q::random().duration_total(lookup).random_counter, 1u);
}

TEST(QueueTree, CopiesAreDeep) {
    Queue original = Q::folder({Q::loop(Q::folder({Q::song(1)}), 2), Q::random({Q::song(2)}),
                                Q::shuffle(Q::folder({Q::song(3)}))});
    Queue copy = original;
    auto& f = *copy.as<QueueContent::Folder>();
    f.content[0].as<QueueContent::Loop>()->inner->as<QueueContent::Folder>()->content.push_back(
        Q::song(9));
    f.content[1].as<QueueContent::Random>()->content.clear();
    f.content[2].as<QueueContent::Shuffle>()->inner->enabled = false;
    EXPECT_NE(copy, original);
    auto bytes = load::to_bytes_vec(original);
    EXPECT_EQ(hex(bytes), hex(load::to_bytes_vec(Q::folder(
                              {Q::loop(Q::folder({Q::song(1)}), 2), Q::random({Q::song(2)}),
                               Q::shuffle(Q::folder({Q::song(3)}))}))));
}
