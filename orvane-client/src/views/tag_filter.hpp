// Tag filters: the value types of the library browser's filters and of the configuration's
// filter presets, and the tests that decide whether a tag list passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

} // namespace orvane::client
