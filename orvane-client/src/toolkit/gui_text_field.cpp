/*
 * Edits one line of UTF-8 text at its end and keeps the hint in step with it. Characters arrive
 * through char_focus and Backspace through key_focus. Both drop the cached layout, run the
 * callbacks through changed, and switch the hint last.
 */
#include "toolkit/gui_text_field.hpp"

#include "load/utf8.hpp"

namespace orvane::client {

namespace {

const Vec2 kLeftMiddle{0, 0.5f};

} // namespace

bool inserts_char(Modifiers m, char32_t c) {
    if (m.ctrl || m.logo)
        return false;
    // Rejects both 0x08 and 0x7F, so a Backspace that also arrives as a character inserts nothing;
    // key_focus does the deleting.
    return !(c < 0x20 || (c >= 0x7F && c <= 0x9F));
}

// "one two  " becomes "one two", then "one ", then "one". Comparing single bytes with a space
// works because no byte of a multi-byte UTF-8 character is 0x20.
void delete_last_word(std::string& text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    while (!text.empty() && text.back() != ' ')
        load::pop_utf8(text);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

TextField::TextField(GuiElemConfig config, std::string hint, Color hint_color, Color input_color)
    : ContainerElement(config.with_mouse_events().with_keyboard_focus()),
      label_input(GuiElemConfig(Rect{0, 0, 1, 1}), "", input_color, std::nullopt, kLeftMiddle),
      label_hint(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(hint), hint_color, std::nullopt,
                 kLeftMiddle) {}

void TextField::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const bool focus = info.has_keyboard_focus;
    const Color c = focus ? Color{1, 1, 1, 1} : Color{0.5f, 0.5f, 0.5f, 1};
    const float t = focus ? 3.0f : 1.0f;
    canvas.line({r.left, r.top}, {r.right, r.top}, t, c);
    canvas.line({r.left, r.bottom}, {r.right, r.bottom}, t, c);
    canvas.line({r.left, r.top}, {r.left, r.bottom}, t, c);
    canvas.line({r.right, r.top}, {r.right, r.bottom}, t, c);
}

GuiActions TextField::mouse_pressed(MouseButton) {
    config_.request_keyboard_focus = true;
    GuiActions out;
    out.emplace_back(GuiAction::ResetKeyboardFocus{});
    return out;
}

GuiActions TextField::char_focus(Modifiers modifiers, char32_t c) {
    if (!inserts_char(modifiers, c))
        return {};
    std::string& text = label_input.content.text;
    const bool was_empty = text.empty();
    label_input.content.formatted.reset();
    load::append_utf8(text, c);
    changed();
    if (was_empty)
        label_hint.config_mut().enabled = false;
    return {};
}

GuiActions TextField::key_focus(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                                std::uint32_t) {
    std::string& text = label_input.content.text;
    // With the text already empty nothing changes, so the callbacks do not run.
    if (!down || key != platform::window::keys::Backspace || modifiers.alt || modifiers.logo ||
        text.empty())
        return {};
    if (modifiers.ctrl)
        delete_last_word(text);
    else
        load::pop_utf8(text);
    label_input.content.formatted.reset();
    changed();
    // Read after the callbacks: if one of them has put text back, the hint is not switched on over
    // it.
    if (text.empty())
        label_hint.config_mut().enabled = true;
    return {};
}

void TextField::changed() {
    // A copy, so that both callbacks get the text of this edit even if the first one changes the
    // field.
    const std::string text = label_input.content.text;
    if (on_changed)
        on_changed(text);
    if (on_changed_mut) {
        // Taken out for the call, so that it may replace itself; what it stores is dropped.
        auto callback = std::move(on_changed_mut);
        on_changed_mut = nullptr;
        callback(*this, text);
        on_changed_mut = std::move(callback);
    }
}

} // namespace orvane::client
