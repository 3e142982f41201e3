// Plain geometry and colour values shared by the drawing layer and the GUI.
#pragma once

#include "platform/window/color.hpp"

namespace orvane::platform::window {

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

// A rectangle by its top-left and bottom-right corners.
struct Rect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    float width() const { return right - left; }
    float height() const { return bottom - top; }
    Vec2 size() const { return {width(), height()}; }
    // Left and top edges inclusive, right and bottom exclusive.
    bool contains(Vec2 p) const { return p.x >= left && p.y >= top && p.x < right && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

using orvane::Color;

} // namespace orvane::platform::window
