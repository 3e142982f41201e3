// The elements the window and the actions build: scroll boxes (context menus), labels, the
// notification overlay and the easing animation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_notif.hpp"
#include "toolkit/gui_text.hpp"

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
    // The list of heights is left empty, so each row gets the default of 100 given last: ten rows
    // make 1000 pixels of content.
    return ScrollBox<>(at(0, 0, 1, 1), true, ElemList(std::move(elems)), {}, 100.0f);
}

TEST(ScrollBox, ScrollsWithinItsContent) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto box = tall_box(log);
    f.draw(box);
    EXPECT_FLOAT_EQ(box.content_height, 1000);
    // The content may scroll until 300 pixels of it remain in view: 1000 - 300 = 700.
    EXPECT_FLOAT_EQ(box.max_scroll, 700);
    EXPECT_EQ(box.children_heights.size(), 10u);
    // Rows 0 to 3 fill the 400 pixels. Row 5 would start at 500, below the box, and is disabled,
    // which keeps it from being drawn and from taking clicks.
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

    // The two limits apply at different moments. This call takes the target from 700 to 1700,
    // unchecked until a draw, while the next one would give -8300 and is held at 0 at once.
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
    // The loop waits for exact equality, so the easing has to land on the target and not merely
    // come close. The bound of 100 frames ends the test if it doesn't.
    for (int i = 0; i < 100 && box.scroll_display != box.scroll_target; ++i)
        f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_display, 150);
    // At offset 150 row 1 spans -50 to 50, so its lower half shows.
    EXPECT_TRUE(box.children()[1].config().enabled); // cut by the top edge but visible

    f.low_performance = true;
    box.scroll_target = 250;
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_display, 250);
    // At offset 250 row 2 spans -50 to 50, just as row 1 did above, but this mode shows no partly
    // cut row at the top. Row 3 starts at 50 and stays.
    EXPECT_FALSE(box.children()[2].config().enabled); // cut by the top edge: hidden
    EXPECT_TRUE(box.children()[3].config().enabled);
}

TEST(ScrollBox, EmptyBoxNeverScrollsAndHeightsFollowTheChildren) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto empty = tall_box(log, 0);
    // Asks for an offset of 100 in a box without content. The draws have to bring it back to 0,
    // the only offset allowed.
    empty.mouse_wheel(-100);
    f.draw(empty);
    f.draw(empty);
    EXPECT_FLOAT_EQ(empty.content_height, 0);
    EXPECT_FLOAT_EQ(empty.max_scroll, 0);
    EXPECT_FLOAT_EQ(empty.scroll_display, 0);

    auto box = tall_box(log, 3);
    // The heights are fitted to the number of children: surplus entries are cut off here, and
    // missing ones are filled with the default of 100 below.
    box.children_heights = {10, 20, 30, 40, 50};
    f.draw(box);
    EXPECT_EQ(box.children_heights, (std::vector<float>{10, 20, 30}));
    box.children_heights = {10};
    // The box has already been laid out at this size, so the flag asks it to take up the changed
    // list.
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
    // The draw is what compares the pointer with the strip. mouse_down() gets no position and
    // relies on that result, so a frame must come between moving the pointer and pressing.
    f.draw(box);
    ASSERT_TRUE(box.mouse_in_scroll_bar);
    box.mouse_down(MouseButton::left());
    f.mouse = {399, -50}; // above the box
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 0);
    // Once begun, the drag depends on the button and not on the strip, and a pointer beyond either
    // end selects that end: 0 above, 700 below.
    f.mouse = {300, 1000}; // below it, off the strip: still dragging
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 700);
    box.mouse_up(MouseButton::left());
    // The top of the strip would select 0 if the drag were still active, so an unchanged 700
    // proves that the release ended it.
    f.mouse = {399, 0};
    f.draw(box);
    EXPECT_FLOAT_EQ(box.scroll_target, 700);
}

