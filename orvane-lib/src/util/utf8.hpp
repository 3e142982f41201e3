// Writing UTF-8 one character at a time, and taking the last character off again.
#pragma once

#include <string>

namespace orvane {

// Appends the UTF-8 encoding of `c`; surrogates and values beyond U+10FFFF become U+FFFD.
inline void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Removes the last character: its lead byte and the continuation bytes after it (at most three,
// so that stray continuation bytes go one at a time). False when `s` is empty.
inline bool pop_utf8(std::string& s) {
    if (s.empty())
        return false;
    std::size_t i = s.size() - 1;
    std::size_t taken = 0;
    while (i > 0 && taken < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++taken;
    }
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        i = s.size() - 1; // no lead byte within reach: a stray continuation byte
    s.erase(i);
    return true;
}

} // namespace orvane
