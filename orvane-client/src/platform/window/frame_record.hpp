// One frame's drawing, kept as a list of renderer calls until the frame is complete. A frame
// that would put exactly the same pixels on the screen as the one already shown is dropped
// instead of drawn and presented again: an idle client redrawn once a second then costs only
// the walk of its element tree. Included only by this folder's sources.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window/image.hpp"

namespace orvane::platform::window {

class FrameRecord {
public:
    // Untextured triangles, three vertices each; consecutive ones of the same blending go to
    // the renderer in one call.
    void add_triangles(const SDL_Vertex* vertices, std::size_t count, bool blend);
    // Triangles of `texture`, which the record keeps alive until it has been drawn.
    void add_textured(std::shared_ptr<const Texture::Native> texture, const SDL_Vertex* vertices,
                      std::size_t count);
    void add_fill_rect(const SDL_FRect& rect, SDL_Color color);

    // True when drawing this record gives the same pixels as drawing `shown`: the same calls
    // with the same vertices and the same textures (textures compared by identity, never by
    // address, so a texture made where a dropped one lived is a different texture).
    bool same_drawing(const FrameRecord& shown) const;

    // Draws the calls not drawn yet, the first drawing of a frame starting with a black clear.
    void draw_pending(SDL_Renderer* renderer);
    // True once any call of this record has reached the renderer.
    bool partly_drawn() const { return drawn_ > 0 || cleared_; }
    // Drops the textures the record holds (what it keeps suffices for same_drawing).
    void release_textures();
    void clear();

private:
    enum class Kind : std::uint8_t { Triangles, Textured, FillRect };
    struct Call {
        Kind kind = Kind::Triangles;
        bool blend = false;
        std::uint64_t texture_serial = 0;
        std::size_t first_vertex = 0;
        std::size_t vertex_count = 0;
        SDL_FRect rect{};
        SDL_Color color{};
    };

    std::vector<Call> calls_;
    std::vector<SDL_Vertex> vertices_;
    // Parallel to calls_ for textured calls, empty once released.
    std::vector<std::shared_ptr<const Texture::Native>> textures_;
    std::size_t drawn_ = 0;
    bool cleared_ = false;
};

} // namespace orvane::platform::window
