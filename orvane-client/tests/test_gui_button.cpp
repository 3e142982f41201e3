// Buttons: which input runs the action, and how the face shows hover, press and focus.
#include <gtest/gtest.h>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::rgb;
using LabelButton = Button<ElemTuple<Label>>;
namespace keys = platform::window::keys;

// A 400x400 window with one button over its upper half, beside an empty panel below.
struct Tree {
    // Counts how often the action ran, apart from the actions that the dispatch calls return.
    int runs = 0;
    // Borrowed from the root, which owns the button, so it is valid only as long as the root keeps
    // that element.
    LabelButton* button = nullptr;
    Panel<> root{at(0, 0, 1, 1), ElemList{}};

    // The action captures this to count its runs, so a Tree must stay where it was built: a copied
    // or moved one would still count into the old object.
    Tree() {
        auto b = std::make_unique<LabelButton>(
            at(0, 0, 1, 0.5f),
            [this](const LabelButton& self) {
                ++runs;
                EXPECT_EQ(std::get<0>(self.inner().items).content.text, "Play");
                GuiActions out;
                out.emplace_back(GuiAction::OpenMain{});
                return out;
            },
            ElemTuple<Label>(
                Label(at(0, 0, 1, 1), "Play", Color{1, 1, 1, 1}, std::nullopt, Vec2{0.5f, 0.5f})));
        // Taken before the move below, which leaves the local pointer empty.
        button = b.get();
        // The button goes in first and so has index 0, which the keyboard test expects as the
        // focus index.
        root.inner().elems.push_back(std::move(b));
        root.inner().elems.push_back(
            std::make_unique<Panel<>>(at(0, 0.5f, 1, 1), ElemList{}, Color{0, 0, 0, 1}));
    }
};

// The config passed in has a drag target and is disabled. Both settings must survive, so adding
// the input flags must not enable the button again, and scroll events, which nobody asked for,
// must stay off.
TEST(Button, ConstructorAddsMouseAndFocusFlagsAndKeepsTheOthers) {
    LabelButton b(
        at(0, 0, 1, 1).with_drag_target().disabled(),
        [](const LabelButton&) { return GuiActions{}; },
        ElemTuple<Label>(Label(at(0, 0, 1, 1), "", Color{}, std::nullopt, Vec2{})));
    EXPECT_TRUE(b.config().mouse_events);
    EXPECT_TRUE(b.config().keyboard_events_focus);
    EXPECT_TRUE(b.config().drag_target);
    EXPECT_FALSE(b.config().enabled);
    EXPECT_FALSE(b.config().scroll_events);
}

TEST(Button, OnlyALeftClickOnTheButtonRunsTheAction) {
    struct Case {
        const char* what;
        MouseButton button;
        // Positions are window pixels: y = 100 is on the button, which ends at 200, and y = 300 is
        // on the panel below.
        Vec2 press, release;
        int runs;
    };
    const Case cases[] = {
        {"left click", MouseButton::left(), {100, 100}, {120, 110}, 1},
        {"right click", MouseButton::right(), {100, 100}, {100, 100}, 0},
        {"middle click", MouseButton::middle(), {100, 100}, {100, 100}, 0},
        {"other button", MouseButton::numbered(8), {100, 100}, {100, 100}, 0},
        {"pressed on, released off", MouseButton::left(), {100, 100}, {100, 300}, 0},
        {"pressed off, released on", MouseButton::left(), {100, 300}, {100, 100}, 0},
    };
    Frames f;
    ASSERT_NE(f.window, nullptr);
    for (const Case& c : cases) {
        // A new tree for each case keeps the run count and the pressed state of one case out of
        // the next.
        Tree t;
        f.draw(t.root);
        GuiActions actions = t.root._mouse_button(c.button, true, c.press);
        // Actions from press and release are gathered together, so one that ran too early, on the
        // press, would be counted as well.
        append_actions(actions, t.root._mouse_button(c.button, false, c.release));
        EXPECT_EQ(t.runs, c.runs) << c.what;
        EXPECT_EQ(actions.size(), std::size_t(c.runs)) << c.what;
        EXPECT_FALSE(t.button->config().mouse_down[0]) << c.what; // every release clears it
    }
}

