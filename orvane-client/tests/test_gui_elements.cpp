// The elements the window and the actions build: scroll boxes (context menus), labels, the
// notification overlay and the easing animation.
#include <gtest/gtest.h>

#include "gui_anim.hpp"
#include "gui_notif.hpp"
#include "gui_test_support.hpp"
#include "gui_text.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::Probe;
using Log = std::vector<std::string>;

// A 400-pixel box of ten 100-pixel rows.
ScrollBox<> tall_box(Log& log, std::size_t rows = 10) {
    std::vector<ElemBox> elems;
    for (std::size_t i = 0; i < rows; ++i)
        elems.push_back(std::make_unique<Probe>("r" + std::to_string(i), at(0, 0, 1, 1), log));
    return ScrollBox<>(at(0, 0, 1, 1), true, ElemList(std::move(elems)), {}, 100.0f);
}

TEST(ScrollBox, ScrollsWithinItsContent) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto box = tall_box(log);
    f.draw(box);
    EXPECT_FLOAT_EQ(box.content_height, 1000);
    EXPECT_FLOAT_EQ(box.max_scroll, 700);
    EXPECT_EQ(box.children_heights.size(), 10u);
    EXPECT_TRUE(box.children()[3].config().enabled);
    EXPECT_FALSE(box.children()[5].config().enabled);

    box.scroll_target = 5000; // pulled back to the maximum
    f.low_performance = true; // no easing
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 700);
    EXPECT_FLOAT_EQ(box.scroll_display, 700);
    f.draw(box);
    // The last row rises to 300 pixels from the top.
    EXPECT_FLOAT_EQ(box.children()[9].config().pixel_pos.top, 200);
    EXPECT_FALSE(box.children()[0].config().enabled);

    box.mouse_wheel(-1000); // negative distances scroll down; the limit applies at the next draw
    box.mouse_wheel(10000);
    EXPECT_FLOAT_EQ(box.scroll_target, 0);
}

TEST(ScrollBox, EasesTowardTheTargetAndHidesCutRowsInLowPerformanceMode) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto box = tall_box(log);
    f.draw(box);
    box.mouse_wheel(-150);
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_display, 30); // a fifth of the way
    EXPECT_GT(f.redraw_requests, 0);         // asks for the next frame
    for (int i = 0; i < 100 && box.scroll_display != box.scroll_target; ++i)
        f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_display, 150);
    EXPECT_TRUE(box.children()[1].config().enabled); // cut by the top edge but visible

    f.low_performance = true;
    box.scroll_target = 250;
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_display, 250);
    EXPECT_FALSE(box.children()[2].config().enabled); // cut by the top edge: hidden
    EXPECT_TRUE(box.children()[3].config().enabled);
}

TEST(ScrollBox, EmptyBoxNeverScrollsAndHeightsFollowTheChildren) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto empty = tall_box(log, 0);
    empty.mouse_wheel(-100);
    f.draw(empty);
    f.draw(empty);
    EXPECT_FLOAT_EQ(empty.content_height, 0);
    EXPECT_FLOAT_EQ(empty.max_scroll, 0);
    EXPECT_FLOAT_EQ(empty.scroll_display, 0);

    auto box = tall_box(log, 3);
    box.children_heights = {10, 20, 30, 40, 50};
    f.draw(box);
    EXPECT_EQ(box.children_heights, (std::vector<float>{10, 20, 30}));
    box.children_heights = {10};
    box.config_mut().redraw = true;
    f.draw(box);
    EXPECT_EQ(box.children_heights, (std::vector<float>{10, 100, 100}));
}

TEST(ScrollBox, DraggingTheMarkerSelectsAnOffset) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto box = tall_box(log);
    f.draw(box);
    f.mouse = {399, 200};
    f.draw(box);
    ASSERT_TRUE(box.mouse_in_scroll_bar);
    box.mouse_down(MouseButton::left());
    f.mouse = {399, -50}; // above the box
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 0);
    f.mouse = {300, 1000}; // below it, off the strip: still dragging
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 700);
    box.mouse_up(MouseButton::left());
    f.mouse = {399, 0};
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 700);
}

TEST(Label, TextFitsItsRectangleAndKeepsItsLayoutUntilResized) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Label label(at(0, 0, 1, 1), "Orvane", Color{1, 1, 1, 1}, std::nullopt, Vec2{0.5f, 0.5f});
    f.draw(label, {0, 0, 300, 100});
    ASSERT_TRUE(label.content.formatted);
    const float w = label.content.formatted->width(), h = label.content.formatted->height();
    EXPECT_LE(w, 300 * 1.05f);
    EXPECT_LE(h, 100 * 1.05f);
    EXPECT_TRUE(w > 300 * 0.9f || h > 100 * 0.9f); // fills one dimension

    label.content.text = "Orvane Client, a longer text";
    f.draw(label, {0, 0, 300, 100});
    EXPECT_FLOAT_EQ(label.content.formatted->width(), w); // stale until dropped or resized
    f.draw(label, {0, 0, 300, 120});
    EXPECT_LT(label.content.formatted->height(), h); // relaid: the longer text is smaller
}

