// The shared text primitives: UTF-8 decoding and encoding, line splitting, decimal and hex
// digits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/utf8.hpp"
#include "util/lines.hpp"
#include "util/parse.hpp"

namespace orvane {
namespace {

// The loop has no increment of its own: decode_utf8 takes pos by reference and must move it
// forward on invalid bytes too, or this would never end.
std::u32string decode_all(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();)
        out += load::decode_utf8(text, pos);
    return out;
}

// A row that leaves out the flag expects invalid input. The U+FFFD row is marked valid because a
// replacement character in the output does not prove that the input was broken.
TEST(Utf8, DecodesAndReplacesEachMaximalInvalidSequence) {
    struct Case {
        const char* text;
        std::u32string code_points;
        bool valid = false;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", U"a\u00E9\u20AC\U0001F3B5", true},
        {"\xEF\xBF\xBD", U"\uFFFD", true},
        {"\xE2\x82", U"\uFFFD"},                 // truncated: one replacement for the whole prefix
        {"\xE2\x82x", U"\uFFFDx"},               // the byte after the prefix is read again
        {"\xC0\xAF", U"\uFFFD\uFFFD"},           // overlong lead byte, then a lone continuation
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xFF", U"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_all(c.text), c.code_points);
        std::string lossy;
        // The expected lossy text is the expected code points encoded again, so utf8_lossy has to
        // replace exactly what decode_utf8 replaces: E2 82 78 becomes EF BF BD 78.
        for (char32_t cp : c.code_points)
            load::append_utf8(lossy, cp);
        EXPECT_EQ(load::utf8_lossy(c.text), lossy);
        EXPECT_EQ(load::is_valid_utf8(c.text), c.valid);
    }
}

// One code point for each encoded length, appended to the same string: 1 + 2 + 3 + 4 = 10 bytes.
TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t c : {U'\x41', U'\u00E9', U'\u20AC', U'\U0001F3B5'})
        load::append_utf8(out, c);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
}

TEST(Utf8, PopsTheLastCharacter) {
    std::string s = "a\xC3\xA9\xE2\x82\xAC";
    ASSERT_TRUE(load::pop_utf8(s));
    EXPECT_EQ(s, "a\xC3\xA9");
    ASSERT_TRUE(load::pop_utf8(s));
    EXPECT_EQ(s, "a");
    ASSERT_TRUE(load::pop_utf8(s));
    // The string is empty by now, which is reported as false.
    EXPECT_FALSE(load::pop_utf8(s));
    // Continuation bytes with no lead byte within reach go one at a time.
    s = "a\x80\x80\x80\x80";
    // A lead byte stands at most three bytes before the end of its character. Here those three are
    // continuation bytes as well, so only the last 80 goes and the "a" stays out of it.
    ASSERT_TRUE(load::pop_utf8(s));
    EXPECT_EQ(s, "a\x80\x80\x80");
}

// A line ending closes a line and does not open another, so "\n" is one empty line and "" is none.
// A "\r" is removed only directly before "\n".
TEST(SplitLines, Endings) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V lines;
    } cases[] = {
        {"one\ntwo\n", V{"one", "two"}},
        {"one\r\ntwo", V{"one", "two"}},
        {"one\n\ntwo\n", V{"one", "", "two"}},
        {"", V{}},
        {"\n", V{""}},
        {"a\rb\n", V{"a\rb"}},
        {"x\r\n\r\n", V{"x", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
}

TEST(Parse, DecimalNumbers) {
    EXPECT_EQ(parse_digits_u64("0"), 0u);
    EXPECT_EQ(parse_digits_u64("18446744073709551615"), UINT64_MAX);
    // One past the maximum is refused, not wrapped round to 0.
    EXPECT_FALSE(parse_digits_u64("18446744073709551616"));
    EXPECT_FALSE(parse_digits_u64("+1"));
    EXPECT_FALSE(parse_digits_u64("-1"));
    EXPECT_FALSE(parse_digits_u64(""));
    EXPECT_FALSE(parse_digits_u64("1 "));
    // Unlike parse_digits_u64, this one takes a single leading plus, but digits must follow it.
    EXPECT_EQ(parse_decimal_u64("+12"), 12u);
    EXPECT_FALSE(parse_decimal_u64("+"));
    EXPECT_FALSE(parse_decimal_u64("++1"));
}

TEST(Parse, HexDigits) {
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('9'), 9);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    // Failure is -1 because 0 is a real digit value.
    EXPECT_EQ(hex_value('g'), -1);
    EXPECT_EQ(hex_value(U'\uFF10'), -1); // a full-width digit is none
}

} // namespace
} // namespace orvane