// Rows of differing heights, so that the rows in view are found by their sums.
ScrollBox<> uneven_box(Log& log, std::size_t rows) {
    std::vector<ElemBox> elems;
    std::vector<float> heights;
    for (std::size_t i = 0; i < rows; ++i) {
        elems.push_back(std::make_unique<Probe>("r" + std::to_string(i), at(0, 0, 1, 1), log));
        heights.push_back(10.0f + float(i % 7) * 5.0f);
    }
    return ScrollBox<>(at(0, 0, 1, 1), true, ElemList(std::move(elems)), std::move(heights), 0);
}

struct RowState {
    bool enabled;
    Rect pos;
    bool operator==(const RowState&) const = default;
};

std::vector<RowState> row_states(ScrollBoxBase& box) {
    std::vector<RowState> out;
    for (GuiElem& row : box.children())
        out.push_back({row.config().enabled, row.config().pos});
    return out;
}

// A leaf that counts how often the framework looks at it.
struct CountingRow final : GuiElem {
    explicit CountingRow(int& counter) : visits(&counter) {}
    const GuiElemConfig& config() const override {
        ++*visits;
        return cfg;
    }
    GuiElemConfig& config_mut() override {
        ++*visits;
        return cfg;
    }
    ChildRange children() override { return {}; }
    int* visits;
    GuiElemConfig cfg{Rect{0, 0, 1, 1}};
};

TEST(ScrollBox, OfAHundredThousandRowsOnlyTheRowsInViewAreVisited) {
    int visits = 0;
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto box = tall_box(log, 100000);
    f.draw(box);
    EXPECT_FLOAT_EQ(box.content_height, 100000 * 100.0f);
    // Rows 0 to 4 reach into the 400-pixel view (row 4 touches its bottom edge).
    std::size_t drawn = 0;
    for (const auto& entry : log)
        drawn += entry.ends_with(":draw");
    EXPECT_EQ(drawn, 5u);

    box.scroll_target = 5'000'000; // the middle
    f.low_performance = true;
    log.clear();
    f.draw(box);
    for (const auto& entry : log)
        EXPECT_TRUE(entry.starts_with("r500")) << entry;
    EXPECT_EQ(log.size(), 4u); // rows 50000 to 50003, none cut by an edge
    EXPECT_FALSE(box.children()[0].config().enabled);
    EXPECT_TRUE(box.children()[50000].config().enabled);
    EXPECT_FLOAT_EQ(box.children()[50001].config().pixel_pos.top, 100);

    // The mouse reaches the rows now in view, and no others.
    for (GuiElem& row : box.children())
        row.config_mut().scroll_events = true;
    log.clear();
    box._mouse_wheel(0, {50, 150});
    EXPECT_EQ(log, (Log{"r50001:wheel:0"}));

    // A frame that scrolls touches only the rows that leave or enter the view.
    std::vector<ElemBox> counted;
    for (int i = 0; i < 100000; ++i)
        counted.push_back(std::make_unique<CountingRow>(visits));
    ScrollBox<> big(at(0, 0, 1, 1), true, ElemList(std::move(counted)), {}, 100.0f);
    f.draw(big); // the first layout visits every row once
    visits = 0;
    for (int i = 0; i < 5; ++i) {
        big.mouse_wheel(-1000);
        f.draw(big);
        big._mouse_wheel(0, {50, 150});
    }
    EXPECT_LT(visits, 400);

    // Far down the list a float step of the offset is larger than the easing's threshold:
    // the easing still arrives, and then asks for no more frames.
    f.low_performance = false;
    box.scroll_target = 9'000'000;
    int frames = 0;
    for (; frames < 500 && box.scroll_display != box.scroll_target; ++frames)
        f.draw(box);
    EXPECT_EQ(box.scroll_display, box.scroll_target);
    EXPECT_LT(frames, 200);
    const int requests = f.redraw_requests;
    f.draw(box);
    EXPECT_EQ(f.redraw_requests, requests);
}

