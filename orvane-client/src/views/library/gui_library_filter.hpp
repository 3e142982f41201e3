// The data side of the library browser's filter editor: the rows it shows for a filter and the
// edits its buttons and fields make (the filters themselves are views/tag_filter.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/ids.hpp"
#include "views/tag_filter.hpp"

namespace orvane::client {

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
