/*
 * Draws text at the largest scale that fits its rectangle and keeps the layout for later frames
 * until it is dropped.
 */
#include "toolkit/gui_text.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::client {

void Label::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float W = r.width(), H = r.height();
    // The cached scale depends on the size alone, so a mere move keeps the layout.
    if (W != config_.pixel_pos.width() || H != config_.pixel_pos.height())
        content.formatted.reset();
    if (!content.formatted) {
        if (!info.font)
            return;
        const auto unit = info.font->layout(content.text, 1.0f);
        // Measured at scale 1: a 4 by 1 block in a 100 by 20 rectangle gives 25 and 20, so s
        // becomes 20.
        const float sx = W / unit->width(), sy = H / unit->height();
        float s = std::isnan(sx) ? sy : std::min(sx, sy);
        if (!std::isfinite(s) || s < 0)
            s = 0; // no text to measure, or no room: nothing to show
        content.formatted = info.font->layout(content.text, s);
    }
    const auto& block = *content.formatted;
    const float tw = block.width(), th = block.height();
    const float x = r.left + (W - tw) * alignment.x;
    const float y = r.top + (H - th) * alignment.y;
    if (content.background)
        canvas.fill_rect({x, y, x + tw, y + th}, *content.background);
    canvas.draw_text(block, {x, y}, content.color);
}

} // namespace orvane::client
