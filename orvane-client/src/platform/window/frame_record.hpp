// One frame's drawing as a list of renderer calls, compared while it is recorded with the
// frame on the screen. As long as every call matches, nothing reaches the renderer; a frame
// that ends up the same as the one shown is dropped instead of drawn and presented again, so
// an idle client redrawn once a second costs only the walk of its element tree. From the first
// difference on, each call goes to the renderer as soon as it is complete, so a changed frame
// is drawn while the handler draws, as without the record. Included only by this folder's
// sources.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window/image.hpp"

namespace orvane::platform::window {

class FrameRecord {
public:
    // Starts recording a frame into this (empty) record, compared with `shown` unless
    // `must_draw` is set; `shown` and `renderer` must outlive the frame.
    void begin(const FrameRecord& shown, SDL_Renderer* renderer, bool must_draw);

    // Untextured triangles, three vertices each; consecutive ones of the same blending go to
    // the renderer in one call.
    void add_triangles(const SDL_Vertex* vertices, std::size_t count, bool blend);
    // Triangles of `texture`, which the record keeps alive until it has been drawn.
    void add_textured(std::shared_ptr<const Texture::Native> texture, const SDL_Vertex* vertices,
                      std::size_t count);
    void add_fill_rect(const SDL_FRect& rect, SDL_Color color);

    // Hands everything recorded so far to the renderer (to read the frame back); the frame
    // then counts as changed.
    void draw_now();
    // Ends the frame. False when it is the same as the frame shown and nothing was drawn;
    // otherwise everything has been handed to the renderer and the frame is to be presented.
    bool finish();

    // Drops the textures the record holds (what it keeps suffices for comparing).
    void release_textures();
    void clear();

private:
    enum class Kind : std::uint8_t { Triangles, Textured, FillRect };
    struct Call {
        Kind kind = Kind::Triangles;
        bool blend = false;
        std::uint64_t texture_serial = 0; // textures compared by identity, never by address
        std::size_t first_vertex = 0;
        std::size_t vertex_count = 0;
        SDL_FRect rect{};
        SDL_Color color{};
    };

    void start_call(const Call& call, std::shared_ptr<const Texture::Native> texture);
    // The last call is complete: compares it with the shown frame's, and draws what is
    // complete once the frame differs.
    void close_last_call();
    bool same_as_shown(std::size_t index) const;
    void mark_changed();
    void draw_calls(std::size_t end);

    std::vector<Call> calls_;
    std::vector<SDL_Vertex> vertices_;
    // Parallel to calls_ (empty entries for untextured calls), empty once released.
    std::vector<std::shared_ptr<const Texture::Native>> textures_;
    const FrameRecord* shown_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool changed_ = false;
    bool cleared_ = false;
    std::size_t drawn_ = 0;  // calls handed to the renderer
    std::size_t closed_ = 0; // calls complete (and compared)
};

} // namespace orvane::platform::window
