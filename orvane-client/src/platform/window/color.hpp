// A colour as the GUI draws it and the text templates name it: one plain value type, so the
// template library needs no window header.
#pragma once

namespace orvane {

// Red, green, blue, alpha, each 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    bool operator==(const Color&) const = default;
};

} // namespace orvane
