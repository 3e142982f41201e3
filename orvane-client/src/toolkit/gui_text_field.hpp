// TextField: a one-line input made of two labels, the typed text and a hint shown while the
// field is empty. Characters are only appended at the end and deleted from the end.
#pragma once

#include <functional>
#include <string>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {

class TextField final : public ContainerElement {
public:
    // Sets the mouse and keyboard-focus flags on `config`. The input label starts empty in
    // `input_color`; the hint label holds `hint` in `hint_color`.
    TextField(GuiElemConfig config, std::string hint, Color hint_color, Color input_color);

    // The outline; the framework then draws the hint and the typed text over it.
    void draw(DrawInfo& info, Canvas& canvas) override;
    // Any button: asks for the keyboard focus.
    GuiActions mouse_pressed(MouseButton button) override;
    GuiActions char_focus(Modifiers modifiers, char32_t c) override;
    // Backspace deletes a character; with Ctrl, a word.
    GuiActions key_focus(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                         std::uint32_t scancode) override;

    // The typed text.
    const std::string& text() const { return label_input.content.text; }

    // Called with the new text after every edit.
    std::function<void(const std::string&)> on_changed;
    // Called after on_changed with the field and a copy of the new text.
    std::function<void(TextField&, std::string)> on_changed_mut;

    Label label_input;
    Label label_hint;

private:
    std::size_t len() override { return 2; }
    GuiElem& at(std::size_t i) override {
        return i == 0 ? static_cast<GuiElem&>(label_input) : label_hint;
    }
    void changed();
};

// Whether a typed character is inserted: not with Ctrl or the logo key held (shortcuts) and not
// a control character. Alt does not count: X11 reports AltGr as right Alt, and AltGr is how
// `|`, `@` or `[` are typed on many layouts.
bool inserts_char(Modifiers modifiers, char32_t c);

// The text after Ctrl+Backspace: trailing spaces, then the word before them, then the spaces
// before that word are removed.
void delete_last_word(std::string& text);

} // namespace orvane::client
