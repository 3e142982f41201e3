#include "views/library/gui_library_filter.hpp"

#include <algorithm>

#include "util/overload.hpp"
#include "util/parse.hpp"

namespace orvane::client {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool any_tag(const Tags& tags, auto&& pred) {
    return std::any_of(tags.begin(), tags.end(), [&](std::string_view t) { return pred(t); });
}

} // namespace

// ===== tests =====

bool Filter::passes(const Tags& tags) const {
    if (lines.empty())
        return true;
    if (and_)
        return std::all_of(lines.begin(), lines.end(),
                           [&](const FilterType& l) { return l.passes(tags); });
    return std::any_of(lines.begin(), lines.end(),
                       [&](const FilterType& l) { return l.passes(tags); });
}

bool FilterType::passes(const Tags& tags) const {
    return std::visit(
        Overload{
            [&](const Nested& k) { return k.filter.passes(tags); },
            [&](const Not& k) { return !k.filter.lines.empty() && !k.filter.passes(tags); },
            [&](const TagEq& k) {
                return any_tag(tags, [&](std::string_view t) { return t == k.tag; });
            },
            [&](const TagStartsWith& k) {
                return any_tag(tags,
                               [&](std::string_view t) { return starts_with(t, k.prefix); });
            },
            [&](const TagWithValueInt& k) {
                return any_tag(tags, [&](std::string_view t) {
                    if (!starts_with(t, k.prefix))
                        return false;
                    auto value = parse_decimal_i32(t.substr(k.prefix.size()));
                    return value && k.min <= *value && *value <= k.max;
                });
            },
        },
        v);
}

// ===== paths =====

namespace {

Filter* inner_filter(FilterType& line) {
    if (auto* n = std::get_if<FilterType::Nested>(&line.v))
        return &n->filter;
    if (auto* n = std::get_if<FilterType::Not>(&line.v))
        return &n->filter;
    return nullptr;
}

} // namespace

std::optional<Filter::Target> Filter::get_mut(const data::IndexPath& path) {
    Filter* f = this;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        if (path[depth] >= f->lines.size())
            return std::nullopt;
        FilterType& line = f->lines[path[depth]];
        if (depth + 1 == path.size())
            return Target(&line);
        f = inner_filter(line);
        if (!f)
            return std::nullopt;
    }
    return Target(f);
}

Filter* Filter::filter_at(const data::IndexPath& path) {
    auto target = get_mut(path);
    if (!target)
        return nullptr;
    if (auto* f = std::get_if<Filter*>(&*target))
        return *f;
    return inner_filter(*std::get<FilterType*>(*target));
}

// ===== editor =====

void build_filter_editor_rows(const Filter& filter, const data::IndexPath& path, float indent,
                              std::vector<FilterEditorRow>& out) {
    using Row = FilterEditorRow;
    if (filter.lines.size() >= 2)
        out.push_back(Row{Row::AndOr{filter.and_}, path, indent});
    const float inner = indent + 0.05f;
    for (std::size_t i = 0; i < filter.lines.size(); ++i) {
        data::IndexPath line_path = path;
        line_path.push_back(i);
        std::visit(Overload{
                       [&](const FilterType::Nested& k) {
                           build_filter_editor_rows(k.filter, line_path, inner, out);
                       },
                       [&](const FilterType::Not& k) {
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
    std::optional<std::int32_t> number;
    if (field == FilterField::ValueIntMin || field == FilterField::ValueIntMax) {
        number = parse_decimal_i32(text);
        if (!number)
            return false;
    }
    auto target = root.get_mut(path);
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
