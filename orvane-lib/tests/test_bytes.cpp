/*
 * Checks the byte encoding of numbers, flags, strings, paths, optionals, lists and maps in both
 * directions: what to_bytes_vec produces is compared as hex text, and hand-written hex goes
 * through a BufReader into from_bytes. A reader is built either over a span of bytes held by the
 * test, which must outlive it, or over a ByteSource that supplies the bytes in pieces. Reads
 * advance the reader's position, so a second read on the same reader shows how much the first one
 * consumed. Failure cases look at the error kind, which separates input that ran out from a count
 * or length that was refused.
 */
#include <gtest/gtest.h>

#include <deque>
#include <unordered_map>

#include "load/to_from_bytes.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::load;
using orvane::test::hex;
using orvane::test::unhex;

namespace {

// The result is moved out before the local bytes and reader go away. EXPECT_TRUE is used because
// ASSERT_TRUE returns without a value and so compiles only in void functions; the streamed error
// message is evaluated only when the check fails.
template <class T> T decode(const std::string& hexbytes) {
    auto bytes = unhex(hexbytes);
    BufReader r{std::span<const std::uint8_t>(bytes)};
    auto v = from_bytes<T>(r);
    EXPECT_TRUE(v.ok()) << v.error().message;
    return std::move(v).value();
}

// A source that hands out its bytes a few at a time, like a slow socket.
class TrickleSource : public ByteSource {
public:
    TrickleSource(Bytes data, std::size_t step) : data_(std::move(data)), step_(step) {}
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override {
        // The smallest of the caller's room, the step and what is left. Once pos_ reaches the end
        // this is 0, which is how the source reports that it is finished; a step of 0 would
        // therefore look like an empty source.
        std::size_t n = std::min({max, step_, data_.size() - pos_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst);
        pos_ += n;
        return n;
    }

private:
    Bytes data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

} // namespace

TEST(Encoding, VectorsOfPrimitives) {
    struct Case {
        Bytes encoded;
        std::string expected;
    };
    // Numbers take eight bytes, high byte first: 258 is 0x0102, so the row ends in 01 02. Strings,
    // paths and lists start with a 64-bit count, which is written even when it is zero. A present
    // optional is 3a plus the value, an absent one is the single byte cc.
    std::vector<Case> cases = {
        {to_bytes_vec<std::uint64_t>(1), "00 00 00 00 00 00 00 01"},
        {to_bytes_vec<std::uint64_t>(258), "00 00 00 00 00 00 01 02"},
        {to_bytes_vec(std::string()), "00 00 00 00 00 00 00 00"},
        {to_bytes_vec(std::string("abc")), "00 00 00 00 00 00 00 03 61 62 63"},
        {to_bytes_vec(std::optional<std::uint64_t>()), "cc"},
        {to_bytes_vec(std::optional<std::uint64_t>(5)), "3a 00 00 00 00 00 00 00 05"},
        {to_bytes_vec(true), "ff"},
        {to_bytes_vec(false), "00"},
        {to_bytes_vec(std::vector<std::uint64_t>()), "00 00 00 00 00 00 00 00"},
        {to_bytes_vec(std::vector<std::string>{"x"}),
         "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 78"},
        {to_bytes_vec(std::filesystem::path("a/b")), "00 00 00 00 00 00 00 03 61 2f 62"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.encoded), c.expected);
}

TEST(Encoding, InvalidUtf8IsReplaced) {
    // The byte ff cannot occur in UTF-8 and turns into the three bytes of U+FFFD, so three bytes
    // in give five out. The literal is split before "b" because a hex escape swallows every hex
    // digit that follows it.
    EXPECT_EQ(decode<std::string>("00 00 00 00 00 00 00 03 61 ff 62"), "a\xEF\xBF\xBD"
                                                                       "b");
    // A truncated three-byte sequence is one replacement; a lone continuation byte is one more.
    EXPECT_EQ(utf8_lossy("\xE2\x82"
                         "x\x80"),
              "\xEF\xBF\xBDx\xEF\xBF\xBD");
    // A complete two-byte sequence passes through unchanged.
    EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
    // Paths are written lossily too.
    EXPECT_EQ(hex(to_bytes_vec(std::filesystem::path("\xFF"))), "00 00 00 00 00 00 00 03 ef bf bd");
}

// The number of set bits decides, not their position: 0x0F, 0xF0 and 0x55 have four and read as
// true, while 0x07 has three and reads as false. The writer itself only puts out ff and 00.
TEST(Encoding, FlagsReadByBitCount) {
    struct Case {
        std::uint8_t byte;
        bool value;
    };
    for (auto c : std::vector<Case>{{0xFF, true},
                                    {0x0F, true},
                                    {0xF0, true},
                                    {0x55, true},
                                    {0x00, false},
                                    {0x07, false},
                                    {0x80, false},
                                    {0x01, false}}) {
        Bytes b{c.byte};
        BufReader r{std::span<const std::uint8_t>(b)};
        EXPECT_EQ(*from_bytes<bool>(r), c.value) << int(c.byte);
    }
}

TEST(Encoding, OptionalWithOtherByteIsAbsentAndConsumesOneByte) {
    auto bytes = unhex("00 00 00 00 00 00 00 00 07");
    BufReader r{std::span<const std::uint8_t>(bytes)};
    auto opt = from_bytes<std::optional<std::uint64_t>>(r);
    ASSERT_TRUE(opt.ok());
    EXPECT_FALSE(opt->has_value());
    // The leading 00 is neither 3a nor cc. Had it not been consumed, these eight bytes would give
    // 0 instead of 7.
    EXPECT_EQ(*r.read_u64(), 7u);
}

// The leading count is the number of entries, not of distinct keys: two entries are read, both
// under key 4, and "b" overwrites "a", leaving a map of size 1.
TEST(Encoding, MapKeepsLaterValueOfRepeatedKey) {
    auto m = decode<std::unordered_map<std::uint64_t, std::string>>(
        "00 00 00 00 00 00 00 02"
        " 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 01 61"
        " 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 01 62");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(4), "b");
}

TEST(Encoding, DequeKeepsOrder) {
    std::deque<std::uint64_t> d{3, 1, 2};
    auto bytes = to_bytes_vec(d);
    BufReader r{std::span<const std::uint8_t>(bytes)};
    EXPECT_EQ(*from_bytes<std::deque<std::uint64_t>>(r), d);
}

TEST(Encoding, TruncatedInputAtEveryPrefixGivesEof) {
    std::vector<Bytes> values = {
        to_bytes_vec<std::uint64_t>(0x0102030405060708),
        to_bytes_vec(std::string("hello")),
        to_bytes_vec(std::optional<std::string>("x")),
        to_bytes_vec(std::vector<std::string>{"a", "bc"}),
    };
    for (std::size_t v = 0; v < values.size(); ++v) {
        const Bytes& full = values[v];
        // Starts at 0, so wholly empty input is covered, and stops short of the full size, where
        // the value would decode.
        for (std::size_t cut = 0; cut < full.size(); ++cut) {
            Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
            BufReader r{std::span<const std::uint8_t>(part)};
            Error err;
            bool failed = false;
            // Generic because every from_bytes call below returns a different Result type; only
            // the error is carried out of it.
            auto check = [&](auto result) {
                failed = !result.ok();
                if (failed)
                    err = result.error();
            };
            // The case numbers are positions in values, so the two lists have to stay in the same
            // order.
            switch (v) {
            case 0:
                check(from_bytes<std::uint64_t>(r));
                break;
            case 1:
                check(from_bytes<std::string>(r));
                break;
            case 2:
                check(from_bytes<std::optional<std::string>>(r));
                break;
            case 3:
                check(from_bytes<std::vector<std::string>>(r));
                break;
            }
            ASSERT_TRUE(failed) << "value " << v << " cut at " << cut;
            EXPECT_EQ(err.kind, ErrorKind::UnexpectedEof);
            EXPECT_EQ(err.message, "failed to fill whole buffer");
        }
    }
}

TEST(Encoding, ReadsAcrossSmallSourceChunks) {
    std::vector<std::string> v{"alpha", std::string(20000, 'x'), ""};
    Bytes bytes = to_bytes_vec(v);
    bytes.push_back(0x3A);
    // Three does not divide eight, so the length prefixes are split between reads, and the
    // 20000-byte string needs thousands of them.
    TrickleSource src(bytes, 3);
    BufReader r(src);
    EXPECT_EQ(*from_bytes<std::vector<std::string>>(r), v);
    // The extra byte after the list shows that the list took exactly its own bytes and that
    // buffering lost nothing.
    EXPECT_EQ(*r.read_u8(), 0x3A);
    EXPECT_FALSE(r.read_u8().ok());
}

TEST(Encoding, HugeCountsAndLengthsEndTheReadCheaply) {
    // 2^63 as a string length, a list count and a map count: errors, no allocation.
    for (const char* prefix : {"80 00 00 00 00 00 00 00", "7f ff ff ff ff ff ff ff"}) {
        // The second prefix is 2^63 - 1, which is still positive as a signed number, so a check
        // for negative counts alone would let it through. Two bytes of content follow either
        // prefix.
        auto bytes = unhex(std::string(prefix) + " 61 62");
        {
            BufReader r{std::span<const std::uint8_t>(bytes)};
            auto s = from_bytes<std::string>(r);
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error().kind, ErrorKind::TooLarge);
        }
        {
            BufReader r{std::span<const std::uint8_t>(bytes)};
            EXPECT_FALSE((from_bytes<std::vector<std::uint64_t>>(r).ok()));
        }
        {
            BufReader r{std::span<const std::uint8_t>(bytes)};
            EXPECT_FALSE((from_bytes<std::unordered_map<std::uint64_t, std::string>>(r).ok()));
        }
    }
    // A length within the limit but beyond the input is the end-of-input error.
    auto bytes = unhex("00 00 00 00 01 00 00 00 61 62");
    BufReader r{std::span<const std::uint8_t>(bytes)};
    EXPECT_EQ(from_bytes<std::string>(r).error().kind, ErrorKind::UnexpectedEof);
}

