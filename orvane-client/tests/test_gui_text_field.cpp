// Text fields: typing and deleting at the end, the hint, the modifier rule (AltGr included),
// the change callbacks and the outline.
#include <gtest/gtest.h>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "toolkit/gui_text_field.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::rgb;
namespace keys = platform::window::keys;

const Modifiers kNone{};
const Modifiers kCtrl{true, false, false, false};
const Modifiers kAlt{false, true, false, false};
const Modifiers kShift{false, false, true, false};
const Modifiers kLogo{false, false, false, true};
const Modifiers kCtrlAlt{true, true, false, false};

TextField field() {
    return TextField(at(0, 0, 1, 1), "search", Color{0.5f, 0.5f, 0.5f, 1}, Color{1, 1, 1, 1});
}

void type(TextField& f, const std::u32string& text, Modifiers m = {}) {
    for (char32_t c : text)
        f.char_focus(m, c);
}

void backspace(TextField& f, Modifiers m = {}) {
    f.key_focus(m, true, keys::Backspace, 42);
}

TEST(TextField, StartsEmptyWithItsHintAndFlags) {
    TextField f = field();
    EXPECT_TRUE(f.config().mouse_events);
    EXPECT_TRUE(f.config().keyboard_events_focus);
    EXPECT_EQ(f.text(), "");
    EXPECT_EQ(f.label_hint.content.text, "search");
    EXPECT_TRUE(f.label_hint.config().enabled);
    EXPECT_EQ(f.label_input.content.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(f.label_hint.content.color, (Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(f.label_input.alignment, (Vec2{0, 0.5f}));
    ASSERT_EQ(f.children().size(), 2u);
    EXPECT_EQ(&f.children()[0], &f.label_input);
    EXPECT_EQ(&f.children()[1], &f.label_hint);
}

TEST(TextField, TypingHidesTheHintAndBackspaceOnTheLastCharacterShowsIt) {
    TextField f = field();
    std::vector<std::string> seen;
    f.on_changed = [&](const std::string& t) { seen.push_back(t); };
    type(f, U"ab");
    EXPECT_EQ(f.text(), "ab");
    EXPECT_FALSE(f.label_hint.config().enabled);
    backspace(f);
    EXPECT_FALSE(f.label_hint.config().enabled);
    backspace(f);
    EXPECT_TRUE(f.label_hint.config().enabled);
    backspace(f); // empty: nothing happens, no callback
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "a", ""}));
}

TEST(TextField, ModifierRuleForTypedCharacters) {
    struct Case {
        const char* what;
        Modifiers mods;
        char32_t c;
        const char* result;
    };
    const Case cases[] = {
        {"plain", kNone, U'a', "a"},
        {"shift", kShift, U'A', "A"},
        {"ctrl shortcut", kCtrl, U'a', ""},
        {"logo shortcut", kLogo, U'a', ""},
        // AltGr arrives as right Alt on X11: German |, @ and [, French # and {.
        {"altgr bar", kAlt, U'|', "|"},
        {"altgr at", kAlt, U'@', "@"},
        {"altgr bracket", kAlt, U'[', "["},
        {"altgr euro", kAlt, U'€', "€"},
        {"ctrl+alt", kCtrlAlt, U'@', ""},
        {"tab", kNone, U'\t', ""},
        {"newline", kNone, U'\n', ""},
        {"delete", kNone, U'\x7f', ""},
        {"C1 control", kNone, U'\x85', ""},
        {"emoji", kNone, U'\U0001F3B5', "\xF0\x9F\x8E\xB5"},
    };
    for (const Case& c : cases) {
        TextField f = field();
        int calls = 0;
        f.on_changed = [&](const std::string&) { ++calls; };
        f.char_focus(c.mods, c.c);
        EXPECT_EQ(f.text(), c.result) << c.what;
        EXPECT_EQ(calls, f.text().empty() ? 0 : 1) << c.what;
        EXPECT_EQ(f.label_hint.config().enabled, f.text().empty()) << c.what;
    }
}

