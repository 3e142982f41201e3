/*
 * Collects renderer calls and checks each one, once complete, against the call at the same index
 * in the shown frame. The first mismatch makes mark_changed replay the calls held back so far, and
 * later calls are drawn as they close. The order is begin, the add methods, then finish, which
 * closes the last batch. Throughout, drawn_ <= closed_ <= the number of calls, and only the last
 * call can still be open.
 */
#include "platform/window/frame_record.hpp"

#include <cstring>

#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

static_assert(sizeof(SDL_Vertex) == 2 * sizeof(SDL_FPoint) + sizeof(SDL_Color),
              "vertices are compared byte for byte: they must have no padding");

void FrameRecord::begin(const FrameRecord& shown, SDL_Renderer* renderer, bool must_draw) {
    clear();
    shown_ = &shown;
    renderer_ = renderer;
    // Marking the frame here already clears the target, so even a frame without calls is
    // presented.
    if (must_draw)
        mark_changed();
}

void FrameRecord::add_triangles(const SDL_Vertex* vertices, std::size_t count, bool blend) {
    if (count == 0)
        return;
    // Only a call that is still open may grow. A closed one has been compared and perhaps drawn,
    // so vertices added to it could be lost.
    const bool extends = calls_.size() > closed_ && calls_.back().kind == Kind::Triangles &&
                         calls_.back().blend == blend;
    if (!extends) {
        Call call;
        call.kind = Kind::Triangles;
        call.blend = blend;
        start_call(call, nullptr);
    }
    calls_.back().vertex_count += count;
    vertices_.insert(vertices_.end(), vertices, vertices + count);
}

void FrameRecord::add_textured(std::shared_ptr<const Texture::Native> texture,
                               const SDL_Vertex* vertices, std::size_t count) {
    if (count == 0 || !texture)
        return;
    Call call;
    call.kind = Kind::Textured;
    // Read before the pointer is moved away on the next line.
    call.texture_serial = texture->serial;
    start_call(call, std::move(texture));
    calls_.back().vertex_count = count;
    vertices_.insert(vertices_.end(), vertices, vertices + count);
    // Closed at once, so triangles that follow start a call of their own and the drawing order is
    // kept.
    close_last_call();
}

void FrameRecord::add_fill_rect(const SDL_FRect& rect, SDL_Color color) {
    Call call;
    call.kind = Kind::FillRect;
    call.blend = color.a != 255;
    call.rect = rect;
    call.color = color;
    start_call(call, nullptr);
    close_last_call();
}

void FrameRecord::start_call(const Call& call, std::shared_ptr<const Texture::Native> texture) {
    // The previous call must be closed before a new one hides it: the comparison looks only at the
    // newest call.
    close_last_call();
    calls_.push_back(call);
    // Callers append their vertices after this, so the current size is the index of the call's
    // first one.
    calls_.back().first_vertex = vertices_.size();
    textures_.push_back(std::move(texture));
}

void FrameRecord::close_last_call() {
    // Nothing is open, so closing twice in a row does no harm.
    if (closed_ == calls_.size())
        return;
    closed_ = calls_.size();
    // Once a difference is found the comparison stops for the rest of the frame, as everything
    // will be drawn anyway.
    if (!changed_ && !same_as_shown(closed_ - 1))
        mark_changed();
    if (changed_)
        draw_calls(closed_);
}

bool FrameRecord::same_as_shown(std::size_t index) const {
    // A call beyond the end of the shown frame is a difference in itself.
    if (!shown_ || index >= shown_->calls_.size())
        return false;
    const Call& a = calls_[index];
    const Call& b = shown_->calls_[index];
    if (a.kind != b.kind || a.blend != b.blend || a.texture_serial != b.texture_serial ||
        a.first_vertex != b.first_vertex || a.vertex_count != b.vertex_count)
        return false;
    // Bytes are compared, not values, so 0.0 and -0.0 count as different; the cost is only a
    // redraw.
    if (a.kind == Kind::FillRect)
        return std::memcmp(&a.rect, &b.rect, sizeof a.rect) == 0 &&
               std::memcmp(&a.color, &b.color, sizeof a.color) == 0;
    return a.vertex_count == 0 ||
           std::memcmp(vertices_.data() + a.first_vertex, shown_->vertices_.data() + b.first_vertex,
                       a.vertex_count * sizeof(SDL_Vertex)) == 0;
}

void FrameRecord::mark_changed() {
    changed_ = true;
    // Sends the matching calls held back until now together with the one that differs. A batch
    // still open is left out until it closes.
    draw_calls(closed_);
}

void FrameRecord::draw_now() {
    close_last_call();
    mark_changed();
}

bool FrameRecord::finish() {
    close_last_call();
    // Catches a frame that only lost calls: if 5 were shown and the 3 recorded now all match, the
    // last 2 must still vanish from the screen. Extra calls were noticed when they closed.
    if (!changed_ && shown_ && calls_.size() != shown_->calls_.size())
        mark_changed();
    return changed_;
}

void FrameRecord::draw_calls(std::size_t end) {
    if (!renderer_)
        return;
    // Happens once per frame and before its first call; a later clear would wipe what has been
    // drawn.
    if (!cleared_) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        cleared_ = true;
    }
    // drawn_ persists between calls, so nothing is sent twice: after end 3, a call with end 4
    // sends only index 3.
    for (; drawn_ < end; ++drawn_) {
        const Call& call = calls_[drawn_];
        const SDL_Vertex* v = vertices_.data() + call.first_vertex;
        const int n = static_cast<int>(call.vertex_count);
        switch (call.kind) {
        case Kind::Triangles:
            // Geometry without a texture takes the renderer's blend mode, which an earlier call
            // may have changed, so it is set each time. Textured geometry uses the mode of its
            // texture.
            SDL_SetRenderDrawBlendMode(renderer_,
                                       call.blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
            SDL_RenderGeometry(renderer_, nullptr, v, n, nullptr, 0);
            break;
        case Kind::Textured: {
            // A texture whose renderer is gone draws nothing.
            const Texture::Native* texture =
                drawn_ < textures_.size() ? textures_[drawn_].get() : nullptr;
            // SDL destroys textures along with their renderer, so the pointer may be used only
            // while the owner lives.
            if (texture && texture->texture && !texture->owner.expired())
                SDL_RenderGeometry(renderer_, texture->texture, v, n, nullptr, 0);
            break;
        }
        case Kind::FillRect:
            SDL_SetRenderDrawBlendMode(renderer_,
                                       call.blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(renderer_, call.color.r, call.color.g, call.color.b,
                                   call.color.a);
            SDL_RenderFillRectF(renderer_, &call.rect);
            break;
        }
    }
}

void FrameRecord::release_textures() {
    // calls_ and vertices_ stay, as the next frame is compared with them. The pointers are dropped
    // because they are valid only during the frame.
    textures_.clear();
    shown_ = nullptr;
    renderer_ = nullptr;
}

// Resets everything for a new frame; the vectors keep their memory, so later frames rarely need to
// allocate.
void FrameRecord::clear() {
    calls_.clear();
    vertices_.clear();
    textures_.clear();
    shown_ = nullptr;
    renderer_ = nullptr;
    changed_ = false;
    cleared_ = false;
    drawn_ = 0;
    closed_ = 0;
}

} // namespace orvane::platform::window
