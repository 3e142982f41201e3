// The SDL handles behind the layer's types. Included only by this folder's sources.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <vector>

#include "platform/window/canvas.hpp"
#include "platform/window/font.hpp"
#include "platform/window/frame_record.hpp"
#include "platform/window/image.hpp"

namespace orvane::platform::window {

// Alive exactly as long as a window's renderer. Textures keep a weak reference so that one
// outliving its window never touches the renderer that freed it.
struct RendererToken {
    SDL_Renderer* renderer = nullptr;
};

// A number no other texture of this process has had, for telling textures apart by identity.
std::uint64_t next_texture_serial();

struct Texture::Native {
    std::weak_ptr<RendererToken> owner;
    std::uint64_t serial = next_texture_serial();
    SDL_Texture* texture = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    ~Native() {
        if (texture && !owner.expired())
            SDL_DestroyTexture(texture);
    }
};

// Owning handles: each frees its SDL or SDL_ttf object when it goes.
template <class T, void (*Free)(T*)> struct SdlDeleter {
    void operator()(T* p) const { Free(p); }
};
inline void close_rwops(SDL_RWops* rw) {
    SDL_RWclose(rw);
}
using UniqueSurface = std::unique_ptr<SDL_Surface, SdlDeleter<SDL_Surface, SDL_FreeSurface>>;
using UniqueWindow = std::unique_ptr<SDL_Window, SdlDeleter<SDL_Window, SDL_DestroyWindow>>;
using UniqueRenderer = std::unique_ptr<SDL_Renderer, SdlDeleter<SDL_Renderer, SDL_DestroyRenderer>>;
using UniqueRwops = std::unique_ptr<SDL_RWops, SdlDeleter<SDL_RWops, close_rwops>>;
using UniqueFont = std::unique_ptr<TTF_Font, SdlDeleter<TTF_Font, TTF_CloseFont>>;

struct TextLayout::Native {
    UniqueSurface surface;                    // white text on transparent pixels
    mutable std::unique_ptr<Texture> texture; // uploaded at the first draw
};

struct Canvas::Native {
    std::shared_ptr<RendererToken> token;
    SDL_Renderer* renderer = nullptr;
    // The software renderer fills rectangles far faster than it rasterises triangles.
    bool software = false;
    // The frame being drawn, and the last one presented.
    FrameRecord frame;
    FrameRecord shown;

    // Opaque triangles are drawn without blending, which the software renderer does much
    // faster.
    void push(const SDL_Vertex* vertices, std::size_t count);
    // A frame starts; `must_show` when the screen may have lost the frame shown.
    void begin_frame(bool must_show);
    // Ends the frame: presents it unless it would show what is on the screen already. True
    // when it was presented.
    bool finish_frame();
};

// Uploads a surface as a texture of `token`'s renderer.
Result<std::unique_ptr<Texture>> texture_from_surface(const std::shared_ptr<RendererToken>& token,
                                                      SDL_Surface* surface);

// SDL's last error as our error value.
Error sdl_error(const char* what);

// A surface over the image's pixels (not copied: the image must outlive it).
Result<UniqueSurface> wrap_rgba(const RgbaImage& image);

} // namespace orvane::platform::window
