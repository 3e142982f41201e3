/*
 * Parses template text into a tree of parts and evaluates that tree for a song. Parsing is
 * recursive over one shared CharIter: a nested block reads up to its own "#" and leaves the rest
 * to its caller, and an error at any depth ends the whole parse. Evaluation walks the parts in
 * order and hands the unfinished line, scale, height alignment and colour on by reference, so what
 * a branch sets stays in force after it. Conditions and custom-file paths go through gen instead,
 * which starts them with default style and an output of their own.
 */
#include "textcfg/textcfg.hpp"

#include <charconv>
#include <type_traits>
#include <utility>

#include "load/utf8.hpp"
#include "util/overload.hpp"
#include "util/parse.hpp"

namespace orvane::textcfg {

using load::append_utf8;

namespace {

// A leading space would be swallowed by the text layout; a no-break space keeps the gap.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

std::string utf8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// Changes the first space only: two leading spaces become a no-break space and an ordinary one.
// Running it twice on template text, in the parser and again in add_text, does no harm, because
// the text then begins with the byte C2.
void replace_leading_space(std::string& text) {
    if (!text.empty() && text.front() == ' ')
        text.replace(0, 1, kNoBreakSpace);
}

// Compares against the ASCII range, so the bytes of a multi-byte character are never digits,
// whatever the locale or the signedness of char.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal notation only: [+-] digits [. digits] [e [+-] digits], with digits on at least one
// side of the point. No "inf", "nan", hexadecimal or surrounding spaces.
std::optional<float> parse_decimal_float(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Counted on both sides of the point, so that "1." and ".5" pass while "." and "+" do not.
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(text[i]))
        ++i, ++int_digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i]))
            ++i, ++frac_digits;
    }
    // An empty text also ends here, which is what makes text[0] valid further down.
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        // Once an "e" is there it needs digits: "2e" and "2e+" are refused rather than read as 2.
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    // from_chars takes no '+' sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    float value = 0;
    // The notation is already checked, so what can still fail is the range: "1e99" is well formed
    // but does not fit a float and gives nothing. A value that gets through is therefore finite.
    auto [ptr, ec] = std::from_chars(first, text.data() + n, value);
    if (ec != std::errc() || ptr != text.data() + n)
        return std::nullopt;
    return value;
}

// Reads characters up to `stop` (consumed) or the end; reports whether `stop` was found.
bool read_until(CharIter& chars, char32_t stop, std::string& out) {
    // When `stop` is missing, `out` still holds everything read. Callers differ in what they make
    // of that: tags and image source names treat it as an error, while scales, height alignments
    // and cover ids accept the end of the template in place of the ";".
    while (auto c = chars.next()) {
        if (*c == stop)
            return true;
        append_utf8(out, *c);
    }
    return false;
}

} // namespace

// --- characters ---

std::optional<char32_t> CharIter::next() {
    // An empty result means the end of the text and nothing else, and it repeats on further calls;
    // the parser relies on this when several nested blocks run into the end.
    if (pos_ >= text_.size())
        return std::nullopt;
    return load::decode_utf8(text_, pos_);
}

// --- errors ---

std::string TextBuilderParseError::to_string() const {
    // One overload per alternative of the variant: an error kind added without one does not
    // compile.
    struct Visitor {
        std::string operator()(const UnclosedTag&) const {
            return "Unclosed %: Syntax is %<mode><search>%, where <mode> is _, >, or =.";
        }
        std::string operator()(const UnknownTagMode& e) const {
            return "Unknown tag mode '" + utf8(e.mode) + "': Allowed are only _, > or =.";
        }
        std::string operator()(const TooFewCharsForColor&) const {
            return "Too few chars for color: Syntax is \\cRRGGBB.";
        }
        std::string operator()(const ColorNotHex&) const {
            return "Color value wasn't a hex number! Syntax is \\cRRGGBB, where R, G, and B are "
                   "values from 0-9 and A-F (hex 0-F).";
        }
        std::string operator()(const CouldntParse& e) const {
            return "Couldn't parse value '" + e.value + "' to type '" + e.type_name + "'.";
        }
        std::string operator()(const InvalidImageSourceName& e) const {
            return "Invalid image source name: '" + e.name + "'.";
        }
        std::string operator()(const InvalidImageCoverId& e) const {
            return "Invalid image cover id: '" + e.id + "'.";
        }
        std::string operator()(const TooDeeplyNested& e) const {
            return "Too deeply nested: at most " + std::to_string(e.limit) +
                   " levels of ?...# and \\iCustomFile:...# are allowed.";
        }
    };
    return std::visit(Visitor{}, v);
}

