// Tag filters of the library browser: the value types, also used by the configuration's
// filter presets.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane::client {

struct FilterType;

struct Filter {
    std::vector<FilterType> lines;
    // true: every line must pass; false: at least one.
    bool and_ = true;

    bool operator==(const Filter& o) const;
};

struct FilterType {
    struct Nested {
        Filter filter;
        bool operator==(const Nested&) const = default;
    };
    struct Not {
        Filter filter;
        bool operator==(const Not&) const = default;
    };
    struct TagEq {
        std::string tag;
        bool operator==(const TagEq&) const = default;
    };
    struct TagStartsWith {
        std::string prefix;
        bool operator==(const TagStartsWith&) const = default;
    };
    struct TagWithValueInt {
        std::string prefix;
        std::int32_t min = 0;
        std::int32_t max = 0;
        bool operator==(const TagWithValueInt&) const = default;
    };

    std::variant<Nested, Not, TagEq, TagStartsWith, TagWithValueInt> v;

    bool operator==(const FilterType&) const = default;
};

inline bool Filter::operator==(const Filter& o) const {
    return and_ == o.and_ && lines == o.lines;
}

} // namespace orvane::client
