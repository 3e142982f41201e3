// UTF-8: the one decoder of the system. Malformed input is never an error here: each maximal
// invalid sequence (at least one byte) reads as U+FFFD, as the Unicode standard recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::load {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point that starts at text[pos] (pos < text.size()); pos moves past it, or past
// the invalid sequence that gave U+FFFD.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of a code point (a surrogate or a value past U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// Removes the last character: its lead byte and the continuation bytes after it (at most three,
// so that stray continuation bytes go one at a time). False when `s` is empty.
bool pop_utf8(std::string& s);

bool is_valid_utf8(std::string_view bytes);
// Text from bytes, each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace orvane::load
