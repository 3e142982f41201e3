/*
 * Flattens a tree of filters into a list of editor rows and applies the edits made in those rows
 * to the tree. A row carries the index path from the root to its filter or line, and the edit
 * functions look that path up afresh, so no pointers into the tree are kept. An edit whose path or
 * kind no longer fits returns false and leaves the tree as it was.
 */
#include "views/library/gui_library_filter.hpp"

#include "util/overload.hpp"
#include "util/parse.hpp"

namespace orvane::client {

// ===== editor =====

void build_filter_editor_rows(const Filter& filter, const data::IndexPath& path, float indent,
                              std::vector<FilterEditorRow>& out) {
    using Row = FilterEditorRow;
    // With fewer than two lines there is nothing to combine, so no AND/OR row appears.
    if (filter.lines.size() >= 2)
        out.push_back(Row{Row::AndOr{filter.and_}, path, indent});
    // For a root at indent 0 holding a tag line and a nested filter of two tags, the rows are
    // AND/OR at 0, path {0} at 0.05, the nested AND/OR with path {1} at 0.05, then {1,0} and {1,1}
    // at 0.1.
    const float inner = indent + 0.05f;
    for (std::size_t i = 0; i < filter.lines.size(); ++i) {
        data::IndexPath line_path = path;
        line_path.push_back(i);
        std::visit(Overload{
                       [&](const FilterType::Nested& k) {
                           build_filter_editor_rows(k.filter, line_path, inner, out);
                       },
                       [&](const FilterType::Not& k) {
                           // The Not row and the AND/OR row of the filter inside it share one path
                           // and indent; only their kinds tell them apart.
                           out.push_back(Row{Row::Not{}, line_path, inner});
                           build_filter_editor_rows(k.filter, line_path, inner, out);
                       },
                       [&](const FilterType::TagEq& k) {
                           out.push_back(Row{Row::TagEq{k.tag}, line_path, inner});
                       },
                       [&](const FilterType::TagStartsWith& k) {
                           out.push_back(Row{Row::TagStartsWith{k.prefix}, line_path, inner});
                       },
                       [&](const FilterType::TagWithValueInt& k) {
                           out.push_back(
                               Row{Row::TagWithValueInt{k.prefix, k.min, k.max}, line_path, inner});
                       },
                   },
                   filter.lines[i].v);
    }
}

bool filter_toggle_and(Filter& root, const data::IndexPath& path) {
    Filter* f = root.filter_at(path);
    if (!f)
        return false;
    f->and_ = !f->and_;
    return true;
}

bool filter_edit_field(Filter& root, const data::IndexPath& path, FilterField field,
                       std::string_view text) {
    // Numbers are parsed before the line is looked up, so a text such as "12x" is refused with
    // nothing touched. The dereferences of number below rely on this check.
    std::optional<std::int32_t> number;
    if (field == FilterField::ValueIntMin || field == FilterField::ValueIntMax) {
        number = parse_decimal_i32(text);
        if (!number)
            return false;
    }
    auto target = root.get_mut(path);
    // A path can also lead to something other than a line, which has no text fields to edit.
    if (!target || !std::holds_alternative<FilterType*>(*target))
        return false;
    FilterType& line = *std::get<FilterType*>(*target);
    switch (field) {
    case FilterField::TagEq:
        if (auto* k = std::get_if<FilterType::TagEq>(&line.v)) {
            k->tag = std::string(text);
            return true;
        }
        return false;
    case FilterField::TagStartsWith:
        if (auto* k = std::get_if<FilterType::TagStartsWith>(&line.v)) {
            k->prefix = std::string(text);
            return true;
        }
        return false;
    case FilterField::ValueIntPrefix:
    case FilterField::ValueIntMin:
    case FilterField::ValueIntMax:
        if (auto* k = std::get_if<FilterType::TagWithValueInt>(&line.v)) {
            if (field == FilterField::ValueIntPrefix)
                k->prefix = std::string(text);
            else if (field == FilterField::ValueIntMin)
                k->min = *number;
            else
                k->max = *number;
            return true;
        }
        return false;
    }
    return false;
}

} // namespace orvane::client
