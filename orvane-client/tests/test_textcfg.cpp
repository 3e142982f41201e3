// Text templates: parsing every construct and error, and evaluation against a small library.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "textcfg/textcfg.hpp"

namespace orvane::textcfg {
namespace {

using Err = TextBuilderParseError;
using P = TextPart;

// UTF-8 bytes of U+00A0. The parser puts it in place of a space that begins a run of text, so "
// lead" and the " by " in "\\a by \\A" both start with it, while the space that ends "by " stays
// ordinary.
const std::string kNbsp = "\xC2\xA0";

// The iterator is local, so whatever a top-level "#" leaves unread is dropped here. A test that
// needs the remainder has to hold its own CharIter and call from_chars itself.
TextBuilderParseResult parse(const std::string& text) {
    CharIter chars(text);
    return TextBuilder::from_chars(chars);
}

// Returns a value, so it can't use the ASSERT macros, which need a void function. ADD_FAILURE
// marks the test as failed and the caller carries on with an empty template.
TextBuilder parse_ok(const std::string& text) {
    auto r = parse(text);
    if (auto* e = std::get_if<Err>(&r)) {
        ADD_FAILURE() << "parse error for '" << text << "': " << e->to_string();
        return {};
    }
    return std::get<TextBuilder>(std::move(r));
}

// Builds the expected template by hand, one part per argument, left to right. With no arguments
// the fold does nothing and tb() is the empty template, as in the missing else of P::If{tb(...),
// tb(...), tb()}.
template <class... Parts> TextBuilder tb(Parts... parts) {
    TextBuilder b;
    (b.parts.push_back(TextPart{std::move(parts)}), ...);
    return b;
}

// --- parsing ---

struct ParseCase {
    // "\\t" in these literals is a backslash and a letter, the template's own escape, while "\n"
    // is one real newline character, which parses to a LineEnd.
    std::string input;
    TextBuilder expected;
};

// Parts are compared whole, floats included. A colour channel is its byte divided by 255, so
// "\\cff8000" has to give 128.0f / 255.0f for green and not a rounded 0.5.
TEST(TextBuilderParse, Constructs) {
    const ParseCase cases[] = {
        {"", tb()},
        {"plain text", tb(P::LineText{"plain text"})},
        // Only the first of the leading spaces becomes a no-break space.
        {"  two", tb(P::LineText{kNbsp + " two"})},
        {"a\nb", tb(P::LineText{"a"}, P::LineEnd{}, P::LineText{"b"})},
        {"\n\n", tb(P::LineEnd{}, P::LineEnd{})},
        {"\\t\\a\\A\\d\\D", tb(P::SongTitle{}, P::AlbumName{}, P::ArtistName{},
                               P::SongDuration{false}, P::SongDuration{true})},
        {"x\\ty", tb(P::LineText{"x"}, P::SongTitle{}, P::LineText{"y"})},
        {"\\cFFFFFF", tb(P::SetColor{Color{1, 1, 1, 1}})},
        {"\\c000000", tb(P::SetColor{Color{0, 0, 0, 1}})},
        {"\\cff8000", tb(P::SetColor{Color{1, 128.0f / 255.0f, 0, 1}})},
        {"\\c593D6Etext", tb(P::SetColor{Color{0x59 / 255.0f, 0x3D / 255.0f, 0x6E / 255.0f, 1}},
                             P::LineText{"text"})},
        {"\\s1.0;", tb(P::SetScale{1.0f})},
        {"\\s0.5;x", tb(P::SetScale{0.5f}, P::LineText{"x"})},
        {"\\s2", tb(P::SetScale{2.0f})}, // no ";": the rest of the input is the number
        {"\\s-1.5e1;", tb(P::SetScale{-15.0f})},
        {"\\h0.25;", tb(P::SetHeightAlign{0.25f})},
        {"\\iCover:0;", tb(P::ImageCover{0})},
        {"\\iCover:18446744073709551615;x",
         tb(P::ImageCover{18446744073709551615ull}, P::LineText{"x"})},
        {"\\iCover:7", tb(P::ImageCover{7})},
        {"\\iCustomFile:my_image.jpg#after",
         tb(P::ImageCustomFile{tb(P::LineText{"my_image.jpg"})}, P::LineText{"after"})},
        {"\\iCustomFile:%>Flag: %.png#",
         tb(P::ImageCustomFile{tb(P::TagStartsWith{"Flag: "}, P::LineText{".png"})})},
        // A custom-file path that runs to the end of the input is taken as far as it goes.
        {"\\iCustomFile:open", tb(P::ImageCustomFile{tb(P::LineText{"open"})})},
        {"%=Value%", tb(P::TagEq{"Value"})},
        {"%>Year=%", tb(P::TagStartsWith{"Year="})},
        {"%_word%", tb(P::TagContains{"word"})},
        {"%=%", tb(P::TagEq{""})},
        {"a%_b%c", tb(P::LineText{"a"}, P::TagContains{"b"}, P::LineText{"c"})},
        {"?\\t#\\t#(no title found)#",
         tb(P::If{tb(P::SongTitle{}), tb(P::SongTitle{}), tb(P::LineText{"(no title found)"})})},
        {"?\\A#by \\A##",
         tb(P::If{tb(P::ArtistName{}), tb(P::LineText{"by "}, P::ArtistName{}), tb()})},
        // An inner condition consumes its own three "#".
        {"?a#?b#c#d#e#f",
         tb(P::If{tb(P::LineText{"a"}),
                  tb(P::If{tb(P::LineText{"b"}), tb(P::LineText{"c"}), tb(P::LineText{"d"})},
                     P::LineText{"e"}),
                  tb(P::LineText{"f"})})},
        // Blocks cut short by the end of the input are accepted as far as they go.
        {"?x", tb(P::If{tb(P::LineText{"x"}), tb(), tb()})},
        // Text after a top-level "#" is not parsed (it holds an error here).
        {"a#%", tb(P::LineText{"a"})},
        // Escapes without a meaning stand for the character itself.
        {"\\\\ \\# \\% \\? \\; \\q", tb(P::LineText{"\\ # % ? ; q"})},
        {"end\\", tb(P::LineText{"end\\"})},
        {"\\", tb(P::LineText{"\\"})},
        {"\\ lead", tb(P::LineText{kNbsp + "lead"})},
        {"caf\xC3\xA9 \xE2\x99\xAA", tb(P::LineText{"caf\xC3\xA9 \xE2\x99\xAA"})},
    };
    for (const auto& c : cases) {
        // All cases share the one EXPECT below, so the trace is what names the failing input.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_ok(c.input), c.expected);
    }
}

// The "#" that ends a template is itself consumed: the iterator stands on the "s" of "second", not
// on the "#". A caller can therefore go on reading right after a finished template.
TEST(TextBuilderParse, TopLevelHashLeavesTheRestInTheIterator) {
    CharIter chars("first#second");
    auto r = TextBuilder::from_chars(chars);
    ASSERT_TRUE(std::holds_alternative<TextBuilder>(r));
    EXPECT_EQ(std::get<TextBuilder>(r), tb(P::LineText{"first"}));
    EXPECT_EQ(chars.rest(), "second");
}

TEST(TextBuilderParse, ColourSixCharactersAreCountedAsCharacters) {
    // Six characters, one of them two bytes long: not hex, but enough of them.
    auto r = parse("\\cFFFFF\xC3\xA9");
    ASSERT_TRUE(std::holds_alternative<Err>(r));
    // Five F and one é make six characters in seven bytes. The count is met, so the complaint is
    // about the digits, whereas "\\cFFFFF" in the Errors table stops at the count with the too-few
    // message.
    EXPECT_TRUE(std::holds_alternative<Err::ColorNotHex>(std::get<Err>(r).v));
}

struct ErrorCase {
    std::string input;
    // Compared with to_string() character for character, so rewording a message in the parser
    // means changing it here as well.
    std::string message;
};

TEST(TextBuilderParse, Errors) {
    const std::string unclosed =
        "Unclosed %: Syntax is %<mode><search>%, where <mode> is _, >, or =.";
    const std::string not_hex = "Color value wasn't a hex number! Syntax is \\cRRGGBB, where R, "
                                "G, and B are values from 0-9 and A-F (hex 0-F).";
    // Some of these inputs would pass a conversion in the style of strtoul or strtof: "+FFFFF", "
    // 1" and "nan" are refused all the same, and "12a" and "1,5" are not taken for their leading
    // digits. The last cover id is 2^64, one above the largest accepted in Constructs, and gives
    // an error instead of wrapping to 0.
    const ErrorCase cases[] = {
        {"%", unclosed},
        {"%=", unclosed},
        {"%=Value", unclosed},
        {"text %_", unclosed},
        // The mode is judged only once the closing "%" is found.
        {"%xVal", unclosed},
        {"%xVal%", "Unknown tag mode 'x': Allowed are only _, > or =."},
        {"%%%", "Unknown tag mode '%': Allowed are only _, > or =."},
        {"%\xC3\xA9%", "Unknown tag mode '\xC3\xA9': Allowed are only _, > or =."},
        {"\\cFFFFF", "Too few chars for color: Syntax is \\cRRGGBB."},
        {"\\c", "Too few chars for color: Syntax is \\cRRGGBB."},
        {"\\cFFFFFG", not_hex},
        {"\\c+FFFFF", not_hex},
        {"\\c12 456", not_hex},
        {"\\s;", "Couldn't parse value '' to type 'number (float)'."},
        {"\\s", "Couldn't parse value '' to type 'number (float)'."},
        {"\\sbig;", "Couldn't parse value 'big' to type 'number (float)'."},
        {"\\h1,5;", "Couldn't parse value '1,5' to type 'number (float)'."},
        {"\\hnan;", "Couldn't parse value 'nan' to type 'number (float)'."},
        {"\\s 1;", "Couldn't parse value ' 1' to type 'number (float)'."},
        {"\\iPicture:x;", "Invalid image source name: 'Picture'."},
        {"\\iCover", "Invalid image source name: 'Cover'."},
        {"\\i", "Invalid image source name: ''."},
        {"\\iCover:-1;", "Invalid image cover id: '-1'."},
        {"\\iCover:;", "Invalid image cover id: ''."},
        {"\\iCover:12a;", "Invalid image cover id: '12a'."},
        {"\\iCover:18446744073709551616;", "Invalid image cover id: '18446744073709551616'."},
        // Errors inside nested blocks come through.
        {"?\\t#%#", unclosed},
        {"?\\t#\\t#\\cXYZXYZ#", not_hex},
        {"\\iCustomFile:\\iNope:#", "Invalid image source name: 'Nope'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = parse(c.input);
        // Has to be an ASSERT: std::get<Err> on a template that parsed would throw. The price is
        // that the first such input ends the test and the cases after it do not run.
        ASSERT_TRUE(std::holds_alternative<Err>(r));
        EXPECT_EQ(std::get<Err>(r).to_string(), c.message);
    }
}

TEST(TextBuilderParse, ErrorPayloads) {
    // Returns the error variant by value, since the parse result it comes from is a temporary.
    // There is no check first: if the parse succeeds or gives another kind of error, std::get
    // throws and the test fails that way.
    auto kind = [](const std::string& input) { return std::get<Err>(parse(input)).v; };
    // The mode is compared as a char32_t, a whole code point, which is how a two-byte é can be
    // reported as one mode in the Errors table.
    EXPECT_EQ(std::get<Err::UnknownTagMode>(kind("%q%")).mode, U'q');
    const auto couldnt = std::get<Err::CouldntParse>(kind("\\sx;"));
    EXPECT_EQ(couldnt.value, "x");
    EXPECT_EQ(couldnt.type_name, "number (float)");
    EXPECT_EQ(std::get<Err::InvalidImageSourceName>(kind("\\iFoo:")).name, "Foo");
    EXPECT_EQ(std::get<Err::InvalidImageCoverId>(kind("\\iCover:x")).id, "x");
    EXPECT_TRUE(std::holds_alternative<Err::UnclosedTag>(kind("%")));
    EXPECT_TRUE(std::holds_alternative<Err::TooFewCharsForColor>(kind("\\c1")));
}

TEST(TextBuilderParse, NestingIsBounded) {
    std::string ok, deep;
    for (std::size_t i = 0; i + 1 < kMaxTemplateNesting; ++i)
        ok += "?";
    EXPECT_TRUE(std::holds_alternative<TextBuilder>(parse(ok)));
    // Alternates the two constructs that hold a nested template, 50000 of each, so the bound has
    // to cover custom-file paths as well as conditions. The parser must answer with an error long
    // before it has gone down 100000 levels.
    for (int i = 0; i < 100000; ++i)
        deep += (i % 2) ? "?" : "\\iCustomFile:";
    auto r = parse(deep);
    ASSERT_TRUE(std::holds_alternative<Err>(r));
    EXPECT_TRUE(std::holds_alternative<Err::TooDeeplyNested>(std::get<Err>(r).v));
}

// --- evaluation ---

// A compact picture of evaluated lines: items separated by "|", lines by "\n"; a text item is
// its text, an image "[cover N]" or "[file PATH]".
std::string describe(const AdvancedLines& lines) {
    std::string out;
    // Separators go before every line and item but the first. A lone empty text item therefore
    // looks the same as no item at all, and one empty line the same as no lines; the Parts cases
    // use an IF block to tell an empty item from none.
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (l)
            out += "\n";
        for (std::size_t i = 0; i < lines[l].size(); ++i) {
            if (i)
                out += "|";
            const auto& c = lines[l][i].content;
            if (const auto* t = std::get_if<TextItem::Text>(&c))
                out += t->text;
            else if (const auto* cover = std::get_if<TextItem::Cover>(&c))
                out += "[cover " + std::to_string(cover->id) + "]";
            else
                out += "[file " + std::get<TextItem::CustomFile>(c).path + "]";
        }
    }
    return out;
}

// GoogleTest makes a new fixture object for each test, so a test may change `song` or `db` without
// affecting the others.
class TextBuilderGen : public ::testing::Test {
protected:
    TextBuilderGen() {
        data::Artist artist;
        artist.id = 3;
        artist.name = "The Band";
        // The tags are spread so that a result shows which list it came from: "Origin=" is only on
        // the artist, "Fav" only on the album, and "Year=" on both song and album, where 2019 must
        // win over the album's 2001.
        artist.general.tags = {"Flag: de", "Origin=Berlin"};
        db.artists.insert_or_assign(3, artist);

        data::Album album;
        album.id = 5;
        album.name = "First Album";
        album.artist = 3;
        album.general.tags = {"Fav", "Year=2001"};
        db.albums.insert_or_assign(5, album);

        song.id = 1;
        song.title = "Song Title";
        song.album = 5;
        song.artist = 3;
        // 83456 ms is 1 minute, 23 seconds and 456 ms, hence "1:23" for \d and "1:23.0456" for \D.
        song.duration_millis = 83456;
        song.general.tags = {"Year=2019", "Genre=Rock"};
        db.songs.insert_or_assign(1, song);
    }

