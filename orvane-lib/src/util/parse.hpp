// Parsing of decimal numbers as every text protocol of the system writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// Digits with an optional leading plus sign, nothing else; none on overflow.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

} // namespace orvane
