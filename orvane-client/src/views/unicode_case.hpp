// Case-insensitive text matching with the Unicode tables of utf8proc.
#pragma once

#include <string>
#include <string_view>

namespace orvane::client {

// The text with full Unicode case folding, for comparisons that ignore case: "ÄBC" gives
// "äbc", "Straße" and "STRASSE" both give "strasse", a final sigma folds like any other. Each
// invalid UTF-8 sequence becomes U+FFFD.
std::string fold_case(std::string_view text);

// Whether `needle_folded` (already folded) occurs in the folded `haystack`; an empty needle
// occurs in every text.
bool contains_folded(std::string_view haystack, std::string_view needle_folded);

} // namespace orvane::client
