// Dispatch through small element trees: hit tests, clicks, wheel, drags, keyboard focus.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "toolkit/gui_base.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Probe;
using Log = std::vector<std::string>;

// Matches a whole entry, not a prefix, and ignores order and repeats. Tests that care about either
// compare the entire log instead.
bool logged(const Log& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// Rectangles as the last frame left them.
void place(Probe& p, Rect r) {
    // Writes the pixel rectangle that drawing would otherwise fill in, so position-based dispatch
    // can be tested without a window. Call it for each element a test aims at, and don't draw
    // afterwards: a draw computes the rectangle of an enabled element afresh.
    p.cfg.pixel_pos = r;
}

struct Tree {
    Log log;
    // The log is declared before the root because members are built in that order, and the root is
    // handed the log in its initializer. Swapping the two would pass on an object that does not
    // exist yet.
    Probe root{"root", at(0, 0, 1, 1), log};
    Tree() { place(root, {0, 0, 100, 100}); }
};

// The hit area is half-open: left <= x < right and top <= y < bottom. For the square from 10 to
// 20, (10, 10) hits, while x = 20 or y = 20 misses. Two elements that share an edge therefore
// don't both claim a point on it.
TEST(GuiDispatch, HitTestIncludesLeftTopEdgesOnly) {
    struct Case {
        Vec2 p;
        bool hit;
    };
    const Case cases[] = {
        {{10, 10}, true},  {{19.99f, 19.99f}, true}, {{20, 15}, false},
        {{15, 20}, false}, {{9.99f, 15}, false},     {{15, 9.99f}, false},
    };
    for (const auto& c : cases) {
        // A new tree for each case keeps log entries and pressed-button flags from leaking into
        // the next one.
        Tree t;
        Probe& e = t.root.add("e", at(0, 0, 1, 1).with_mouse_events());
        place(e, {10, 10, 20, 20});
        auto actions = t.root._mouse_button(MouseButton::left(), true, c.p);
        EXPECT_EQ(logged(t.log, "e:down"), c.hit) << c.p.x << "," << c.p.y;
        EXPECT_EQ(actions.size(), c.hit ? 1u : 0u);
    }
}

TEST(GuiDispatch, DeepestAcceptingElementGetsTheEventThenItsAncestors) {
    Tree t;
    Probe& a = t.root.add("a", at(0, 0, 1, 1).with_mouse_events());
    // b sits between two accepting elements to show that a declining parent does not cut off its
    // descendants: the press still passes through it to c.
    Probe& b = a.add("b", at(0, 0, 1, 1)); // no mouse events: declines
    Probe& c = b.add("c", at(0, 0, 1, 1).with_mouse_events());
    for (Probe* p : {&a, &b, &c})
        place(*p, {0, 0, 50, 50});

    t.root._mouse_button(MouseButton::left(), true, {5, 5});
    EXPECT_EQ(t.log, Log{"c:down"});
    // The pressed flag is kept by the element that took the press and by no ancestor. A later
    // release needs it to decide who was clicked.
    EXPECT_TRUE(c.cfg.mouse_down[0]);
    EXPECT_FALSE(a.cfg.mouse_down[0]);

    // With c gone, b declines and a takes it.
    t.log.clear();
    // Disabling c removes it from the hit test although its rectangle still covers (5, 5), so the
    // search falls back towards the root.
    c.cfg.enabled = false;
    t.root._mouse_button(MouseButton::left(), true, {5, 5});
    EXPECT_EQ(t.log, Log{"a:down"});
}

// Siblings are asked in the order they were added, and the first to accept ends the search. This
// fits the default draw order, last to first, in which the first sibling is painted on top of
// those it overlaps.
TEST(GuiDispatch, FirstOverlappingSiblingWins) {
    Tree t;
    Probe& first = t.root.add("first", at(0, 0, 1, 1).with_mouse_events());
    Probe& second = t.root.add("second", at(0, 0, 1, 1).with_mouse_events());
    place(first, {0, 0, 50, 50});
    place(second, {0, 0, 50, 50});
    t.root._mouse_button(MouseButton::middle(), true, {1, 1});
    EXPECT_EQ(t.log, Log{"first:down"});
}

TEST(GuiDispatch, ClickOnlyWherePressedAndMouseUpToAll) {
    Tree t;
    Probe& x = t.root.add("x", at(0, 0, 1, 1).with_mouse_events());
    Probe& y = t.root.add("y", at(0, 0, 1, 1).with_mouse_events());
    // These two separate the conditions for a release: hidden is disabled but wants mouse events,
    // and deaf is enabled, lies right under the press, but wants none.
    Probe& hidden = t.root.add("hidden", at(0, 0, 1, 1).with_mouse_events().disabled());
    Probe& deaf = t.root.add("deaf", at(0, 0, 1, 1));
    place(x, {0, 0, 10, 10});
    place(y, {50, 50, 60, 60});
    place(hidden, {80, 80, 90, 90});
    place(deaf, {0, 0, 10, 10});

    // Press on x, release over y: no click anywhere, everyone with mouse events gets up.
    t.root._mouse_button(MouseButton::left(), true, {5, 5});
    // Drops the "x:down" of the press so that the log holds the release alone.
    t.log.clear();
    auto actions = t.root._mouse_button(MouseButton::left(), false, {55, 55});
    // A release ignores both position and the enabled flag. An element pressed earlier thus learns
    // that the button is up even if the pointer has left it or it was hidden meanwhile.
    EXPECT_EQ(t.log, (Log{"x:up", "y:up", "hidden:up"}));
    EXPECT_EQ(actions.size(), 3u);
    // The flag is cleared although the release happened elsewhere. If it stayed set, a later left
    // release over x would count as a click without a press.
    EXPECT_FALSE(x.cfg.mouse_down[0]);

    // Press and release on x: a click, then the ups.
    t.log.clear();
    t.root._mouse_button(MouseButton::left(), true, {5, 5});
    t.root._mouse_button(MouseButton::left(), false, {5, 5});
    // The click comes before any of the ups, so a click handler runs before an element reacts to
    // the release.
    EXPECT_EQ(t.log, (Log{"x:down", "x:pressed", "x:up", "y:up", "hidden:up"}));

    // A right press does not make a left release a click.
    t.log.clear();
    t.root._mouse_button(MouseButton::right(), true, {5, 5});
    t.root._mouse_button(MouseButton::left(), false, {5, 5});
    EXPECT_FALSE(logged(t.log, "x:pressed"));
    // Each tracked button has its own flag. The left release clears index 0 only, so the right
    // button at index 2 still counts as held.
    EXPECT_TRUE(x.cfg.mouse_down[2]);
}

TEST(GuiDispatch, OtherButtonsNeverClick) {
    Tree t;
    Probe& x = t.root.add("x", at(0, 0, 1, 1).with_mouse_events());
    place(x, {0, 0, 10, 10});
    // The pressed flags have three slots, and this button has none of them. Its press and release
    // are delivered, but nothing remembers the press, so no click can follow.
    const auto b = MouseButton::numbered(8);
    t.root._mouse_button(b, true, {5, 5});
    t.root._mouse_button(b, false, {5, 5});
    EXPECT_EQ(t.log, (Log{"x:down", "x:up"}));
    EXPECT_EQ(x.cfg.mouse_down, (std::array<bool, 3>{false, false, false}));
}

TEST(GuiDispatch, WheelGoesToTheDeepestScrollingElement) {
    Tree t;
    Probe& list = t.root.add("list", at(0, 0, 1, 1).with_scroll_events());
    // row is the deepest element under (5, 5) but accepts only mouse buttons. The wheel event must
    // pass over it to list, as when the pointer rests on a row of a scrolling list.
    Probe& row = list.add("row", at(0, 0, 1, 1).with_mouse_events());
    place(list, {0, 0, 50, 50});
    place(row, {0, 0, 50, 10});
    auto actions = t.root._mouse_wheel(96, {5, 5});
    ASSERT_TRUE(actions.has_value());
    EXPECT_EQ(t.log, Log{"list:wheel:96"});
    // The point lies inside the root, which takes no wheel events. An empty optional means that
    // nobody took the event, which differs from a handler that returned no actions.
    EXPECT_FALSE(t.root._mouse_wheel(96, {70, 70}).has_value()); // nobody scrolls there
}

TEST(GuiDispatch, DragValueIsTakenOnce) {
    Tree t;
    Probe& outer = t.root.add("outer", at(0, 0, 1, 1).with_drag_target());
    Probe& inner = outer.add("inner", at(0, 0, 1, 1).with_drag_target());
    Probe& plain = inner.add("plain", at(0, 0, 1, 1));
    for (Probe* p : {&outer, &inner, &plain})
        place(*p, {0, 0, 50, 50});

    Opaque<Dragging> value = drag_value(Dragging{Dragging::Song{7}});
    auto actions = t.root._release_drag(value, {5, 5});
    ASSERT_TRUE(actions.has_value());
    EXPECT_EQ(t.log, Log{"inner:dragged:7"});
    EXPECT_FALSE(value);

    // Over no drag target the value stays with the caller, who drops it.
    t.log.clear();
    Opaque<Dragging> other = drag_value(Dragging{Dragging::Artist{1}});
    EXPECT_FALSE(t.root._release_drag(other, {70, 70}).has_value());
    EXPECT_TRUE(other);
    EXPECT_TRUE(t.log.empty());
}

TEST(GuiDispatch, DisabledSubtreesAreSkippedButStillWatchAndRecurse) {
    Tree t;
    t.root.cfg.keyboard_events_watch = true;
    Probe& off = t.root.add(
        "off",
        at(0, 0, 1, 1).with_mouse_events().with_keyboard_watch().with_keyboard_focus().disabled());
    Probe& kid = off.add(
        "kid", at(0, 0, 1, 1).with_mouse_events().with_keyboard_watch().with_keyboard_focus());
    place(off, {0, 0, 50, 50});
    place(kid, {0, 0, 50, 50});

    t.root._mouse_button(MouseButton::left(), true, {5, 5});
    EXPECT_FALSE(logged(t.log, "kid:down"));
    EXPECT_FALSE(logged(t.log, "off:down"));

    EXPECT_FALSE(t.root._keyboard_move_focus(false, true));
    EXPECT_EQ(t.root.cfg.keyboard_focus_index, kSelfIndex);

    t.log.clear();
    (void)dispatch_key(t.root, {}, true, std::nullopt);
    EXPECT_EQ(t.log, (Log{"root:key_watch", "off:key_watch", "kid:key_watch"}));

    t.log.clear();
    t.root._recursive_all([](GuiElem& e) { e.updated_library(); });
    EXPECT_EQ(t.log, (Log{"root:library", "off:library", "kid:library"}));
}

// A key without a code going down, with no modifier held.
GuiActions press_key(Probe& root) {
    return dispatch_key(root, {}, true, std::nullopt);
}

TEST(GuiDispatch, FocusEventGoesToTheDeepestElementOnThePath) {
    Tree t;
    const auto both = at(0, 0, 1, 1).with_keyboard_watch().with_keyboard_focus();
    // Replaces the root's whole configuration. No rectangles are placed in this test because
    // keyboard dispatch follows indices, not positions.
    t.root.cfg = both;
    Probe& a = t.root.add("a", both);
    Probe& b = t.root.add("b", both);
    Probe& b1 = b.add("b1", both);

    // Nobody holds the focus: the root takes the focus event, after every watch call.
    auto actions = press_key(t.root);
    EXPECT_EQ(t.log, (Log{"root:key_watch", "a:key_watch", "b:key_watch", "b1:key_watch",
                          "root:key_focus"}));
    EXPECT_EQ(actions.size(), 5u);

    // Path root -> b -> b1.
    t.log.clear();
    // Each index selects a child of the element that stores it: 1 in the root leads to b, and 0 in
    // b leads to b1, whose own index ends the path.
    t.root.cfg.keyboard_focus_index = 1;
    b.cfg.keyboard_focus_index = 0;
    press_key(t.root);
    EXPECT_EQ(t.log, (Log{"root:key_watch", "a:key_watch", "b:key_watch", "b1:key_watch",
                          "b1:key_focus"}));

    // An index beyond the children: b itself gets the focus event.
    t.log.clear();
    b.cfg.keyboard_focus_index = 5;
    press_key(t.root);
    EXPECT_TRUE(logged(t.log, "b:key_focus"));
    EXPECT_FALSE(logged(t.log, "root:key_focus"));
    (void)a;
    (void)b1;
}

// Which probe the focus path ends at (empty: the root holds it).
std::string focused(Probe& root) {
    // Follows the indices as the dispatch does, stopping at an element that points to itself or
    // beyond its children. With 1 in the root and 0 in b it returns "b1". The name is set only
    // after a step down, so a path that ends at the root gives an empty string.
    Probe* p = &root;
    std::string name;
    while (p->cfg.keyboard_focus_index != kSelfIndex &&
           p->cfg.keyboard_focus_index < p->kids.size()) {
        p = p->kids[p->cfg.keyboard_focus_index].get();
        name = p->name;
    }
    return name;
}

// The stops in order are a, b1, b2, c and the root. b is only a passage, since it accepts no focus
// itself, and off is skipped as disabled but still occupies index 2, which puts c at index 3.
struct FocusTree {
    Log log;
    Probe root{"root", at(0, 0, 1, 1).with_keyboard_focus(), log};
    FocusTree() {
        const auto f = at(0, 0, 1, 1).with_keyboard_focus();
        root.add("a", f);
        Probe& b = root.add("b", at(0, 0, 1, 1));
        b.add("b1", f);
        b.add("b2", f);
        root.add("off", f.disabled());
        root.add("c", f);
    }
};

TEST(GuiDispatch, TabVisitsEveryFocusableElementInOrderAndWrapsShiftTabGoesBackwards) {
    namespace keys = platform::window::keys;
    struct Case {
        Modifiers mods;
        std::vector<std::string> seen; // where the focus is after each of six presses
    };
    const Case cases[] = {
        {{}, {"a", "b1", "b2", "c", "", "a"}},
        {{.shift = true}, {"c", "b2", "b1", "a", "", "c"}},
    };
    for (const Case& c : cases) {
        FocusTree t;
        std::vector<std::string> seen;
        for (int i = 0; i < 6; ++i) {
            (void)dispatch_key(t.root, c.mods, true, keys::Tab);
            seen.push_back(focused(t.root));
        }
        EXPECT_EQ(seen, c.seen) << c.mods.shift;
    }
}

TEST(GuiDispatch, TabMovesTheFocusOnlyGoingDownWithoutCtrlAltOrLogoInAnEnabledRoot) {
    namespace keys = platform::window::keys;
    struct Case {
        const char* what;
        Modifiers mods;
        bool down;
        bool enabled;
        std::string focus; // after one press
    };
    const Case cases[] = {
        {"Tab", {}, true, true, "a"},
        {"Tab released", {}, false, true, ""},
        {"Ctrl+Tab", {.ctrl = true}, true, true, ""},
        {"Alt+Tab", {.alt = true}, true, true, ""},
        {"Logo+Tab", {.logo = true}, true, true, ""},
        {"Tab, root disabled", {}, true, false, ""},
    };
    for (const Case& c : cases) {
        FocusTree t;
        t.root.cfg.enabled = c.enabled;
        (void)dispatch_key(t.root, c.mods, c.down, keys::Tab);
        EXPECT_EQ(focused(t.root), c.focus) << c.what;
    }
}

TEST(GuiDispatch, ResetFocusFollowsTheFirstRequestAndKeepsLaterOnesPending) {
    FocusTree t;
    Probe& b2 = *t.root.kids[1]->kids[1];
    Probe& c = *t.root.kids[3];
    b2.cfg.request_keyboard_focus = true;
    c.cfg.request_keyboard_focus = true;

    EXPECT_TRUE(t.root._keyboard_reset_focus());
    EXPECT_EQ(focused(t.root), "b2");
    EXPECT_FALSE(b2.cfg.request_keyboard_focus);
    // The search stops at the first request and clears that one alone. The second call then finds
    // c's request and moves the focus again, so of several simultaneous requests the last in tree
    // order ends up with the focus.
    EXPECT_TRUE(c.cfg.request_keyboard_focus); // not visited

    EXPECT_TRUE(t.root._keyboard_reset_focus());
    EXPECT_EQ(focused(t.root), "c");

    // No request anywhere: the root holds the focus and says so only if it asked.
    EXPECT_FALSE(t.root._keyboard_reset_focus());
    EXPECT_EQ(t.root.cfg.keyboard_focus_index, kSelfIndex);
    t.root.cfg.request_keyboard_focus = true;
    EXPECT_TRUE(t.root._keyboard_reset_focus());
    EXPECT_EQ(focused(t.root), "");
}

TEST(GuiDispatch, RecursiveAllIsPreOrder) {
    FocusTree t;
    std::vector<std::string> names;
    // The cast to Probe gives a usable pointer here because every element of this tree is a Probe.
    t.root._recursive_all([&](GuiElem& e) { names.push_back(e.any<Probe>()->name); });
    EXPECT_EQ(names, (std::vector<std::string>{"root", "a", "b", "b1", "b2", "off", "c"}));
}

TEST(GuiDispatch, DrawPlacesChildrenAndMarksTheFocusedElement) {
    auto window = test::software_window(200, 100);
    ASSERT_NE(window, nullptr);
    Log log;
    Probe root("root", at(0, 0, 1, 1), log);
    Probe& panel = root.add("panel", at(0.5f, 0.5f, 1, 1));
    Probe& left = panel.add("left", at(0, 0, 0.5f, 0.5f));
    Probe& right = panel.add("right", at(0.5f, 0, 1, 0.5f));
    Probe& off = panel.add("off", at(0, 0, 1, 1).disabled());
    // A rectangle no layout would give, so that any write to it by the draw shows up below.
    off.cfg.pixel_pos = Rect{1, 2, 3, 4};
    root.cfg.keyboard_focus_index = 0;
    panel.cfg.keyboard_focus_index = 1; // right

    data::Database db;
    CoverImages covers;
    CustomImages custom;
    std::optional<DragState> dragging;
    test::in_frame(*window, [&](WindowControl& w, Canvas& canvas) {
        DrawInfo info{Clock::now(), {},       Rect{0, 0, 200, 100},
                      db,           nullptr,  {},
                      &w,           nullptr,  covers,
                      custom,       false,    true,
                      32,           dragging, nullptr,
                      false};
        root._draw(info, canvas);
        // Drawing narrows the position for each child, so it must be put back before returning;
        // otherwise whatever is drawn next with the same info would start from a child's area.
        EXPECT_EQ(info.pos, (Rect{0, 0, 200, 100}));
        EXPECT_TRUE(info.child_has_keyboard_focus);
    });
    // Positions are fractions of the parent's rectangle. The panel covers the lower right half of
    // 200 by 100, from (100, 50) to (200, 100), so left ends at 100 + 0.5 * 100 = 150 and 50 + 0.5
    // * 50 = 75.
    EXPECT_EQ(panel.cfg.pixel_pos, (Rect{100, 50, 200, 100}));
    EXPECT_EQ(left.cfg.pixel_pos, (Rect{100, 50, 150, 75}));
    EXPECT_EQ(right.cfg.pixel_pos, (Rect{150, 50, 200, 75}));
    EXPECT_EQ(right.drawn_pos, right.cfg.pixel_pos);
    EXPECT_EQ(off.cfg.pixel_pos, (Rect{1, 2, 3, 4})); // not drawn, keeps its rectangle
    // Parents first; children last-to-first by default.
    EXPECT_EQ(log, (Log{"root:draw", "panel:draw", "right:draw:focus", "left:draw"}));

    log.clear();
    // Only the painting order changes. The focus index refers to the child's place in the list, so
    // right keeps the focus.
    panel.rev = false;
    test::in_frame(*window, [&](WindowControl& w, Canvas& canvas) {
        DrawInfo info{Clock::now(), {},       Rect{0, 0, 200, 100},
                      db,           nullptr,  {},
                      &w,           nullptr,  covers,
                      custom,       false,    true,
                      32,           dragging, nullptr,
                      false};
        root._draw(info, canvas);
    });
    EXPECT_EQ(log, (Log{"root:draw", "panel:draw", "left:draw", "right:draw:focus"}));
}

} // namespace
} // namespace orvane::client
