/*
 * Paints the grey face of a button and decides which key events confirm it; neither function
 * depends on the button's children, so the Button template can forward to them.
 */
#include "toolkit/gui_button.hpp"

namespace orvane::client {

void draw_button_face(DrawInfo& info, Canvas& canvas, const GuiElemConfig& config) {
    const Rect& r = info.pos;
    const bool hovered = r.contains(info.mouse_pos);
    const bool pressed = config.mouse_down[0];
    // Pressed while hovered gives 0.25, just one of the two 0.15, neither 0.1, so a press dragged
    // off the button dims from 0.25 to 0.15.
    const float v = hovered && pressed ? 0.25f : hovered != pressed ? 0.15f : 0.1f;
    canvas.fill_rect(r, Color{v, v, v, 1});
    if (info.has_keyboard_focus) {
        const Color white{1, 1, 1, 1};
        canvas.line({r.left, r.top}, {r.right, r.top}, 2, white);
        canvas.line({r.left, r.top}, {r.left, r.bottom}, 2, white);
        canvas.line({r.right, r.top}, {r.right, r.bottom}, 2, white);
        canvas.line({r.left, r.bottom}, {r.right, r.bottom}, 2, white);
    }
}

bool confirms_button(bool down, std::optional<KeyCode> key) {
    namespace keys = platform::window::keys;
    return !down && key && (*key == keys::Return || *key == keys::KpEnter);
}

} // namespace orvane::client