TEST(ScrollBox, AScrollingFrameLaysOutTheRowsAsAFullLayoutWould) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    for (bool low : {true, false}) {
        f.low_performance = low;
        auto box = uneven_box(log, 3000);
        f.draw(box);
        for (float wheel : {-130.0f, -2000.0f, 45.0f, -7.5f, -50000.0f, 100000.0f, -333.3f}) {
            box.mouse_wheel(wheel);
            for (int i = 0; i < 200 && box.scroll_display != box.scroll_target; ++i)
                f.draw(box);
            ASSERT_EQ(box.scroll_display, box.scroll_target);
            const auto scrolled = row_states(box);
            box.config_mut().redraw = true; // the owner asks for a full layout
            f.draw(box);
            EXPECT_EQ(row_states(box), scrolled) << "wheel " << wheel << (low ? " low" : "");
        }
    }
}

TEST(ScrollBox, SizesThatWouldDivideByZeroOrBreakTheOrder) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    // A box of no height: nothing is in view and nothing is NaN.
    auto flat = tall_box(log);
    flat.scroll_target = 50;
    flat.dragging_scroll_bar = true;
    f.draw(flat, {0, 100, 400, 100});
    f.draw(flat, {0, 100, 400, 100});
    EXPECT_FALSE(std::isnan(flat.scroll_target));
    EXPECT_FALSE(std::isnan(flat.scroll_display));
    for (GuiElem& row : flat.children()) {
        EXPECT_FALSE(row.config().enabled);
        EXPECT_FALSE(std::isnan(row.config().pos.top));
    }
    // Of no width: the marker strip leaves the rows' right edges alone.
    auto thin = tall_box(log);
    f.draw(thin, {100, 0, 100, 400});
    EXPECT_FLOAT_EQ(thin.children()[0].config().pos.right, 1);

    // Heights in box heights, scrolled before the first draw, when the box has no height yet.
    std::vector<ElemBox> rows;
    rows.push_back(std::make_unique<Probe>("a", at(0, 0, 1, 1), log));
    ScrollBox<> relative(at(0, 0, 1, 1), false, ElemList(std::move(rows)), {3}, 0);
    relative.mouse_wheel(-120);
    EXPECT_FLOAT_EQ(relative.scroll_target, 0);
    f.draw(relative);
    relative.mouse_wheel(-200); // half the box
    EXPECT_FLOAT_EQ(relative.scroll_target, 0.5f);

    // Negative and NaN heights count as 0, so the rows stay in order.
    auto odd = tall_box(log, 4);
    odd.children_heights = {100, -50, std::nanf(""), 100};
    f.draw(odd);
    EXPECT_EQ(odd.children_heights, (std::vector<float>{100, 0, 0, 100}));
    EXPECT_FLOAT_EQ(odd.content_height, 200);
    EXPECT_FLOAT_EQ(odd.children()[3].config().pixel_pos.top, 100);
}

TEST(Label, TextFitsItsRectangleAndKeepsItsLayoutUntilResized) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Label label(at(0, 0, 1, 1), "Orvane", Color{1, 1, 1, 1}, std::nullopt, Vec2{0.5f, 0.5f});
    f.draw(label, {0, 0, 300, 100});
    ASSERT_TRUE(label.content.formatted);
    // Copied as numbers, since a later draw replaces the layout they are read from.
    const float w = label.content.formatted->width(), h = label.content.formatted->height();
    EXPECT_LE(w, 300 * 1.05f);
    EXPECT_LE(h, 100 * 1.05f);
    // Which dimension limits the text depends on the font's proportions, so either one may be the
    // full one.
    EXPECT_TRUE(w > 300 * 0.9f || h > 100 * 0.9f); // fills one dimension

    label.content.text = "Orvane Client, a longer text";
    f.draw(label, {0, 0, 300, 100});
    EXPECT_FLOAT_EQ(label.content.formatted->width(), w); // stale until dropped or resized
    // Only the height of the area changes, which is enough to discard the old layout. The longer
    // text is now limited by the 300 pixels of width, so its lines come out lower.
    f.draw(label, {0, 0, 300, 120});
    EXPECT_LT(label.content.formatted->height(), h); // relaid: the longer text is smaller
}

