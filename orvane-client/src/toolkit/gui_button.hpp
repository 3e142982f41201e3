// Button: a grey face that reacts to hover and press, its children drawn on top, and an action
// run when it is clicked with the left button or confirmed with Return or keypad Enter while
// it holds the keyboard focus.
#pragma once

#include <functional>
#include <utility>

#include "toolkit/gui_base.hpp"

namespace orvane::client {

// The face and focus frame of a button over `info.pos`; the same for every Button whatever its
// children.
void draw_button_face(DrawInfo& info, Canvas& canvas, const GuiElemConfig& config);

// Whether a key event confirms a focused button: Return or keypad Enter going up.
bool confirms_button(bool down, std::optional<KeyCode> key);

template <class Children = ElemList> class Button final : public Element {
public:
    // Given the button, read-only (so that it can look at its children), returns the actions.
    using Action = std::function<GuiActions(const Button&)>;

    // Sets the mouse and keyboard-focus flags on `config`, leaving its other flags as given.
    template <class F>
    Button(GuiElemConfig config, F&& action_, Children children)
        : Element(config.with_mouse_events().with_keyboard_focus()),
          action(std::forward<F>(action_)), children_(std::move(children)) {}

    ChildRange children() override { return children_.iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override { draw_button_face(info, canvas, config_); }
    GuiActions mouse_pressed(MouseButton button) override {
        if (button.kind != MouseButton::Kind::Left || !action)
            return {};
        return action(*this);
    }
    GuiActions key_focus(Modifiers, bool down, std::optional<KeyCode> key, std::uint32_t) override {
        if (!confirms_button(down, key) || !action)
            return {};
        return action(*this);
    }

    Children& inner() { return children_; }
    const Children& inner() const { return children_; }

    Action action;

private:
    Children children_;
};

template <class F, class C> Button(GuiElemConfig, F, C) -> Button<C>;

} // namespace orvane::client