    // The song evaluated is the one passed by pointer, not looked up in `db`, so tests can edit
    // the `song` member and see the change without inserting it again. Null stands for no current
    // song.
    std::string gen(const std::string& tmpl, const data::Song* s) {
        return describe(parse_ok(tmpl).gen(db, s));
    }
    std::string gen(const std::string& tmpl) { return gen(tmpl, &song); }

    data::Database db = data::Database::new_clientside();
    data::Song song;
};

struct GenCase {
    std::string tmpl;
    std::string with_song;
    std::string without_song;
};

// What a tag search yields depends on its mode: "_" gives the whole tag, ">" the part after the
// prefix, and "=" a letter for the list that matched, "s" for song, "a" for album and "A" for
// artist. A search without a match adds no item, and that is what makes an IF take its else block.
TEST_F(TextBuilderGen, Parts) {
    const GenCase cases[] = {
        {"", "", ""},
        {"hello", "hello", "hello"},
        {" lead", kNbsp + "lead", kNbsp + "lead"},
        {"\\t", "Song Title", ""},
        {"\\a by \\A", "First Album|" + kNbsp + "by |The Band", kNbsp + "by "},
        {"\\d", "1:23", ""},
        {"\\D", "1:23.0456", ""},
        // Search order: song, then album, then artist; the first list with a match wins.
        {"%>Year=%", "2019", ""},
        {"%_Genre%", "Genre=Rock", ""},
        {"%_Origin%", "Origin=Berlin", ""},
        {"%=Value%", "", ""},
        {"%=Fav%", "a", ""},
        {"%=Year=2019%", "s", ""},
        {"%=Flag: de%", "A", ""},
        {"%>Genre=Rock%", "", ""}, // an empty rest is still a text item
        {"%_%", "Year=2019", ""},
        // Line breaks: a trailing one adds no empty line, two in a row give an empty line.
        {"a\n", "a", "a"},
        {"\n", "", ""},
        {"a\n\nb", "a\n\nb", "a\n\nb"},
        {"\\iCover:9;", "[cover 9]", "[cover 9]"},
        {"\\iCustomFile:%>Flag: %.png#", "[file de.png]", "[file .png]"},
        // Images and line breaks in a path template add nothing to the path.
        {"\\iCustomFile:a\\iCover:1;\nb#", "[file ab]", "[file ab]"},
        // The IF block.
        {"?\\t#\\t#(no title found)#", "Song Title", "(no title found)"},
        {"?\\A#by \\A##", "by |The Band", ""},
        {"?%=Nope%#yes#no#", "no", "no"},
        {"?%>Genre=Rock%#empty text counts#no#", "empty text counts", "no"},
        {"?\\cFF0000\\s2;#yes#no#", "no", "no"}, // style parts produce nothing
        {"?\n#yes#no#", "yes", "yes"},           // a line break does
        {"?\\iCover:1;#img#no#", "img", "img"},
        {"?\\t#?\\a#\\a#no album##-#", "First Album", "-"},
        // A line break inside a block ends the line of the whole output.
        {"x?\\t#\\t\n#n#y", "x|Song Title\ny", "x|n|y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(gen(c.tmpl), c.with_song);
        EXPECT_EQ(gen(c.tmpl, nullptr), c.without_song);
    }
}

// A condition asks whether anything was produced, not whether the text is non-empty. An existing
// song's empty title still adds an item; only without a song does \t add none, as in the "(no
// title found)" case.
TEST_F(TextBuilderGen, EmptyTitleOfAnExistingSongIsTrue) {
    song.title = "";
    EXPECT_EQ(gen("?\\t#yes#no#"), "yes");
}

TEST_F(TextBuilderGen, Durations) {
    // For 65432 ms, 65 whole seconds make 1:05 and the remaining 432 ms are padded to four digits,
    // 0432. Seconds are cut, not rounded: 59999 ms stays at 0:59.
    const std::pair<std::uint64_t, std::pair<std::string, std::string>> cases[] = {
        {0, {"0:00", "0:00.0000"}},
        {65432, {"1:05", "1:05.0432"}},
        {83456, {"1:23", "1:23.0456"}},
        {59999, {"0:59", "0:59.0999"}},
        {3600000 * 2 + 5000, {"120:05", "120:05.0000"}}, // minutes are not wrapped
    };
    for (const auto& [ms, texts] : cases) {
        SCOPED_TRACE(ms);
        song.duration_millis = ms;
        EXPECT_EQ(gen("\\d"), texts.first);
        EXPECT_EQ(gen("\\D"), texts.second);
    }
}

TEST_F(TextBuilderGen, AlbumMissingFromTheDatabase) {
    // No album has id 99, so the lookup fails and counts as no album. The artist is reached
    // through the song's own id, not through the album, which is why its tags are still found.
    song.album = 99;
    EXPECT_EQ(gen("\\a"), "");
    EXPECT_EQ(gen("%=Fav%"), "");                 // album tags are not searched
    EXPECT_EQ(gen("%_Origin%"), "Origin=Berlin"); // the artist's still are
    song.album.reset();
    // With no album set, \a and the tag search add nothing between the dashes, yet the two dashes
    // stay separate items because they are separate parts of the template.
    EXPECT_EQ(gen("\\a-%=Fav%-\\A"), "-|-|The Band");
    song.artist = 42;
    EXPECT_EQ(gen("\\A%_Origin%"), "");
}

// The order of the array, song, album, artist, is the order in which tags are searched. The
// entries point at the data in place, so they are compared by address, and an entry is null when
// its object can't be found.
TEST(TextBuilderAllGeneral, ListsInOrder) {
    data::Database db = data::Database::new_clientside();
    data::Song song;
    song.album = 1;
    song.artist = 2;
    auto none = TextBuilder::all_general(db, nullptr);
    EXPECT_EQ(none, (std::array<const data::GeneralData*, 3>{nullptr, nullptr, nullptr}));
    auto only_song = TextBuilder::all_general(db, &song);
    EXPECT_EQ(only_song[0], &song.general);
    // The song names album 1 and artist 2, but neither is in the database yet. An id alone is not
    // enough for an entry.
    EXPECT_EQ(only_song[1], nullptr);
    EXPECT_EQ(only_song[2], nullptr);
    db.albums.insert_or_assign(1, data::Album{});
    db.artists.insert_or_assign(2, data::Artist{});
    auto all = TextBuilder::all_general(db, &song);
    EXPECT_EQ(all[1], &db.albums.at(1).general);
    EXPECT_EQ(all[2], &db.artists.at(2).general);
}

TEST_F(TextBuilderGen, StyleState) {
    // Colour, scale and height alignment apply to the items added after them; images take the
    // scale and alignment in force, and the defaults are white, 1 and 1.
    auto lines = parse_ok("a\\c102030\\s0.5;\\h0.25;b\\iCover:4;").gen(db, &song);
    ASSERT_EQ(lines.size(), 1u);
    // Three items, "a", "b" and the cover: style parts change the state but add no item of their
    // own.
    ASSERT_EQ(lines[0].size(), 3u);
    const auto& a = std::get<TextItem::Text>(lines[0][0].content);
    EXPECT_EQ(a.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(lines[0][0].scale, 1.0f);
    EXPECT_EQ(lines[0][0].height_align, 1.0f);
    const auto& b = std::get<TextItem::Text>(lines[0][1].content);
    EXPECT_EQ(b.color, (Color{0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1}));
    EXPECT_EQ(lines[0][1].scale, 0.5f);
    EXPECT_EQ(lines[0][1].height_align, 0.25f);
    EXPECT_EQ(lines[0][2].scale, 0.5f);
    EXPECT_EQ(lines[0][2].height_align, 0.25f);
}

// The condition works on a style state of its own, which is thrown away, while the chosen block
// writes to the real one. So "after" gets scale 2 and green from the then block, never the 3 set
// in the condition.
TEST_F(TextBuilderGen, StyleInsideBlocksPersistsButNotInsideConditions) {
    auto lines = parse_ok("?\\s3;\\t#\\s2;\\c00FF00then##after").gen(db, &song);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 2u);
    EXPECT_EQ(lines[0][1].scale, 2.0f);
    EXPECT_EQ(std::get<TextItem::Text>(lines[0][1].content).color, (Color{0, 1, 0, 1}));

    auto cond_only = parse_ok("?\\s3;\\cFF0000\\t#x##after").gen(db, &song);
    ASSERT_EQ(cond_only[0].size(), 2u);
    EXPECT_EQ(cond_only[0][1].scale, 1.0f);
    EXPECT_EQ(std::get<TextItem::Text>(cond_only[0][1].content).color, (Color{1, 1, 1, 1}));
}

// gen_to appends to what the caller hands in. The line break moves "a" into `lines`, but "b" stays
// in `current`, since the last line is left open for the caller. The style arguments are updated
// too: "b" has the 0.5 passed in, and `scale` comes back as 2 because "\\s2;" follows it.
TEST_F(TextBuilderGen, GenToContinuesTheGivenState) {
    AdvancedLines lines;
    AdvancedLine current;
    float scale = 0.5f, height_align = 0.0f;
    Color color{0, 0, 1, 1};
    parse_ok("a\nb\\s2;").gen_to(db, &song, lines, current, scale, height_align, color);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].scale, 0.5f);
    EXPECT_EQ(current[0].height_align, 0.0f);
    EXPECT_EQ(std::get<TextItem::Text>(current[0].content).color, (Color{0, 0, 1, 1}));
    EXPECT_EQ(scale, 2.0f);
}

TEST_F(TextBuilderGen, DefaultStatusBarTemplate) {
    // The status bar of the default configuration file.
    const std::string status_bar =
        "\\t\n\\s0.5;?\\A#\\c505050by \\c593D6E\\A##?\\a#?\\A# ##\\c505050on "
        "\\c264524\\a##\\c808080?%>Year=%# (%>Year=%)## | \\d";
    // Each no-break space here is a space that begins a text part: the one between artist and
    // album, which needs both to exist, the one before "(", and the one before "|". Colours and
    // scale don't appear in this picture, so only the items and their order are checked.
    EXPECT_EQ(gen(status_bar), "Song Title\nby |The Band|" + kNbsp + "|on |First Album|" + kNbsp +
                                   "(|2019|)|" + kNbsp + "| |1:23");
}

} // namespace
} // namespace orvane::textcfg
