/*
 * Tests tags against a tree of filter lines and finds places in that tree by index path.
 * Filter::passes joins its lines with "and" or "or", and FilterType::passes judges one line,
 * calling back into Filter for nested ones. get_mut and filter_at return pointers into the tree,
 * which stay valid only while the vectors of lines holding their targets are not changed.
 */
#include "views/tag_filter.hpp"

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
    // An empty filter passes everything, in "or" mode too, where any_of over no lines would give
    // false.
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
                return any_tag(tags, [&](std::string_view t) { return starts_with(t, k.prefix); });
            },
            [&](const TagWithValueInt& k) {
                return any_tag(tags, [&](std::string_view t) {
                    // The prefix test must come first, as substr throws when the prefix is longer
                    // than the tag.
                    if (!starts_with(t, k.prefix))
                        return false;
                    auto value = parse_decimal_i32(t.substr(k.prefix.size()));
                    // Both bounds count. With prefix "Year=", min 1990 and max 1999, "Year=1999"
                    // passes, while "Year=abc" has no value and the next tag is tried.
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
        // Only the last step may end on a plain tag test; each earlier one must lead into a Nested
        // or Not line. An empty path skips the loop and yields this filter itself.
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

} // namespace orvane::client
