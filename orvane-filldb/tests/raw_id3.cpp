/*
 * Builds ID3v2 tags byte by byte for tests, so that sizes, flags and nesting can be chosen freely.
 * Frames made by the frame helpers are joined into one string and wrapped by raw_tag, whose size
 * field leaves out its own 10-byte header. Packed or unsynchronised bytes are made separately; the
 * matching flags are the caller's to set.
 */
#include "raw_id3.hpp"

#include <stdexcept>

#include <zlib.h>

namespace orvane::filldb::test {

// Seven bits go into each of four bytes: 200 becomes 00 00 01 48. Bits from 28 up are lost.
std::string synchsafe(std::uint32_t value) {
    std::string out;
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((value >> shift) & 0x7F);
    return out;
}

std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string raw_frame(int major, std::string_view id, std::string_view body,
                      std::string_view flags) {
    auto size = static_cast<std::uint32_t>(body.size());
    std::string out(id);
    // v2.2 has a three-byte size and no flags, which makes its header 6 bytes instead of 10.
    out += major == 4 ? synchsafe(size) : big_endian(size, major == 3 ? 4 : 3);
    if (major >= 3)
        out += flags;
    out += body;
    return out;
}

// Has the v2.4 header layout with a plain size. The two encodings differ from 128 on: 200 is
// stored as 00 00 00 C8.
std::string plain_size_frame(std::string_view id, std::string_view body) {
    std::string out(id);
    out += big_endian(static_cast<std::uint32_t>(body.size()), 4);
    out += std::string(2, '\0');
    out += body;
    return out;
}

// The first byte names the encoding: 3 is UTF-8, which v2.4 introduced, and 0 is Latin-1.
std::string text_body(int major, std::string_view text) {
    return (major == 4 ? std::string("\x03") : std::string(1, '\0')) + std::string(text);
}

std::string raw_tag(int major, std::string_view frames, unsigned flags) {
    std::string out = "ID3";
    out += static_cast<char>(major);
    out += '\0';
    out += static_cast<char>(flags);
    out += synchsafe(static_cast<std::uint32_t>(frames.size()));
    out += frames;
    return out;
}

std::string nested_chapters(int depth) {
    const std::string inner = raw_frame(4, "TIT2", text_body(4, "chapter"));
    // Element id "c", start and end time, start and end offset, then the embedded frames.
    const std::string head = std::string("c\0", 2) + std::string(16, '\0');
    // Written from the outside in, so the tag is built in one pass.
    std::string out;
    out.reserve(static_cast<std::size_t>(depth) * (10 + head.size()) + inner.size());
    // With depth 2, head is 18 bytes and inner 18, so the outer size is 36 + 10 + 18 = 64 and the
    // inner one 18 + 18 = 36.
    for (int level = depth; level > 0; --level) {
        // The body of a chapter holds head + the chapters inside it + the innermost frame.
        std::size_t body =
            static_cast<std::size_t>(level) * head.size() + (level - 1) * 10u + inner.size();
        out += "CHAP" + synchsafe(static_cast<std::uint32_t>(body)) + std::string(2, '\0') + head;
    }
    out += inner;
    return out;
}

std::string zlib_packed(std::string_view text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib failed");
    // compress2 has replaced the worst-case bound in `size` with the real length.
    out.resize(size);
    return out;
}

// Every 0xFF gets a zero, whatever follows it, so FF 00 becomes FF 00 00 and decodes back exactly.
std::string unsynchronise(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        if (static_cast<unsigned char>(c) == 0xFF)
            out += '\0';
    }
    return out;
}

} // namespace orvane::filldb::test