// --- parsing ---

TextBuilderParseResult TextBuilder::from_chars(CharIter& chars) {
    return parse(chars, 0);
}

// Reads one block and returns at its "#" or at the end of the characters, both of which count as
// success. A "?" cut short by the end is therefore no error: "?\t" gives a condition with a title
// and two empty branches.
TextBuilderParseResult TextBuilder::parse(CharIter& chars, std::size_t depth) {
    using Error = TextBuilderParseError;
    TextBuilder out;
    // Plain and escaped characters gather here, so that a run of them becomes a single LineText.
    std::string pending;
    // Has to run before another part is added, or the text would land behind it. The clear matters
    // because a moved-from string has no specified content.
    const auto flush = [&] {
        if (pending.empty())
            return;
        replace_leading_space(pending);
        out.parts.push_back({TextPart::LineText{std::move(pending)}});
        pending.clear();
    };
    const auto push = [&](auto part) {
        flush();
        out.parts.push_back({std::move(part)});
    };
    // A block nested inside this one: condition parts and custom-file paths.
    const auto sub = [&]() -> TextBuilderParseResult {
        // The outermost block is depth 0, so with a limit of 64 the depths 0 to 63 are accepted
        // and a block at depth 64 is refused. Evaluation recurses over the same tree, which bounds
        // its depth as well.
        if (depth + 1 >= kMaxTemplateNesting)
            return Error{Error::TooDeeplyNested{kMaxTemplateNesting}};
        return parse(chars, depth + 1);
    };

    while (true) {
        const auto c = chars.next();
        if (!c) {
            flush();
            return out;
        }
        switch (*c) {
        case '\n':
            push(TextPart::LineEnd{});
            break;
        // This holds at depth 0 too, where it ends the whole template; a "#" meant as text has to
        // be written "\#".
        case '#':
            flush();
            return out;
        case '%': {
            flush();
            const auto mode = chars.next();
            if (!mode)
                return Error{Error::UnclosedTag{}};
            // Taken literally up to the next "%": backslashes, "#" and line breaks have no special
            // meaning in a search. The mode is judged after this, so "%xabc" without its closing
            // "%" reports an unclosed tag, not an unknown mode.
            std::string search;
            if (!read_until(chars, '%', search))
                return Error{Error::UnclosedTag{}};
            switch (*mode) {
            case '=':
                push(TextPart::TagEq{std::move(search)});
                break;
            case '>':
                push(TextPart::TagStartsWith{std::move(search)});
                break;
            case '_':
                push(TextPart::TagContains{std::move(search)});
                break;
            default:
                return Error{Error::UnknownTagMode{*mode}};
            }
            break;
        }
        case '?': {
            flush();
            TextPart::If part;
            // The blocks follow each other in the text, each with its own "#": "?\t#yes#no#" shows
            // "yes" if there is a title and "no" otherwise. The third "#" is needed even for an
            // empty else branch; without it the text that follows is read as that branch.
            for (TextBuilder* block : {&part.condition, &part.then_block, &part.else_block}) {
                auto r = sub();
                if (auto* e = std::get_if<Error>(&r))
                    return std::move(*e);
                *block = std::move(std::get<TextBuilder>(r));
            }
            push(std::move(part));
            break;
        }
        case '\\': {
            const auto e = chars.next();
            if (!e) {
                // A backslash as the very last character stands for itself.
                pending += '\\';
                break;
            }
            switch (*e) {
            case 't':
                push(TextPart::SongTitle{});
                break;
            case 'a':
                push(TextPart::AlbumName{});
                break;
            case 'A':
                push(TextPart::ArtistName{});
                break;
            case 'd':
                push(TextPart::SongDuration{false});
                break;
            case 'D':
                push(TextPart::SongDuration{true});
                break;
            case 'c': {
                flush();
                // All six characters are read before any is checked, so a template ending after
                // "\cGG" reports too few characters rather than a bad digit.
                char32_t digits[6];
                for (auto& d : digits) {
                    const auto h = chars.next();
                    if (!h)
                        return Error{Error::TooFewCharsForColor{}};
                    d = *h;
                }
                // Six digits of four bits fill the low 24 bits, red highest. "\cFF8000" gives
                // 0xFF8000, hence red 255/255 = 1, green 128/255, about 0.5, and blue 0. Alpha is
                // fixed at 1.
                std::uint32_t rgb = 0;
                for (char32_t d : digits) {
                    const int v = hex_value(d);
                    if (v < 0)
                        return Error{Error::ColorNotHex{}};
                    rgb = (rgb << 4) | static_cast<std::uint32_t>(v);
                }
                push(TextPart::SetColor{Color{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                                              static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                                              static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f}});
                break;
            }
            case 's':
            case 'h': {
                flush();
                std::string text;
                read_until(chars, ';', text);
                // No range is checked here: zero and negative numbers are stored as they are, and
                // AdvancedLabel counts a negative scale as 0 when it lays the items out.
                const auto value = parse_decimal_float(text);
                if (!value)
                    return Error{Error::CouldntParse{std::move(text), "number (float)"}};
                if (*e == 's')
                    push(TextPart::SetScale{*value});
                else
                    push(TextPart::SetHeightAlign{*value});
                break;
            }
            case 'i': {
                flush();
                std::string name;
                if (!read_until(chars, ':', name))
                    return Error{Error::InvalidImageSourceName{std::move(name)}};
                // The two sources end differently. The path of a custom file is a template of its
                // own, closed by "#", so it can contain parts such as "\t"; a cover id is plain
                // text up to ";".
                if (name == "CustomFile") {
                    auto r = sub();
                    if (auto* err = std::get_if<Error>(&r))
                        return std::move(*err);
                    push(TextPart::ImageCustomFile{std::move(std::get<TextBuilder>(r))});
                } else if (name == "Cover") {
                    std::string id_text;
                    read_until(chars, ';', id_text);
                    const auto id = parse_digits_u64(id_text);
                    if (!id)
                        return Error{Error::InvalidImageCoverId{std::move(id_text)}};
                    push(TextPart::ImageCover{*id});
                } else {
                    return Error{Error::InvalidImageSourceName{std::move(name)}};
                }
                break;
            }
            default:
                // An escaped character without a meaning stands for itself ("\\", "\#", ...).
                append_utf8(pending, *e);
            }
            break;
        }
        default:
            append_utf8(pending, *c);
        }
    }
}

