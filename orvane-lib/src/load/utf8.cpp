/*
 * Checks, decodes, encodes and repairs UTF-8 text. utf8_sequence holds the rules for a well-formed
 * sequence; decoding, validation and repair rely on it, so they agree on where an invalid sequence
 * ends. utf8_lossy first runs the fast validator and rebuilds the text only when that fails.
 */
#include "load/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvane::load {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 if invalid; `bad` gets the length
// of the maximal invalid prefix to replace (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80)
        return 1;
    std::size_t need;
    // Bounds for the second byte only; later bytes take 80 to BF. E0 and F0 raise the lower bound
    // to shut out overlong forms, ED lowers the upper one to shut out surrogates, and F4 to stop
    // at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes, the overlong leads C0 and C1, and F5 upwards: one byte is
        // replaced.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return 0;
        unsigned char n = b(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (n < l || n > h)
            return 0;
        // Counts the bytes that fitted so far. For E2 82 41 the third byte fails with bad at 2, so
        // E2 82 becomes one replacement and 41 is read again as a letter.
        bad = k + 1;
    }
    return need + 1;
}

} // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(text, pos, bad);
    if (n == 0) {
        pos += bad;
        return kReplacementChar;
    }
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // The lead byte gives its payload bits and each continuation byte adds six. E2 82 AC starts as
    // 2, becomes 0x82, then 0x20AC.
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    pos += n;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    // Without this, surrogates and too large values would be encoded into bytes that is_valid_utf8
    // rejects.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = kReplacementChar;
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

bool pop_utf8(std::string& s) {
    if (s.empty())
        return false;
    std::size_t i = s.size() - 1;
    std::size_t taken = 0;
    // With four continuation bytes at the end, three steps back still find no lead byte, so only
    // the last byte is erased.
    while (i > 0 && taken < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++taken;
    }
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        i = s.size() - 1; // no lead byte within reach: a stray continuation byte
    s.erase(i);
    return true;
}

bool is_valid_utf8(std::string_view s) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = begin + s.size();
    const auto* p = begin;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    while (p < end) {
        // Most text is ASCII: eight bytes at a time, jumping straight to the first high bit.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            std::uint64_t high = word & kHighBits;
            if (high == 0) {
                p += 8;
                continue;
            }
            // In a little-endian load the lowest set bit belongs to the earliest byte. For 41 42
            // C3 that is bit 23, and 23 / 8 skips two bytes. On other machines the code below
            // takes the ASCII bytes singly.
            if constexpr (std::endian::native == std::endian::little)
                p += std::countr_zero(high) / 8;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // Two-byte sequences (the accented letters of Latin scripts) without the general walk.
        if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            p += 2;
            continue;
        }
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(s, static_cast<std::size_t>(p - begin), bad);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s))
        return std::string(s);
    std::string out;
    // A single invalid byte grows to three, so the eight spare bytes cover four such replacements
    // before the string must grow.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop always moves on.
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace orvane::load
