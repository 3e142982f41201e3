// Tag filters of the library browser: the value types (also used by the configuration's filter
// presets), the tests that decide whether a tag list passes, and the data side of the filter
// editor: the rows it shows for a filter and the edits its buttons and fields make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/ids.hpp"
#include "data/tag_list.hpp"

namespace orvane::client {

using Tags = data::TagList;

struct FilterType;

struct Filter {
    std::vector<FilterType> lines;
    // true: every line must pass; false: at least one.
    bool and_ = true;

    bool operator==(const Filter& o) const;

    // No lines pass everything. Lines are tested in order up to the first that decides.
    bool passes(const Tags& tags) const;

    // The filter itself for the empty path, the line at a one-position path, and for longer
    // paths the same search inside the nested or negated filter of the first line. None when
    // a position is out of range or a line on the way holds no filter.
    using Target = std::variant<Filter*, FilterType*>;
    std::optional<Target> get_mut(const data::IndexPath& path);
    // The filter at `path`: the root, or the inner filter of a Nested or Not line.
    Filter* filter_at(const data::IndexPath& path);
};

struct FilterType {
    struct Nested {
        Filter filter;
        bool operator==(const Nested&) const = default;
    };
    // Passes when its filter has lines and does not pass.
    struct Not {
        Filter filter;
        bool operator==(const Not&) const = default;
    };
    // Some tag equals the string byte for byte.
    struct TagEq {
        std::string tag;
        bool operator==(const TagEq&) const = default;
    };
    // Some tag begins with the string.
    struct TagStartsWith {
        std::string prefix;
        bool operator==(const TagStartsWith&) const = default;
    };
    // Some tag is the prefix followed by a signed 32-bit decimal number within min..max.
    struct TagWithValueInt {
        std::string prefix;
        std::int32_t min = 0;
        std::int32_t max = 0;
        bool operator==(const TagWithValueInt&) const = default;
    };

    std::variant<Nested, Not, TagEq, TagStartsWith, TagWithValueInt> v;

    bool operator==(const FilterType&) const = default;

    bool passes(const Tags& tags) const;
};

inline bool Filter::operator==(const Filter& o) const {
    return and_ == o.and_ && lines == o.lines;
}

// ===== the filter editor's data side =====

// One row of the editor of a filter. `path` addresses the filter (AndOr) or the line (all
// others) from the root filter; `indent` is the row's left edge as a fraction of its width.
struct FilterEditorRow {
    struct AndOr {
        bool and_ = true;
    };
    struct Not {};
    struct TagEq {
        std::string tag;
    };
    struct TagStartsWith {
        std::string prefix;
    };
    struct TagWithValueInt {
        std::string prefix;
        std::int32_t min = 0;
        std::int32_t max = 0;
    };

    std::variant<AndOr, Not, TagEq, TagStartsWith, TagWithValueInt> v;
    data::IndexPath path;
    float indent = 0;
};

// The rows of `filter` at `path` with indent `indent`, appended to `out`: an AND/OR row when
// it has two or more lines, then one row per line (none for a Nested line, whose own rows
// follow one step further in), each nested filter's rows after its line.
void build_filter_editor_rows(const Filter& filter, const data::IndexPath& path, float indent,
                              std::vector<FilterEditorRow>& out);

// Toggles AND/OR of the filter at `path`; false when the path leads to no filter.
bool filter_toggle_and(Filter& root, const data::IndexPath& path);

// The text fields of the editor rows.
enum class FilterField : std::uint8_t {
    TagEq,
    TagStartsWith,
    ValueIntPrefix,
    ValueIntMin,
    ValueIntMax,
};

// Stores a field's new text in the line at `path`. False, and nothing changes, when the line
// is gone or of another kind, or when a minimum or maximum text is no signed 32-bit number.
bool filter_edit_field(Filter& root, const data::IndexPath& path, FilterField field,
                       std::string_view text);

} // namespace orvane::client