// --- evaluation ---

namespace {

// Minutes do not roll over into hours: 3600000 ms reads "60:00". With milliseconds, 183045 ms is 3
// minutes, 3 seconds and 45 ms and reads "3:03.0045".
std::string format_duration(std::uint64_t ms, bool with_millis) {
    const std::uint64_t minutes = ms / 60000;
    const std::uint64_t seconds = (ms / 1000) % 60;
    std::string out = std::to_string(minutes) + ":";
    if (seconds < 10)
        out += '0';
    out += std::to_string(seconds);
    if (with_millis) {
        // Four digits on purpose: the milliseconds always read with a leading 0.
        std::string frac = std::to_string(ms % 1000);
        out += '.';
        // The remainder is below 1000 and so has one to three digits; the subtraction cannot wrap
        // around.
        out.append(4 - frac.size(), '0');
        out += frac;
    }
    return out;
}

// Bundles the caller's output and style variables by reference; a change made through it is seen
// by whoever called gen_to. Items copy the style at the moment they are added, so a later change
// leaves them alone.
struct GenState {
    AdvancedLines& lines;
    AdvancedLine& current;
    float& scale;
    float& height_align;
    Color& color;

    // An empty text is added as an item too. A condition whose one part yields an empty text
    // therefore still holds.
    void add_text(std::string text) {
        replace_leading_space(text);
        current.push_back({TextItem::Text{std::move(text), color}, scale, height_align});
    }
    void add_image(decltype(TextItem::content) image) {
        current.push_back({std::move(image), scale, height_align});
    }
};

} // namespace

std::array<const data::GeneralData*, 3> TextBuilder::all_general(const data::Database& db,
                                                                 const data::Song* song) {
    // Absent lists keep their place as null instead of being left out, because TagEq tells from
    // the index which list matched. The pointers refer into the song and the database and own
    // nothing.
    std::array<const data::GeneralData*, 3> lists{nullptr, nullptr, nullptr};
    if (!song)
        return lists;
    lists[0] = &song->general;
    if (song->album)
        if (const data::Album* album = db.albums.get(*song->album))
            lists[1] = &album->general;
    if (const data::Artist* artist = db.artists.get(song->artist))
        lists[2] = &artist->general;
    return lists;
}

