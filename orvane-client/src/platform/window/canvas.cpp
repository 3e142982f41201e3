/*
 * Turns shapes, textures and text into SDL vertices or rectangles and adds them to the frame
 * record, which decides when they reach the renderer. begin_frame sets the new record against the
 * one last shown; finish_frame presents the frame only if it differs and then swaps the two
 * records. Coordinates that are not finite are dropped and the rest clamped before SDL sees them.
 * Textures carry the token of their window, and one from elsewhere is not drawn.
 */
#include "platform/window/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

namespace {

// Far-off coordinates are pulled in so that the rasterisers' fixed-point arithmetic cannot
// overflow; whatever lies that far outside the window is invisible anyway.
constexpr float kCoordLimit = 1.0e6f;

std::uint8_t channel(float v) {
    // Written as a negation so that NaN also ends up here; converting NaN to an integer would be
    // undefined.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    // The added half rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

SDL_Color to_sdl(Color c) {
    return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

SDL_FPoint to_point(Vec2 p) {
    // std::clamp lets NaN through, so the drawing methods test their input with finite() first.
    return {std::clamp(p.x, -kCoordLimit, kCoordLimit), std::clamp(p.y, -kCoordLimit, kCoordLimit)};
}

SDL_Vertex vertex(Vec2 p, Color c, Vec2 uv = {}) {
    return {to_point(p), to_sdl(c), {uv.x, uv.y}};
}

} // namespace

void Canvas::Native::push(const SDL_Vertex* vertices, std::size_t count) {
    bool blends = false;
    // One vertex that is not opaque makes the whole batch blend; a fully opaque batch is drawn
    // without blending.
    for (std::size_t i = 0; i < count; ++i)
        blends = blends || vertices[i].color.a != 255;
    frame.add_triangles(vertices, count, blends);
}

void Canvas::Native::begin_frame(bool must_show) {
    frame.begin(shown, renderer, must_show);
}

bool Canvas::Native::finish_frame() {
    // The picture is already on the screen, so nothing is presented. The new record is emptied,
    // while `shown` stays as the reference for the next frame.
    if (!frame.finish()) {
        frame.clear();
        return false;
    }
    SDL_RenderPresent(renderer);
    // Comes before the swap: it lets go of the textures and also resets the record's pointer to
    // `shown`, which would otherwise point at the record itself afterwards.
    frame.release_textures();
    // The presented frame becomes the reference, and the old reference is emptied for reuse.
    std::swap(frame, shown);
    frame.clear();
    return true;
}

Vec2 Canvas::size() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(native_.renderer, &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

void Canvas::fill_triangle(Vec2 a, Vec2 b, Vec2 c, Color ca, Color cb, Color cc) {
    if (!finite(a) || !finite(b) || !finite(c))
        return;
    const SDL_Vertex v[3] = {vertex(a, ca), vertex(b, cb), vertex(c, cc)};
    native_.push(v, 3);
}

void Canvas::fill_rect(const Rect& r, Color color) {
    const Vec2 tl{r.left, r.top}, tr{r.right, r.top}, bl{r.left, r.bottom}, br{r.right, r.bottom};
    // These two corners hold all four edges, so the other two need no test.
    if (!finite(tl) || !finite(br))
        return;
    if (native_.software) {
        const SDL_FPoint a = to_point(tl), b = to_point(br);
        // Swapped edges still give a positive size: left 10 and right 4 become x 4 and width 6.
        const SDL_FRect rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                             std::abs(b.y - a.y)};
        native_.frame.add_fill_rect(rect, to_sdl(color));
        return;
    }
    const SDL_Vertex v[6] = {vertex(tl, color), vertex(tr, color), vertex(br, color),
                             vertex(tl, color), vertex(br, color), vertex(bl, color)};
    native_.push(v, 6);
}

void Canvas::fill_circle(Vec2 centre, float radius, Color color) {
    if (!finite(centre) || !std::isfinite(radius) || radius <= 0)
        return;
    // Larger circles get more segments, within limits: radius 4 asks for 3 and gets 12, radius 100
    // gets 75, radius 200 asks for 150 and gets 128.
    const int segments = std::clamp(static_cast<int>(std::ceil(radius * 0.75f)), 12, 128);
    const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(segments);
    Vec2 prev{centre.x + radius, centre.y};
    for (int i = 1; i <= segments; ++i) {
        const float angle = step * static_cast<float>(i);
        const Vec2 next{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
        const SDL_Vertex v[3] = {vertex(centre, color), vertex(prev, color), vertex(next, color)};
        // All slices share one colour and so one blend setting, which lets the frame record join
        // them into a single renderer call.
        native_.push(v, 3);
        prev = next;
    }
}

void Canvas::line(Vec2 from, Vec2 to, float thickness, Color color) {
    if (!finite(from) || !finite(to) || !std::isfinite(thickness) || thickness <= 0)
        return;
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction, and the division below would be by zero.
    if (len == 0)
        return;
    // Half the thickness on each side, across the direction of the line.
    const float nx = -dy / len * thickness * 0.5f, ny = dx / len * thickness * 0.5f;
    // The four corners of the line: from (0,0) to (10,0) with thickness 4 the offset is (0,2),
    // giving (0,2), (10,2), (10,-2) and (0,-2).
    const Vec2 a{from.x + nx, from.y + ny}, b{to.x + nx, to.y + ny};
    const Vec2 c{to.x - nx, to.y - ny}, d{from.x - nx, from.y - ny};
    const SDL_Vertex v[6] = {vertex(a, color), vertex(b, color), vertex(c, color),
                             vertex(a, color), vertex(c, color), vertex(d, color)};
    native_.push(v, 6);
}

void Canvas::textured_triangles(const Texture& texture, std::span<const TexVertex> vertices) {
    const auto& tex = texture.native();
    if (!tex.texture || tex.owner.lock() != native_.token)
        return; // a texture of another (or a closed) window
    // Integer division drops the rest: 8 vertices give 6.
    const std::size_t n = vertices.size() / 3 * 3;
    std::vector<SDL_Vertex> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; i += 3) {
        // A bad vertex costs only its own triangle; the others are still drawn.
        if (!finite(vertices[i].pos) || !finite(vertices[i + 1].pos) ||
            !finite(vertices[i + 2].pos))
            continue;
        for (std::size_t k = 0; k < 3; ++k)
            out.push_back(vertex(vertices[i + k].pos, vertices[i + k].tint, vertices[i + k].uv));
    }
    // Shared ownership is passed on because the draw may happen after this call returns. An empty
    // list is ignored by the record.
    native_.frame.add_textured(texture.shared_native(), out.data(), out.size());
}

void Canvas::draw_texture(const Texture& texture, const Rect& dst, Color tint) {
    const TexVertex v[6] = {
        {{dst.left, dst.top}, {0, 0}, tint},     {{dst.right, dst.top}, {1, 0}, tint},
        {{dst.right, dst.bottom}, {1, 1}, tint}, {{dst.left, dst.top}, {0, 0}, tint},
        {{dst.right, dst.bottom}, {1, 1}, tint}, {{dst.left, dst.bottom}, {0, 1}, tint},
    };
    textured_triangles(texture, v);
}

void Canvas::draw_text(const TextLayout& text, Vec2 pos, Color color) {
    const TextLayout::Native* native = text.native();
    if (!native || !native->surface)
        return;
    // The texture is made on the first draw and kept in the layout, so later draws reuse it. It is
    // made anew when the layout is drawn in a window with another token.
    if (!native->texture || native->texture->native().owner.lock() != native_.token) {
        auto made = texture_from_surface(native_.token, native->surface.get());
        if (!made)
            return;
        native->texture = std::move(made).value();
    }
    // The glyphs were rendered in white, so the tint gives them their colour. The layout's own
    // size is used, not the surface's, because the text may have been rasterised at another size.
    draw_texture(*native->texture, {pos.x, pos.y, pos.x + text.width(), pos.y + text.height()},
                 color);
}

Result<SharedTexture> Canvas::upload(const RgbaImage& image) {
    // Four bytes per pixel: a 2 by 2 image needs exactly 16. Widening to size_t first keeps the
    // product from overflowing 32 bits.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return Error{ErrorKind::InvalidData, "empty or inconsistent image", 0};
    ORVANE_TRY_ASSIGN(UniqueSurface surface, wrap_rgba(image));
    ORVANE_TRY_ASSIGN(auto texture, texture_from_surface(native_.token, surface.get()));
    return SharedTexture(std::move(texture));
}

Result<SharedTexture> Canvas::texture_from_bytes(std::span<const std::uint8_t> bytes) {
    ORVANE_TRY_ASSIGN(RgbaImage image, decode_image(bytes));
    return upload(image);
}

Result<RgbaImage> Canvas::read_pixels() {
    // Calls that matched the shown frame have not been drawn yet, so they are forced out before
    // the read. The frame then counts as changed and will be presented.
    native_.frame.draw_now();
    const Vec2 s = size();
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(s.x);
    image.height = static_cast<std::uint32_t>(s.y);
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    if (image.pixels.empty())
        return image;
    if (SDL_RenderReadPixels(native_.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, image.pixels.data(),
                             static_cast<int>(image.width * 4)) != 0)
        return sdl_error("couldn't read pixels");
    return image;
}

} // namespace orvane::platform::window
