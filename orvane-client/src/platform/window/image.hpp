// Decoded images and the textures made from them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "load/bytes.hpp"
#include "util/result.hpp"

namespace orvane::platform::window {

// 8-bit RGBA pixels, rows top to bottom without padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    // The pixel at (x, y) as {r, g, b, a}.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * 4;
    }
};

// Images larger than this many pixels are refused rather than decoded.
inline constexpr std::uint64_t kMaxImagePixels = 64ull << 20;

// Decodes image bytes whose format (PNG, JPEG and others) is recognised from their contents.
// Usable from any thread.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

// The image scaled down, keeping its proportions, to fit within max_width x max_height pixels
// (each pixel of the result the average of the pixels it covers); as it is when it already
// fits. Usable from any thread.
RgbaImage fit_within(RgbaImage image, std::uint32_t max_width, std::uint32_t max_height);

// Encodes pixels as PNG (screenshots, test fixtures).
Result<load::Bytes> encode_png(const RgbaImage& image);

// A texture uploaded to a window's renderer, sampled with linear smoothing. Made by
// Canvas::upload on the GUI thread; shared by whoever shows it. Once its window is gone it
// simply draws nothing.
class Texture {
public:
    struct Native; // the layer's own handle
    explicit Texture(std::unique_ptr<Native> native);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    std::uint32_t width() const;
    std::uint32_t height() const;
    Native& native() const { return *native_; }
    // Keeps the texture's pixels alive for a frame still to be drawn.
    std::shared_ptr<const Native> shared_native() const { return native_; }

private:
    std::shared_ptr<Native> native_;
};

using SharedTexture = std::shared_ptr<Texture>;

} // namespace orvane::platform::window
