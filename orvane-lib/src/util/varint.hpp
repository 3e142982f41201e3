// Unsigned LEB128 numbers: the lengths in front of the texts of compact records (Location,
// TagList). In memory only; the encodings of the system use 8-byte numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes n at out (room for kMaxVarintBytes); gives the number of bytes written.
inline std::size_t put_varint(unsigned char* out, std::uint64_t n) {
    std::size_t size = 0;
    for (;; n >>= 7) {
        out[size++] = static_cast<unsigned char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80)
            return size;
    }
}

// Reads a number written by put_varint and moves p past it.
inline std::uint64_t take_varint(const unsigned char*& p) {
    std::uint64_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        n |= static_cast<std::uint64_t>(*p & 0x7F) << shift;
        if (!(*p++ & 0x80))
            return n;
    }
}

} // namespace orvane