TEST(TextField, BackspaceDeletesOneCharacterOrWithCtrlAWord) {
    struct Case {
        const char* before;
        Modifiers mods;
        const char* after;
    };
    const Case cases[] = {
        {"abc", kNone, "ab"},
        {"a\xC3\xA9", kNone, "a"},         // é is two bytes
        {"a\xF0\x9F\x8E\xB5", kNone, "a"}, // a four-byte character
        {"hello world", kCtrl, "hello"},   // the space goes too
        {"hello world  ", kCtrl, "hello"}, // trailing spaces first
        {"hello  big world", kCtrl, "hello  big"},
        {"word", kCtrl, ""},
        {"   ", kCtrl, ""},
        {"caf\xC3\xA9 cr\xC3\xA8me", kCtrl, "caf\xC3\xA9"},
        {"abc", kAlt, "abc"},  // Alt+Backspace is no edit
        {"abc", kLogo, "abc"}, // nor Logo+Backspace
    };
    for (const Case& c : cases) {
        TextField f = field();
        f.label_input.content.text = c.before;
        f.label_hint.config_mut().enabled = false;
        backspace(f, c.mods);
        EXPECT_EQ(f.text(), c.after) << c.before;
        EXPECT_EQ(f.label_hint.config().enabled, f.text().empty()) << c.before;
    }
    TextField f = field();
    type(f, U"abc");
    f.key_focus(kNone, false, keys::Backspace, 42); // a release deletes nothing
    f.key_focus(kNone, true, keys::Delete, 76);     // nor does another key
    f.key_focus(kNone, true, std::nullopt, 42);
    EXPECT_EQ(f.text(), "abc");
}

TEST(TextField, EditsDropTheCachedLayout) {
    Frames fr;
    ASSERT_NE(fr.window, nullptr);
    TextField f = field();
    type(f, U"ab");
    fr.draw(f);
    ASSERT_TRUE(f.label_input.content.formatted);
    const float w = f.label_input.content.formatted->width();
    type(f, U"cdef");
    EXPECT_FALSE(f.label_input.content.formatted);
    fr.draw(f);
    ASSERT_TRUE(f.label_input.content.formatted);
    EXPECT_NE(f.label_input.content.formatted->width(), w);
    backspace(f);
    EXPECT_FALSE(f.label_input.content.formatted);
}

TEST(TextField, MutableCallbackSeesTheFieldAndCannotReplaceItself) {
    TextField f = field();
    std::vector<std::string> log;
    f.on_changed = [&](const std::string& t) { log.push_back("changed:" + t); };
    f.on_changed_mut = [&](TextField& self, std::string t) {
        log.push_back("mut:" + t + ":" + self.text());
        self.label_hint.content.set_text("hint " + t);
        // What the call stores in the field's slot is dropped; the callback stays.
        self.on_changed_mut = [&](TextField&, std::string) { log.push_back("replacement"); };
    };
    type(f, U"xy");
    EXPECT_EQ(log, (std::vector<std::string>{"changed:x", "mut:x:x", "changed:xy", "mut:xy:xy"}));
    EXPECT_EQ(f.label_hint.content.text, "hint xy");
}

TEST(TextField, ClickRequestsTheFocusAndTheOutlineShowsIt) {
    Frames fr;
    ASSERT_NE(fr.window, nullptr);
    fr.keep_pixels = true;
    Panel<> root(at(0, 0, 1, 1), ElemList{});
    root.inner().elems.push_back(std::make_unique<TextField>(
        TextField(at(0.1f, 0.1f, 0.9f, 0.2f), "", Color{}, Color{1, 1, 1, 1})));
    auto& f = *root.inner().elems[0]->any_mut<TextField>();
    fr.draw(root);
    // Unfocused: a grey line one pixel thick on the edge (y = 40), nothing beside it.
    const std::array<int, 3> grey{128, 128, 128}, black{0, 0, 0}, white{255, 255, 255};
    EXPECT_TRUE(rgb(*fr.pixels, 200, 39) == grey || rgb(*fr.pixels, 200, 40) == grey);
    EXPECT_EQ(rgb(*fr.pixels, 200, 42), black);

    for (auto button : {MouseButton::right(), MouseButton::left()}) {
        root._mouse_button(button, true, {200, 60});
        auto actions = root._mouse_button(button, false, {200, 60});
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_TRUE(actions[0].is<GuiAction::ResetKeyboardFocus>());
        EXPECT_TRUE(f.config().request_keyboard_focus);
    }
    EXPECT_TRUE(root._keyboard_reset_focus());
    EXPECT_EQ(root.config().keyboard_focus_index, 0u);
    fr.draw(root);
    // Focused: white and three pixels thick.
    EXPECT_EQ(rgb(*fr.pixels, 200, 40), white);
    EXPECT_TRUE(rgb(*fr.pixels, 200, 39) == white || rgb(*fr.pixels, 200, 41) == white);
    EXPECT_EQ(rgb(*fr.pixels, 200, 43), black);
    // Focused, it takes the typed characters.
    dispatch_char(root, kNone, U'q');
    EXPECT_EQ(f.text(), "q");
}

} // namespace
} // namespace orvane::client