AdvancedLines TextBuilder::gen(const data::Database& db, const data::Song* song) const {
    AdvancedLines lines;
    AdvancedLine current;
    float scale = 1.0f;
    float height_align = 1.0f;
    Color color{1.0f, 1.0f, 1.0f, 1.0f};
    gen_to(db, song, lines, current, scale, height_align, color);
    // An unfinished line counts only if it has items: "a\n" gives one line, not two, and a
    // template of style changes alone gives none. A lone line break gives one empty line, which is
    // enough to make a condition hold.
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

// Finished lines are appended to `lines`, and the last one stays open in `current_line`. That is
// how text after a condition continues on the line its branch began.
void TextBuilder::gen_to(const data::Database& db, const data::Song* song, AdvancedLines& lines,
                         AdvancedLine& current_line, float& scale, float& height_align,
                         Color& color) const {
    GenState st{lines, current_line, scale, height_align, color};

    // The first tag, over the song's, album's and artist's lists in turn, for which `match`
    // gives a text; that text, with the index of the list it came from.
    const auto find_tag = [&](auto match) -> std::optional<std::pair<std::size_t, std::string>> {
        const auto lists = all_general(db, song);
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (!lists[i])
                continue;
            // The first match wins, and the song's own tags come before those of its album and
            // artist.
            for (std::string_view tag : lists[i]->tags)
                if (auto text = match(tag))
                    return std::pair{i, std::move(*text)};
        }
        return std::nullopt;
    };

    const Overload add_part{
        [&](const TextPart::LineEnd&) {
            // With nothing on the current line this adds an empty line. The clear brings the
            // moved-from vector back to a known empty state.
            st.lines.push_back(std::move(st.current));
            st.current.clear();
        },
        [&](const TextPart::SetColor& p) { st.color = p.color; },
        [&](const TextPart::SetScale& p) { st.scale = p.scale; },
        [&](const TextPart::SetHeightAlign& p) { st.height_align = p.height_align; },
        [&](const TextPart::LineText& p) { st.add_text(p.text); },
        [&](const TextPart::SongTitle&) {
            // Without a song no item is added at all, not even an empty one, so "?\t#...#...#" can
            // test whether there is a song.
            if (song)
                st.add_text(song->title);
        },
        [&](const TextPart::AlbumName&) {
            if (song && song->album)
                if (const data::Album* album = db.albums.get(*song->album))
                    st.add_text(album->name);
        },
        [&](const TextPart::ArtistName&) {
            if (song)
                if (const data::Artist* artist = db.artists.get(song->artist))
                    st.add_text(artist->name);
        },
        [&](const TextPart::SongDuration& p) {
            if (song)
                st.add_text(format_duration(song->duration_millis, p.with_millis));
        },
        [&](const TextPart::TagEq& p) {
            auto found = find_tag([&](std::string_view tag) -> std::optional<std::string> {
                // The text itself is not used; a non-empty optional is enough to report the list's
                // index.
                if (tag == p.search)
                    return std::string();
                return std::nullopt;
            });
            if (found) {
                // In the order of all_general: a tag found first in the album's list shows "a",
                // one in the artist's list "A".
                static constexpr const char* kLetters[] = {"s", "a", "A"};
                st.add_text(kLetters[found->first]);
            }
        },
        [&](const TextPart::TagStartsWith& p) {
            auto found = find_tag([&](std::string_view tag) -> std::optional<std::string> {
                // Shows what follows the prefix: "%>genre=%" turns the tag "genre=rock" into
                // "rock".
                if (tag.starts_with(p.search))
                    return std::string(tag.substr(p.search.size()));
                return std::nullopt;
            });
            if (found)
                st.add_text(std::move(found->second));
        },
        [&](const TextPart::TagContains& p) {
            auto found = find_tag([&](std::string_view tag) -> std::optional<std::string> {
                // Shows the whole tag, not just the part that matched.
                if (tag.find(p.search) != std::string_view::npos)
                    return std::string(tag);
                return std::nullopt;
            });
            if (found)
                st.add_text(std::move(found->second));
        },
        [&](const TextPart::If& p) {
            // The condition gets a state of its own, so its style changes stay inside.
            const bool holds = !p.condition.gen(db, song).empty();
            (holds ? p.then_block : p.else_block)
                .gen_to(db, song, st.lines, st.current, st.scale, st.height_align, st.color);
        },
        [&](const TextPart::ImageCover& p) { st.add_image(TextItem::Cover{p.id}); },
        [&](const TextPart::ImageCustomFile& p) {
            // Texts are joined without separators, so line breaks in the path template vanish, and
            // images in it are passed over.
            std::string path;
            for (const AdvancedLine& line : p.path.gen(db, song))
                for (const TextItem& item : line)
                    if (const auto* text = std::get_if<TextItem::Text>(&item.content))
                        path += text->text;
            st.add_image(TextItem::CustomFile{std::move(path)});
        },
    };
    // Order matters: a style part affects the items after it, including those in later branches.
    for (const TextPart& part : parts)
        std::visit(add_part, part.v);
}

} // namespace orvane::textcfg
