// Case folding for matching: non-ASCII letters, scripts beyond Latin, expanding foldings and
// invalid UTF-8.
#include <gtest/gtest.h>

#include "views/unicode_case.hpp"

namespace orvane::client {
namespace {

TEST(UnicodeCase, FoldsLettersOfEveryScript) {
    struct Case {
        const char* text;
        const char* folded;
    };
    const Case cases[] = {
        {"BEA", "bea"},
        {"ÄBC", "äbc"},
        {"ÖLAF Ümlaut", "ölaf ümlaut"},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"},
        {"Οδυσσευς", "οδυσσευσ"}, // the final sigma folds like the capital
        {"ЖУРАВЛЬ", "журавль"},
        {"Straße", "strasse"},
        {"ẞ", "ss"},        // the capital sharp s
        {"İ", "i\xCC\x87"}, // dotted capital I: i and a combining dot
        {"ﬁ", "fi"},        // a ligature folds to its letters
        {"abc123 ,.", "abc123 ,."},
        {"", ""},
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"}, // an invalid byte reads as U+FFFD
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

TEST(UnicodeCase, ContainsIgnoresCase) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    };
    const Case cases[] = {
        {"ÄBC", "äb", true},
        {"äbc", "ÄB", true},
        {"ÄBC", "ab", false}, // ä is no a
        {"Die Straße", "STRASSE", true},
        {"STRASSE", "straße", true},
        {"ΟΔΥΣΣΕΥΣ", "υς", true},
        {"Мумий Тролль", "ТРОЛ", true},
        {"Мумий Тролль", "troll", false},
        {"Beatles", "", true},
        {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contains_folded(c.haystack, fold_case(c.needle)), c.found)
            << c.haystack << " / " << c.needle;
}

} // namespace
} // namespace orvane::client
