// Parsing of decimal numbers as every text protocol and file of the system writes them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// Digits only, nothing else (no sign, no spaces); none on overflow.
inline std::optional<std::uint64_t> parse_digits_u64(std::string_view s) {
    std::uint64_t v = 0;
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return v;
}

// Digits with an optional leading plus sign, nothing else; none on overflow.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    return parse_digits_u64(s);
}

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// An optional plus or minus sign, then digits only; none outside the 32-bit range.
inline std::optional<std::int32_t> parse_decimal_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    auto magnitude = parse_digits_u64(s);
    if (!magnitude)
        return std::nullopt;
    constexpr std::uint64_t kMaxPositive = INT32_MAX;
    if (*magnitude > kMaxPositive + (negative ? 1 : 0))
        return std::nullopt;
    const auto v = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -v : v);
}

} // namespace orvane