// A notification whose element is a probe.
NotifBuilder note(Log& log, std::string name, std::optional<Color> highlight) {
    // The log is captured by reference and must outlive the overlay's use of the builder. The name
    // and colour are copied, because the builder runs later, when the overlay takes it from the
    // channel.
    return [&log, name, highlight](const NotifOverlay&) {
        NotifInfo info(std::chrono::seconds(1));
        if (highlight)
            info = info.with_highlight(*highlight);
        return std::pair<ElemBox, NotifInfo>(std::make_unique<Probe>(name, at(0, 0, 1, 1), log),
                                             info);
    };
}

template <class Phase> bool in_phase(const NotifOverlay& o, std::size_t i) {
    // The index is not checked here, so a test has to assert on the number of notifications first.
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
    // Both are queued before any draw, yet the overlay takes one per frame, hence the two draws
    // that follow.
    sender.send(note(log, "b", Color{1, 0, 0, 1}));
    f.draw(overlay); // takes a, which starts with its flash
    f.draw(overlay); // takes b, which waits
    ASSERT_EQ(overlay.notifs.size(), 2u);
    EXPECT_TRUE((in_phase<NotifInfo::Appearing>(overlay, 0)));
    EXPECT_TRUE((in_phase<NotifInfo::Waiting>(overlay, 1)));
    EXPECT_FALSE(overlay.notifs[1].first->config().enabled);
    // The flash is bracketed: at 400 ms it still holds b back, and at 510 ms it no longer does.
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

    // Longer than the one second the notification asked to be shown. Leaving is a phase of its
    // own, and the entry is erased only after that has run out too.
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
    // At rest the first value is false, which tells the caller that nothing moved.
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
    // Exact comparison is intended: the last step has to set the target itself and zero the speed,
    // or the animation would go on reporting changes.
    EXPECT_EQ(idle.value, 1.0f);
    EXPECT_EQ(idle.speed, 0.0f);
    EXPECT_GT(steps, 10); // eased, not a jump
    idle.target = 0;
    // The flag skips the easing: the value reaches the target in one call, although t has not
    // advanced since the last update.
    auto [changed, v] = idle.update(t, true);
    EXPECT_TRUE(changed);
    EXPECT_EQ(v, 0.0f);
}

TEST(NotifOverlay, ABurstShowsAHandfulAtOnceAndQueuesBoundedly) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Log log;
    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    int queued = 0;
    for (int i = 0; i < 100; ++i)
        queued += send_notification(sender, note(log, "n" + std::to_string(i), std::nullopt));
    EXPECT_EQ(queued, int(kMaxQueuedNotifications)); // the rest of the flood is dropped

    std::vector<std::string> shown;
    std::size_t most = 0;
    for (int frame = 0;
         frame < 2000 && (shown.size() < std::size_t(queued) || !overlay.notifs.empty()); ++frame) {
        f.draw(overlay);
        most = std::max(most, overlay.notifs.size());
        for (auto& [elem, n] : overlay.notifs) {
            auto* probe = elem->any<test::Probe>();
            if (std::find(shown.begin(), shown.end(), probe->name) == shown.end())
                shown.push_back(probe->name);
            // Every box lies inside the window.
            EXPECT_LE(elem->config().pos.bottom, 1.0f) << probe->name;
        }
        f.time += std::chrono::milliseconds(50);
    }
    EXPECT_EQ(most, kMaxNotifications);
    ASSERT_EQ(shown.size(), std::size_t(queued));
    for (int i = 0; i < queued; ++i)
        EXPECT_EQ(shown[std::size_t(i)], "n" + std::to_string(i)); // in the order sent
    EXPECT_TRUE(overlay.notifs.empty());
}

TEST(NotifOverlay, RepeatsOfOneServerMessageMergeIntoOneBox) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    // Server errors arriving for 10 seconds, one every 100 ms, as a flooding peer sends them.
    for (int i = 0; i < 100; ++i) {
        send_notification(sender, server_error_notification("disk", "full"));
        f.draw(overlay);
        EXPECT_EQ(overlay.notifs.size(), 1u);
        f.time += std::chrono::milliseconds(100);
    }
    // The box stayed shown through the repeats and goes its duration after the last.
    ASSERT_EQ(overlay.notifs.size(), 1u);
    EXPECT_TRUE((in_phase<NotifInfo::Shown>(overlay, 0)));
    send_notification(sender, server_error_notification("disk", "almost full"));
    f.draw(overlay);
    EXPECT_EQ(overlay.notifs.size(), 2u); // another text is another message
    f.time += std::chrono::seconds(6);
    f.draw(overlay);
    EXPECT_TRUE((in_phase<NotifInfo::Disappearing>(overlay, 0)));
}

