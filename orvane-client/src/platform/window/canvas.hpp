// The drawing context of one frame: filled triangles, circles, thick lines, textured quads
// and text. Valid only inside WindowHandler::on_draw.
#pragma once

#include <memory>
#include <span>

#include "platform/window/font.hpp"
#include "platform/window/geometry.hpp"
#include "platform/window/image.hpp"
#include "util/result.hpp"

namespace orvane::platform::window {

struct TexVertex {
    Vec2 pos;
    Vec2 uv; // 0..1 across the texture
    Color tint;
};

class Canvas {
public:
    struct Native;
    explicit Canvas(Native& native) : native_(native) {}
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Size of the drawing area in pixels.
    Vec2 size() const;

    void fill_triangle(Vec2 a, Vec2 b, Vec2 c, Color ca, Color cb, Color cc);
    void fill_triangle(Vec2 a, Vec2 b, Vec2 c, Color color) {
        fill_triangle(a, b, c, color, color, color);
    }
    // Two triangles.
    void fill_rect(const Rect& rect, Color color);
    void fill_circle(Vec2 centre, float radius, Color color);
    void line(Vec2 from, Vec2 to, float thickness, Color color);

    // Textured triangles, three vertices each; a trailing incomplete triangle is ignored.
    void textured_triangles(const Texture& texture, std::span<const TexVertex> vertices);
    // The whole texture stretched over `dst`, multiplied by `tint` (white shows it as it is).
    void draw_texture(const Texture& texture, const Rect& dst, Color tint);
    // A text block with its top-left corner at `pos`.
    void draw_text(const TextLayout& text, Vec2 pos, Color color);

    // Uploads pixels as a texture with linear smoothing.
    Result<SharedTexture> upload(const RgbaImage& image);
    // decode_image, then upload.
    Result<SharedTexture> texture_from_bytes(std::span<const std::uint8_t> bytes);

    // Reads back what this frame has drawn so far.
    Result<RgbaImage> read_pixels();

private:
    Native& native_;
};

} // namespace orvane::platform::window
