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

// An optional plus or minus sign, then digits only; none outside the 32-bit range.
inline std::optional<std::int32_t> parse_decimal_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // One sign only: the unsigned parser would take a second plus.
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    auto magnitude = parse_decimal_u64(s);
    if (!magnitude)
        return std::nullopt;
    constexpr std::uint64_t kMaxPositive = INT32_MAX;
    if (negative) {
        if (*magnitude > kMaxPositive + 1)
            return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
    }
    if (*magnitude > kMaxPositive)
        return std::nullopt;
    return static_cast<std::int32_t>(*magnitude);
}

} // namespace orvane
