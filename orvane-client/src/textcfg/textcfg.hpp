// Text templates: the small language of the status bar and idle display texts in
// config_gui.toml, parsed once into a TextBuilder and evaluated for the current song on
// every redraw of those texts. The language knows the database, not the GUI: it evaluates to
// lines of plain items that the GUI lays out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/song.hpp"
#include "db/database.hpp"
#include "platform/window/color.hpp"

namespace orvane::textcfg {

// Unicode characters of a UTF-8 text, one at a time. Each maximal invalid sequence comes out
// as one U+FFFD, so the parser never sees a broken sequence.
class CharIter {
public:
    explicit CharIter(std::string_view text) : text_(text) {}
    std::optional<char32_t> next();
    // The bytes not yet consumed.
    std::string_view rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct TextBuilderParseError {
    struct UnclosedTag {};
    struct UnknownTagMode {
        char32_t mode = 0;
    };
    struct TooFewCharsForColor {};
    struct ColorNotHex {};
    struct CouldntParse {
        std::string value;
        std::string type_name;
    };
    struct InvalidImageSourceName {
        std::string name;
    };
    struct InvalidImageCoverId {
        std::string id;
    };
    // Conditions and custom-file paths nest by recursion; a limit keeps a hostile file from
    // exhausting the stack while parsing or evaluating.
    struct TooDeeplyNested {
        std::size_t limit = 0;
    };

    std::variant<UnclosedTag, UnknownTagMode, TooFewCharsForColor, ColorNotHex, CouldntParse,
                 InvalidImageSourceName, InvalidImageCoverId, TooDeeplyNested>
        v;

    // The text shown to the user.
    std::string to_string() const;
};

// Conditions and custom-file images nested deeper than this are refused.
inline constexpr std::size_t kMaxTemplateNesting = 64;

// One item of an evaluated line: a text in its colour, or an image the GUI fetches from the
// server; with its scale relative to the font size and where it sits in the line's height
// (0 top, 1 bottom).
struct TextItem {
    struct Text {
        std::string text;
        Color color;
    };
    struct Cover {
        data::CoverId id = 0;
    };
    struct CustomFile {
        std::string path;
    };

    std::variant<Text, Cover, CustomFile> content;
    float scale = 1.0f;
    float height_align = 1.0f;
};

// Evaluated text: lines of items.
using AdvancedLine = std::vector<TextItem>;
using AdvancedLines = std::vector<AdvancedLine>;

struct TextPart;
struct TextBuilder;
using TextBuilderParseResult = std::variant<TextBuilder, TextBuilderParseError>;

struct TextBuilder {
    std::vector<TextPart> parts;

    // Parses until the characters end or up to a "#" that no inner construct consumes; that
    // "#" is consumed and everything after it stays in `chars`.
    static TextBuilderParseResult from_chars(CharIter& chars);

    // Evaluates the template for the current song (none: song-dependent parts give nothing).
    AdvancedLines gen(const data::Database& db, const data::Song* song) const;
    // Evaluates into an existing output and style state; conditions' branches use it.
    void gen_to(const data::Database& db, const data::Song* song, AdvancedLines& lines,
                AdvancedLine& current_line, float& scale, float& height_align, Color& color) const;

    // The tag lists searched by tag lookups, in order: the song's, its album's, its artist's.
    // Each is absent when there is no song or the record is not in the database.
    static std::array<const data::GeneralData*, 3> all_general(const data::Database& db,
                                                               const data::Song* song);

    bool operator==(const TextBuilder& o) const;

private:
    static TextBuilderParseResult parse(CharIter& chars, std::size_t depth);
};

struct TextPart {
    struct LineEnd {
        bool operator==(const LineEnd&) const = default;
    };
    struct SetColor {
        Color color;
        bool operator==(const SetColor&) const = default;
    };
    struct SetScale {
        float scale = 1.0f;
        bool operator==(const SetScale&) const = default;
    };
    struct SetHeightAlign {
        float height_align = 1.0f;
        bool operator==(const SetHeightAlign&) const = default;
    };
    struct LineText {
        std::string text;
        bool operator==(const LineText&) const = default;
    };
    struct SongTitle {
        bool operator==(const SongTitle&) const = default;
    };
    struct AlbumName {
        bool operator==(const AlbumName&) const = default;
    };
    struct ArtistName {
        bool operator==(const ArtistName&) const = default;
    };
    struct SongDuration {
        bool with_millis = false;
        bool operator==(const SongDuration&) const = default;
    };
    struct TagEq {
        std::string search;
        bool operator==(const TagEq&) const = default;
    };
    struct TagStartsWith {
        std::string search;
        bool operator==(const TagStartsWith&) const = default;
    };
    struct TagContains {
        std::string search;
        bool operator==(const TagContains&) const = default;
    };
    struct If {
        TextBuilder condition;
        TextBuilder then_block;
        TextBuilder else_block;
        bool operator==(const If&) const = default;
    };
    struct ImageCover {
        data::CoverId id = 0;
        bool operator==(const ImageCover&) const = default;
    };
    struct ImageCustomFile {
        TextBuilder path;
        bool operator==(const ImageCustomFile&) const = default;
    };

    std::variant<LineEnd, SetColor, SetScale, SetHeightAlign, LineText, SongTitle, AlbumName,
                 ArtistName, SongDuration, TagEq, TagStartsWith, TagContains, If, ImageCover,
                 ImageCustomFile>
        v;

    bool operator==(const TextPart&) const = default;
};

inline bool TextBuilder::operator==(const TextBuilder& o) const {
    return parts == o.parts;
}

} // namespace orvane::textcfg
