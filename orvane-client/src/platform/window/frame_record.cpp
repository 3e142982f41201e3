#include "platform/window/frame_record.hpp"

#include <cstring>

#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

void FrameRecord::add_triangles(const SDL_Vertex* vertices, std::size_t count, bool blend) {
    if (count == 0)
        return;
    if (calls_.size() > drawn_ && calls_.back().kind == Kind::Triangles &&
        calls_.back().blend == blend) {
        calls_.back().vertex_count += count;
    } else {
        Call call;
        call.kind = Kind::Triangles;
        call.blend = blend;
        call.first_vertex = vertices_.size();
        call.vertex_count = count;
        calls_.push_back(call);
        textures_.emplace_back();
    }
    vertices_.insert(vertices_.end(), vertices, vertices + count);
}

void FrameRecord::add_textured(std::shared_ptr<const Texture::Native> texture,
                               const SDL_Vertex* vertices, std::size_t count) {
    if (count == 0 || !texture)
        return;
    Call call;
    call.kind = Kind::Textured;
    call.texture_serial = texture->serial;
    call.first_vertex = vertices_.size();
    call.vertex_count = count;
    calls_.push_back(call);
    textures_.push_back(std::move(texture));
    vertices_.insert(vertices_.end(), vertices, vertices + count);
}

void FrameRecord::add_fill_rect(const SDL_FRect& rect, SDL_Color color) {
    Call call;
    call.kind = Kind::FillRect;
    call.blend = color.a != 255;
    call.rect = rect;
    call.color = color;
    calls_.push_back(call);
    textures_.emplace_back();
}

bool FrameRecord::same_drawing(const FrameRecord& shown) const {
    if (calls_.size() != shown.calls_.size() || vertices_.size() != shown.vertices_.size())
        return false;
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const Call& a = calls_[i];
        const Call& b = shown.calls_[i];
        if (a.kind != b.kind || a.blend != b.blend || a.texture_serial != b.texture_serial ||
            a.first_vertex != b.first_vertex || a.vertex_count != b.vertex_count)
            return false;
        if (a.kind == Kind::FillRect &&
            (std::memcmp(&a.rect, &b.rect, sizeof a.rect) != 0 ||
             std::memcmp(&a.color, &b.color, sizeof a.color) != 0))
            return false;
    }
    static_assert(sizeof(SDL_Vertex) == 2 * sizeof(SDL_FPoint) + sizeof(SDL_Color),
                  "vertices are compared byte for byte: they must have no padding");
    return vertices_.empty() ||
           std::memcmp(vertices_.data(), shown.vertices_.data(),
                       vertices_.size() * sizeof(SDL_Vertex)) == 0;
}

void FrameRecord::draw_pending(SDL_Renderer* renderer) {
    if (!cleared_) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        cleared_ = true;
    }
    for (; drawn_ < calls_.size(); ++drawn_) {
        const Call& call = calls_[drawn_];
        const SDL_Vertex* v = vertices_.data() + call.first_vertex;
        const int n = static_cast<int>(call.vertex_count);
        switch (call.kind) {
        case Kind::Triangles:
            SDL_SetRenderDrawBlendMode(renderer,
                                       call.blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
            SDL_RenderGeometry(renderer, nullptr, v, n, nullptr, 0);
            break;
        case Kind::Textured: {
            // A texture whose renderer is gone draws nothing.
            const Texture::Native* texture =
                drawn_ < textures_.size() ? textures_[drawn_].get() : nullptr;
            if (texture && texture->texture && !texture->owner.expired())
                SDL_RenderGeometry(renderer, texture->texture, v, n, nullptr, 0);
            break;
        }
        case Kind::FillRect:
            SDL_SetRenderDrawBlendMode(renderer,
                                       call.blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(renderer, call.color.r, call.color.g, call.color.b,
                                   call.color.a);
            SDL_RenderFillRectF(renderer, &call.rect);
            break;
        }
    }
}

void FrameRecord::release_textures() {
    textures_.clear();
}

void FrameRecord::clear() {
    calls_.clear();
    vertices_.clear();
    textures_.clear();
    drawn_ = 0;
    cleared_ = false;
}

} // namespace orvane::platform::window
