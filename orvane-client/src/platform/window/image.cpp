/*
 * Moves pixels between encoded bytes, RgbaImage buffers, SDL surfaces and renderer textures. The
 * pixel work uses one layout, four bytes per pixel in the order red, green, blue, alpha, so
 * to_rgba and wrap_rgba are the crossings between surfaces and RgbaImage. Failures come back as
 * Error values, and owning handles free the SDL objects on early returns.
 */
#include "platform/window/image.hpp"

#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

// SDL keeps just its latest message, so call this straight after the call that failed, before
// another one can replace the text.
Error sdl_error(const char* what) {
    return Error{ErrorKind::Other, std::string(what) + ": " + SDL_GetError(), 0};
}

// SDL takes a mutable pointer, hence the const_cast; the surface is for reading only. The buffer's
// size isn't checked here: the caller must ensure it holds width * height * 4 bytes.
Result<UniqueSurface> wrap_rgba(const RgbaImage& image) {
    UniqueSurface surface(SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(image.pixels.data()), static_cast<int>(image.width),
        static_cast<int>(image.height), 32, static_cast<int>(image.width * 4),
        SDL_PIXELFORMAT_RGBA32));
    if (!surface)
        return sdl_error("couldn't wrap pixels");
    return surface;
}

namespace {

// Copies a surface's pixels into an RgbaImage, converting them first.
Result<RgbaImage> to_rgba(SDL_Surface* surface) {
    UniqueSurface converted(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0));
    if (!converted)
        return sdl_error("couldn't convert image to RGBA");
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(converted->w);
    image.height = static_cast<std::uint32_t>(converted->h);
    const std::size_t row = std::size_t{image.width} * 4;
    image.pixels.resize(row * image.height);
    if (SDL_MUSTLOCK(converted.get()))
        SDL_LockSurface(converted.get());
    const auto* src = static_cast<const std::uint8_t*>(converted->pixels);
    // Copied row by row because the surface's pitch may include padding, which RgbaImage doesn't
    // have.
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + y * row, src + std::size_t(y) * converted->pitch, row);
    if (SDL_MUSTLOCK(converted.get()))
        SDL_UnlockSurface(converted.get());
    return image;
}

} // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return Error{ErrorKind::InvalidData, "no image data", 0};
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return Error{ErrorKind::TooLarge, "image too large", 0};
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!rw)
        return sdl_error("couldn't read image");
    // The 1 makes SDL_image close the stream, on failure too, so rw must not be used after this.
    UniqueSurface surface(IMG_Load_RW(rw, 1));
    if (!surface)
        return Error{ErrorKind::InvalidData, std::string(IMG_GetError()), 0};
    if (std::uint64_t(surface->w) * std::uint64_t(surface->h) > kMaxImagePixels)
        return Error{ErrorKind::TooLarge, "image too large", 0};
    return to_rgba(surface.get());
}

// Both sides shrink by the smaller ratio: 400 x 100 into 100 x 100 gives s = min(0.25, 1) and a
// 100 x 25 result, each pixel averaging a 4 x 4 block. An empty image, or one whose buffer doesn't
// match its size, comes back unchanged.
RgbaImage fit_within(RgbaImage image, std::uint32_t max_width, std::uint32_t max_height) {
    const std::uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || (w <= max_width && h <= max_height) ||
        image.pixels.size() != std::size_t{w} * h * 4)
        return image;
    const double s =
        std::min(double(std::max(max_width, 1u)) / w, double(std::max(max_height, 1u)) / h);
    RgbaImage out;
    // A thin image would truncate to nothing: 1000 x 2 into 100 x 100 gives a height of 0.2,
    // raised to 1.
    out.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(w * s));
    out.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h * s));
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
        // Neighbouring boxes meet without gap or overlap and the last ends at h: 5 rows into 2
        // gives rows 0-1 and 2-4.
        const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{oy} * h / out.height);
        const std::uint32_t y1 =
            std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{oy + 1} * h / out.height));
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{ox} * w / out.width);
            const std::uint32_t x1 =
                std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{ox + 1} * w / out.width));
            // Colours weighted by their alpha, so that transparent pixels lend no colour.
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint32_t y = y0; y < y1; ++y)
                for (std::uint32_t x = x0; x < x1; ++x) {
                    const std::uint8_t* p = image.at(x, y);
                    r += std::uint64_t{p[0]} * p[3];
                    g += std::uint64_t{p[1]} * p[3];
                    b += std::uint64_t{p[2]} * p[3];
                    a += p[3];
                }
            const std::uint64_t n = std::uint64_t{x1 - x0} * (y1 - y0);
            std::uint8_t* q = out.pixels.data() + (std::size_t{oy} * out.width + ox) * 4;
            // Adding half the divisor rounds to nearest. One opaque red and one fully transparent
            // pixel give r = 65025 and a = 255, so red stays 255 while alpha becomes (255 + 1) / 2
            // = 128. With a at 0 the colour bytes keep the zeros from resize.
            if (a > 0) {
                q[0] = static_cast<std::uint8_t>((r + a / 2) / a);
                q[1] = static_cast<std::uint8_t>((g + a / 2) / a);
                q[2] = static_cast<std::uint8_t>((b + a / 2) / a);
            }
            q[3] = static_cast<std::uint8_t>((a + n / 2) / n);
        }
    }
    return out;
}

Result<load::Bytes> encode_png(const RgbaImage& image) {
    // The surface made below reads through a bare pointer, so a short buffer has to be caught
    // here.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return Error{ErrorKind::InvalidData, "pixel buffer does not match the image size", 0};
    ORVANE_TRY_ASSIGN(UniqueSurface surface, wrap_rgba(image));
    // SDL has no growing memory stream: write into a buffer large enough for incompressible
    // pixels (stored deflate blocks, a filter byte per row, chunk headers).
    load::Bytes out(image.pixels.size() + image.pixels.size() / 64 + image.height + 4096);
    UniqueRwops rw(SDL_RWFromMem(out.data(), static_cast<int>(out.size())));
    if (!rw)
        return sdl_error("couldn't open buffer");
    // The 0 leaves the stream open, as its position afterwards is the length of the PNG.
    if (IMG_SavePNG_RW(surface.get(), rw.get(), 0) != 0)
        return sdl_error("couldn't encode PNG");
    const Sint64 written = SDL_RWtell(rw.get());
    // The stream points into out's storage, so it is closed before out is resized.
    rw.reset();
    if (written < 0)
        return sdl_error("couldn't encode PNG");
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Relaxed ordering is enough because only the number's uniqueness matters; no other data is
// published with it.
std::uint64_t next_texture_serial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Ownership becomes shared here so that shared_native() can keep the SDL texture alive after this
// Texture has gone.
Texture::Texture(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Texture::~Texture() = default;
std::uint32_t Texture::width() const {
    return native_->width;
}
std::uint32_t Texture::height() const {
    return native_->height;
}

// The token must be non-null and its renderer alive. The surface is only read and stays the
// caller's.
Result<std::unique_ptr<Texture>> texture_from_surface(const std::shared_ptr<RendererToken>& token,
                                                      SDL_Surface* surface) {
    SDL_Texture* texture = SDL_CreateTextureFromSurface(token->renderer, surface);
    if (!texture)
        return sdl_error("couldn't create texture");
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    auto native = std::make_unique<Texture::Native>();
    native->owner = token;
    native->texture = texture;
    native->width = static_cast<std::uint32_t>(surface->w);
    native->height = static_cast<std::uint32_t>(surface->h);
    return std::make_unique<Texture>(std::move(native));
}

} // namespace orvane::platform::window