// The action belongs to the key's release, so the same key going down must do nothing.
TEST(Button, ReturnOrKeypadEnterReleasedOnTheFocusedButtonRunsTheAction) {
    struct Case {
        KeyCode key;
        bool down;
        int runs;
    };
    const Case cases[] = {
        {keys::Return, true, 0},   {keys::Return, false, 1}, {keys::KpEnter, true, 0},
        {keys::KpEnter, false, 1}, {keys::Space, false, 0},  {'a', false, 0},
    };
    for (const Case& c : cases) {
        Tree t;
        // The first focus move from an unfocused root lands on the button, the only element here
        // built to take the focus.
        ASSERT_TRUE(t.root._keyboard_move_focus(false, false));
        ASSERT_EQ(t.root.config().keyboard_focus_index, 0u); // the button holds the focus
        auto actions = dispatch_key(t.root, {}, c.down, c.key);
        EXPECT_EQ(t.runs, c.runs) << c.key << (c.down ? " down" : " up");
        EXPECT_EQ(actions.size(), std::size_t(c.runs));
    }
    // Not focused: the key reaches the root instead.
    Tree t;
    dispatch_key(t.root, {}, false, keys::Return);
    EXPECT_EQ(t.runs, 0);
    // A key without a code is no Return.
    ASSERT_TRUE(t.root._keyboard_move_focus(false, false));
    // The button has the focus again, so only the missing key code can keep the action from
    // running.
    dispatch_key(t.root, {}, false, std::nullopt, 40);
    EXPECT_EQ(t.runs, 0);
}

TEST(Button, FaceShowsHoverPressAndFocus) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    f.keep_pixels = true;
    struct Case {
        const char* what;
        Vec2 mouse;
        bool pressed;
        // The expected values are rounded: 0.1 * 255 = 25.5 gives 26, 38.25 gives 38 and 63.75
        // gives 64.
        int grey; // 0.1, 0.15 or 0.25 of 255
    };
    // Hover alone and press alone give the same middle grey; only both together give the
    // brightest.
    const Case cases[] = {
        {"idle", {100, 300}, false, 26},
        {"hovered", {100, 100}, false, 38},
        {"pressed, held off the face", {100, 300}, true, 38},
        {"pressed and hovered", {100, 100}, true, 64},
    };
    for (const Case& c : cases) {
        Tree t;
        // The pressed state is set directly, without a mouse event, so it can be combined freely
        // with any mouse position.
        t.button->config_mut().mouse_down[0] = c.pressed;
        f.mouse = c.mouse;
        f.draw(t.root);
        ASSERT_TRUE(f.pixels);
        // A corner of the face, away from the centred label and from the edges.
        EXPECT_EQ(rgb(*f.pixels, 10, 10), (std::array<int, 3>{c.grey, c.grey, c.grey})) << c.what;
        // This pixel lies on the left edge, where the focus line would be, so plain face grey here
        // means no line was drawn.
        EXPECT_EQ(rgb(*f.pixels, 0, 100)[0], c.grey) << c.what; // no frame without the focus
    }
    Tree t;
    ASSERT_TRUE(t.root._keyboard_move_focus(false, false));
    // The mouse rests on the panel, so the face is idle and whatever changes comes from the focus
    // alone.
    f.mouse = {100, 300};
    f.draw(t.root);
    // A white line two pixels thick centred on each edge: one pixel of it lies inside.
    EXPECT_EQ(rgb(*f.pixels, 0, 100), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(*f.pixels, 399, 100), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(*f.pixels, 200, 0), (std::array<int, 3>{255, 255, 255}));
    // Focus changes only the edge; the inside keeps the idle grey.
    EXPECT_EQ(rgb(*f.pixels, 10, 10), (std::array<int, 3>{26, 26, 26}));
}

} // namespace
} // namespace orvane::client