TEST(NotifOverlay, TheLostConnectionStaysAndAsksForNoFramesOnceShown) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    send_notification(sender, connection_ended_notification());
    send_notification(sender, server_error_notification("", "hello")); // for 2 seconds
    for (int i = 0; i < 40; ++i) { // 2 seconds: both in, the flash over
        f.draw(overlay);
        f.time += std::chrono::milliseconds(50);
    }
    ASSERT_EQ(overlay.notifs.size(), 2u);
    EXPECT_EQ(overlay.notifs[0].second.highlight, (std::optional<Color>{Color{1, 0, 0, 1}}));
    EXPECT_TRUE((in_phase<NotifInfo::Shown>(overlay, 0)));

    // While the server message runs its course, frames are asked for; once only the box that
    // stays is left, none.
    f.time += std::chrono::seconds(3);
    f.draw(overlay);
    f.time += std::chrono::seconds(1);
    f.draw(overlay);
    ASSERT_EQ(overlay.notifs.size(), 1u);
    const int before = f.redraw_requests;
    f.time += std::chrono::hours(24 * 365);
    f.draw(overlay);
    f.draw(overlay);
    EXPECT_EQ(f.redraw_requests, before);
    ASSERT_EQ(overlay.notifs.size(), 1u);
    EXPECT_TRUE((in_phase<NotifInfo::Shown>(overlay, 0)));
    EXPECT_TRUE(overlay.notifs[0].first->config().enabled);
}

// The easing parameters the views use: max speed, look-ahead times and acceleration.
struct Easing {
    const char* what;
    float max_speed, brake_far, brake_near, acceleration;
};
const Easing kEasings[] = {
    {"idle display and covers", 1.0f, 0.8f, 0.6f, 0.01f},
    {"filter panel", 25.0f, 0.1f, 0.2f, 0.25f},
    {"artist chooser", 8.0f, 0.5f, 0.6f, 0.3f},
};

TEST(AnimationController, EveryTransitionTheViewsUseSettles) {
    const float moves[][2] = {{0, 1},    {1, 0},  {1, 7},  {7, 1},    {1, 2},      {2, 1},
                              {0, 0.5f}, {1, 10}, {10, 1}, {0, 1.5f}, {1.5f, 0.7f}};
    const int rates[] = {10, 20, 30, 50, 60, 75, 100, 144, 240};
    for (const Easing& e : kEasings)
        for (int fps : rates)
            for (const auto& m : moves)
                for (float start_speed : {0.0f, 0.5f, -1.0f}) { // a new target mid-move
                    Clock::time_point t{};
                    AnimationController a(m[0], e.max_speed, m[1], e.brake_far, e.brake_near,
                                          e.acceleration, t);
                    a.speed = start_speed * e.max_speed;
                    const float distance = std::abs(m[1] - m[0]);
                    // Speeding up and braking take about max / acceleration frames, the way
                    // between at full speed fps * distance / max; the approach at low speed
                    // makes that up to three and a half times as long for these parameters.
                    const int bound =
                        int(5 * (e.max_speed / e.acceleration + fps * distance / e.max_speed)) + 60;
                    int frames = 0;
                    while (a.value != a.target && frames <= bound) {
                        t += std::chrono::microseconds(1000000 / fps);
                        a.update(t, false);
                        ++frames;
                    }
                    EXPECT_EQ(a.value, a.target)
                        << e.what << " at " << fps << " fps from " << m[0] << " to " << m[1]
                        << ", start speed " << a.speed << ": " << frames << " frames";
                    if (a.value == a.target) {
                        EXPECT_EQ(a.speed, 0.0f);
                        EXPECT_FALSE(a.update(t + std::chrono::seconds(1), false).first);
                    }
                }
}

} // namespace
} // namespace orvane::client