// A notification whose element is a probe.
NotifBuilder note(Log& log, std::string name, std::optional<Color> highlight) {
    return [&log, name, highlight](const NotifOverlay&) {
        NotifInfo info(std::chrono::seconds(1));
        if (highlight)
            info = info.with_highlight(*highlight);
        return std::pair<ElemBox, NotifInfo>(std::make_unique<Probe>(name, at(0, 0, 1, 1), log),
                                             info);
    };
}

template <class Phase> bool in_phase(const NotifOverlay& o, std::size_t i) {
    return std::holds_alternative<Phase>(o.notifs[i].second.phase);
}

TEST(NotifOverlay, HighlightedNotificationsWaitForTheFlash) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    f.draw(overlay);
    EXPECT_EQ(f.redraw_requests, 0); // empty: no frames asked for

    sender.send(note(log, "a", Color{1, 0, 0, 1}));
    sender.send(note(log, "b", Color{1, 0, 0, 1}));
    f.draw(overlay); // takes a, which starts with its flash
    f.draw(overlay); // takes b, which waits
    ASSERT_EQ(overlay.notifs.size(), 2u);
    EXPECT_TRUE((in_phase<NotifInfo::Appearing>(overlay, 0)));
    EXPECT_TRUE((in_phase<NotifInfo::Waiting>(overlay, 1)));
    EXPECT_FALSE(overlay.notifs[1].first->config().enabled);
    f.time += std::chrono::milliseconds(400);
    f.draw(overlay);
    EXPECT_TRUE((in_phase<NotifInfo::Waiting>(overlay, 1)));
    f.time += std::chrono::milliseconds(110); // the flash has ended
    f.draw(overlay);
    f.draw(overlay);
    EXPECT_TRUE((in_phase<NotifInfo::Appearing>(overlay, 1)));
    EXPECT_TRUE(overlay.notifs[1].first->config().enabled);
    EXPECT_GT(f.redraw_requests, 0);
}

TEST(NotifOverlay, LifecycleAndStacking) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    f.draw(overlay);
    sender.send(note(log, "a", std::nullopt));
    sender.send(note(log, "b", std::nullopt));
    f.draw(overlay);
    f.draw(overlay); // without highlights both are appearing, one frame apart
    ASSERT_EQ(overlay.notifs.size(), 2u);
    EXPECT_TRUE((in_phase<NotifInfo::Appearing>(overlay, 1)));

    f.time += std::chrono::milliseconds(300);
    f.draw(overlay);
    EXPECT_TRUE((in_phase<NotifInfo::Shown>(overlay, 0)));
    f.draw(overlay);
    // Boxes 6 % of the width high, a quarter of that apart, 30 % wide and centred.
    const float h = 0.06f, g = 0.25f * h;
    const Rect a = overlay.notifs[0].first->config().pos, b = overlay.notifs[1].first->config().pos;
    EXPECT_NEAR(a.top, g, 1e-5);
    EXPECT_NEAR(a.bottom, g + h, 1e-5);
    EXPECT_NEAR(b.top, 2 * g + h, 1e-5);
    EXPECT_FLOAT_EQ(a.left, 0.35f);
    EXPECT_FLOAT_EQ(a.right, 0.65f);

    f.time += std::chrono::milliseconds(1100);
    f.draw(overlay);
    EXPECT_TRUE((in_phase<NotifInfo::Disappearing>(overlay, 0)));
    f.time += std::chrono::milliseconds(300);
    f.draw(overlay);
    EXPECT_TRUE(overlay.notifs.empty());
    const int before = f.redraw_requests;
    f.draw(overlay);
    EXPECT_EQ(f.redraw_requests, before);
}

TEST(AnimationController, EasesToTheTargetWithoutOvershooting) {
    Clock::time_point t = Clock::now();
    AnimationController idle(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, t);
    EXPECT_FALSE(idle.update(t, false).first);
    idle.target = 1;
    int steps = 0;
    float prev = 0;
    while (idle.value != idle.target && steps < 10000) {
        t += std::chrono::milliseconds(16);
        auto [changed, v] = idle.update(t, false);
        EXPECT_TRUE(changed);
        EXPECT_GE(v, prev);
        EXPECT_LE(v, 1.0f);
        prev = v;
        ++steps;
    }
    EXPECT_EQ(idle.value, 1.0f);
    EXPECT_EQ(idle.speed, 0.0f);
    EXPECT_GT(steps, 10); // eased, not a jump
    idle.target = 0;
    auto [changed, v] = idle.update(t, true);
    EXPECT_TRUE(changed);
    EXPECT_EQ(v, 0.0f);
}

} // namespace
} // namespace orvane::client
