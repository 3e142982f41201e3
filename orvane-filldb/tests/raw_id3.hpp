// ID3v2 tags built byte by byte, for the shapes no tagger writes: nested chapters, oversized
// and compressed frames, unsynchronised bodies, sizes as broken writers store them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::filldb::test {

std::string synchsafe(std::uint32_t value);
std::string big_endian(std::uint32_t value, int bytes);

// A frame: id, size (synchsafe in v2.4, plain in v2.3, three bytes in v2.2), flags (not in
// v2.2), body.
std::string raw_frame(int major, std::string_view id, std::string_view body,
                      std::string_view flags = std::string_view("\0\0", 2));
// A v2.4 frame whose size is stored as a plain integer, as some writers do.
std::string plain_size_frame(std::string_view id, std::string_view body);

// A text frame's body: UTF-8 (v2.4) or Latin-1 (v2.2, v2.3).
std::string text_body(int major, std::string_view text);

// The header ("ID3", version, flags, synchsafe size of what follows) and the frames.
std::string raw_tag(int major, std::string_view frames, unsigned flags = 0);

// CHAP frames nested `depth` deep around one TIT2 frame (v2.4).
std::string nested_chapters(int depth);

// zlib data of `text`.
std::string zlib_packed(std::string_view text);

// The unsynchronisation of v2.3: a 0x00 after every 0xFF.
std::string unsynchronise(std::string_view bytes);

} // namespace orvane::filldb::test
