// The X display's whole screen as packed RGB, read with `xwd -root -silent` and decoded here
// (the XWD header, then the pixels in the layout the header gives).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace orvane::client::test {

struct ScreenShot {
    std::uint32_t width = 0, height = 0;
    std::string rgb; // three bytes a pixel, rows from the top

    // The screen now; nothing when xwd fails or its output is not a dump this can read (the
    // reason in `why`, if given).
    static std::optional<ScreenShot> take(std::string* why = nullptr) {
        auto r = orvane::test::run_process({"xwd", "-root", "-silent"});
        std::string ignored;
        std::string& error = why ? *why : ignored;
        if (r.exit_code != 0) {
            error = "xwd failed: " + r.err;
            return std::nullopt;
        }
        return decode(r.out, error);
    }

    // An XWD dump of a true-colour (or direct-colour) image in ZPixmap format, 24 or 32 bits a
    // pixel: as the X server dumps its root window.
    static std::optional<ScreenShot> decode(const std::string& x, std::string& why) {
        constexpr std::size_t kHeaderFields = 25;
        if (x.size() < kHeaderFields * 4) {
            why = "short xwd output";
            return std::nullopt;
        }
        // The header is written most significant byte first.
        auto field = [&](std::size_t i) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < 4; ++b)
                v = v << 8 | std::uint8_t(x[i * 4 + b]);
            return v;
        };
        const std::uint32_t header_size = field(0), format = field(2), w = field(4), h = field(5),
                            byte_order = field(7), bits_per_pixel = field(11),
                            bytes_per_line = field(12), red_mask = field(14),
                            green_mask = field(15), blue_mask = field(16), ncolors = field(19);
        constexpr std::uint32_t kZPixmap = 2;
        if (format != kZPixmap || (bits_per_pixel != 24 && bits_per_pixel != 32) || !red_mask ||
            !green_mask || !blue_mask) {
            why = "unexpected xwd image (format " + std::to_string(format) + ", " +
                  std::to_string(bits_per_pixel) + " bits a pixel)";
            return std::nullopt;
        }
        const std::size_t start = std::size_t(header_size) + std::size_t(ncolors) * 12;
        const std::size_t bytes = bits_per_pixel / 8;
        if (std::size_t(bytes_per_line) < std::size_t(w) * bytes ||
            x.size() < start + std::size_t(bytes_per_line) * h) {
            why = "truncated xwd output";
            return std::nullopt;
        }
        const std::array<std::uint32_t, 3> masks{red_mask, green_mask, blue_mask};
        ScreenShot s;
        s.width = w;
        s.height = h;
        s.rgb.resize(std::size_t(w) * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t px = 0; px < w; ++px) {
                const char* p = x.data() + start + std::size_t(y) * bytes_per_line + px * bytes;
                std::uint32_t v = 0;
                for (std::size_t b = 0; b < bytes; ++b) {
                    const std::uint32_t byte = std::uint8_t(p[b]);
                    v |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (bytes - 1 - b));
                }
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::uint32_t m = masks[c];
                    const std::uint32_t value = (v & m) >> std::countr_zero(m);
                    const std::uint32_t max = m >> std::countr_zero(m);
                    s.rgb[(std::size_t(y) * w + px) * 3 + c] = char(value * 255 / max);
                }
            }
        return s;
    }

    // The channels of the pixel at (x, y), 0 to 255.
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
        const char* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2])};
    }
    // The brightest channel of the pixel at (x, y).
    int brightness(std::uint32_t x, std::uint32_t y) const {
        const auto c = at(x, y);
        return std::max({c[0], c[1], c[2]});
    }
    // Pixels inside `r` (a rectangle with left, top, right and bottom in pixels) with some
    // colour: text and button faces, not the black ground.
    template <class Rect> int lit_pixels(const Rect& r) const {
        int n = 0;
        for (auto y = std::uint32_t(std::max(0.0f, r.top)); y < std::min<float>(r.bottom, height);
             ++y)
            for (auto x = std::uint32_t(std::max(0.0f, r.left));
                 x < std::min<float>(r.right, width); ++x)
                if (brightness(x, y) > 64)
                    ++n;
        return n;
    }
    // True when not every pixel has the same colour.
    bool has_content() const {
        for (std::size_t i = 3; i + 3 <= rgb.size(); i += 3)
            if (rgb.compare(i, 3, rgb, 0, 3) != 0)
                return true;
        return false;
    }
};

} // namespace orvane::client::test
