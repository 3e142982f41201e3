// Diagnostic lines: quoted renderings escape control characters, other texts have them replaced.
#include <gtest/gtest.h>

#include "util/log.hpp"

using namespace orvane;

TEST(Log, QuotedRenderingEscapesControlCharacters) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The NUL case gives its length, since a plain literal would end at the zero byte. The last
    // text is split in two because a hex escape swallows each hex digit after it, so the 2 would
    // join \x9b.
    std::vector<Case> cases = {
        {"plain/Ünïcode ♫.mp3", "\"plain/Ünïcode ♫.mp3\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l\nr\rt\t", "\"l\\nr\\rt\\t\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b[31mred\x1b[0m", "\"\\u{1b}[31mred\\u{1b}[0m\""},
        {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
        {"c1 \xc2\x9b"
         "2J",
         "\"c1 \\u{9b}2J\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::quoted(c.text), c.shown) << c.shown;
}

TEST(Log, LinesReplaceControlCharactersOutsideTheLevelWord) {
    testing::internal::CaptureStderr();
    log::warn("name \x1b]0;title\x07 and \xc2\x9b"
              "2J, kept:\ttab é");
    log::plain_info(std::string("x\0y", 3));
    log::plain("[err] ", "gone\x1b[2J");
    log::plain("no prefix\x07");
    std::string err = testing::internal::GetCapturedStderr();
    // The replacement character is EF BF BD. U+009B, two bytes in the input, becomes one of them,
    // while the tab and the log's own colour codes around WARN stay.
    EXPECT_EQ(err, "[\x1b[33mWARN\x1b[0m] name \xEF\xBF\xBD]0;title\xEF\xBF\xBD and "
                   "\xEF\xBF\xBD"
                   "2J, kept:\ttab é\n[info] x\xEF\xBF\xBDy\n"
                   "[err] gone\xEF\xBF\xBD[2J\nno prefix\xEF\xBF\xBD\n");
}

TEST(Log, LongPathsAreCutWithTheCountOfTheRest) {
    const std::string path_max(log::kLoggedPathBytes, 'p');
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string shown;
    };
    // The limit and the rest count bytes of the source, before escaping and quoting. With the
    // limit 5, abcdé.mp3 (10 bytes) would be cut within é, so 4 bytes are kept and 6 counted as
    // the rest; the limit 6 takes é whole and leaves 4.
    std::vector<Case> cases = {
        // Every path the system can open is shown whole.
        {path_max, log::kLoggedPathBytes, log::quoted(path_max)},
        {"/lib/" + std::string(1000000, 'a') + ".mp3", 8, "\"/lib/aaa\"... 1000001 more bytes"},
        // Never inside a character: "é" is two bytes.
        {"abcdé.mp3", 5, "\"abcd\"... 6 more bytes"},
        {"abcdé.mp3", 6, "\"abcdé\"... 4 more bytes"},
        {"\x1b[2J" + std::string(100, 'x'), 4, "\"\\u{1b}[2J\"... 100 more bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::quoted_cut(c.text, c.max_bytes), c.shown) << c.shown.substr(0, 100);
}