TEST(Encoding, ReadLineStopsAtNewlineOrLimit) {
    std::string text = "main\r\nrest";
    Bytes bytes(text.begin(), text.end());
    BufReader r{std::span<const std::uint8_t>(bytes)};
    // The line ending stays in the returned text, "\r" included. A last line without a newline is
    // returned as it is, and at the end of input the result is an empty string rather than an
    // error, so a blank line and the end differ by the newline.
    EXPECT_EQ(*r.read_line(100), "main\r\n");
    EXPECT_EQ(*r.read_line(100), "rest");
    EXPECT_EQ(*r.read_line(100), "");
    Bytes long_line(5000, 'a');
    BufReader r2{std::span<const std::uint8_t>(long_line)};
    EXPECT_EQ(r2.read_line(4096).error().kind, ErrorKind::TooLarge);
}

TEST(Encoding, LimitsOnCountsAndLengthsAreExact) {
    // At the limit the read goes on (and here runs out of input); one more is refused.
    struct Case {
        std::string prefix;
        ErrorKind list, string;
    };
    // Lists accept a count up to 2^32 and strings a length up to 2^26 (67,108,864). The third row
    // is the longest accepted string, and the fourth, one byte longer, is refused for a string but
    // still fine as a list count.
    std::vector<Case> cases = {
        {"00 00 00 01 00 00 00 00", ErrorKind::UnexpectedEof, ErrorKind::TooLarge},
        {"00 00 00 01 00 00 00 01", ErrorKind::TooLarge, ErrorKind::TooLarge},
        {"00 00 00 00 04 00 00 00", ErrorKind::UnexpectedEof, ErrorKind::UnexpectedEof},
        {"00 00 00 00 04 00 00 01", ErrorKind::UnexpectedEof, ErrorKind::TooLarge},
    };
    for (const auto& c : cases) {
        // The eight extra bytes are enough for one list element, so an accepted count fails only
        // when the second element is read.
        auto bytes = unhex(c.prefix + " 00 00 00 00 00 00 00 00");
        BufReader lists{std::span<const std::uint8_t>(bytes)};
        auto list = from_bytes<std::vector<std::uint64_t>>(lists);
        ASSERT_FALSE(list.ok());
        EXPECT_EQ(list.error().kind, c.list) << c.prefix;
        BufReader strings{std::span<const std::uint8_t>(bytes)};
        auto text = from_bytes<std::string>(strings);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().kind, c.string) << c.prefix;
    }
}
