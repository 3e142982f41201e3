// The settings panel: its rows and their heights, the actions its buttons and sliders produce,
// and what those actions do to the GUI.
#include <gtest/gtest.h>

#include <cmath>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "load/bytes.hpp"
#include "views/gui_settings.hpp"

namespace orvane::client {
namespace {

using test::Frames;
using namespace std::chrono_literals;

Vec2 centre(const GuiElem& e) {
    const Rect r = e.config().pixel_pos;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// An enabled panel filling a 400x400 frame, line height 32.
struct Panel400 {
    Frames f;
    Settings s;

    explicit Panel400(bool power_saver = false, float line_height = 32.0f, double scroll = 3.0)
        : s(GuiElemConfig(Rect{0, 0, 1, 1}), power_saver, line_height, scroll) {
        f.line_height = line_height;
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i)
            f.draw(s);
    }
    GuiActions click(Vec2 at) {
        f.mouse = at;
        GuiActions out = s._mouse_button(MouseButton::left(), true, at);
        append_actions(out, s._mouse_button(MouseButton::left(), false, at));
        return out;
    }
    // Holds the left button on `slider` and draws one frame with the pointer at each x.
    void drag(Slider& slider, std::vector<float> xs) {
        const Vec2 c = centre(slider);
        f.mouse = c;
        s._mouse_button(MouseButton::left(), true, c);
        for (float x : xs) {
            f.mouse = {x, c.y};
            f.time += 16ms;
            f.draw(s);
        }
        s._mouse_button(MouseButton::left(), false, f.mouse);
    }
    std::vector<float> line_heights_asked() const {
        std::vector<float> out;
        for (const auto& a : f.actions)
            if (const auto* h = std::get_if<GuiAction::SetLineHeight>(&a.v))
                out.push_back(h->height);
        return out;
    }
};

// A whole GUI whose main connection writes into `sent`, to execute the panel's actions on.
struct GuiUnderTest {
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    Gui gui{test::system_font(), db, std::make_unique<load::VecSink>(sent)};

    std::vector<proto::Command> commands() { return test::decode_commands(sent); }
};

TEST(Settings, RowsGetTheirHeightsFromTheSecondFrameAndFollowTheLineHeight) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    EXPECT_TRUE(p.s.config().redraw);
    p.f.draw(p.s);
    // The scroll box has only now padded its heights: the rows have no height yet.
    EXPECT_EQ(p.s.content.children_heights, std::vector<float>(7, 0.0f));
    p.f.draw(p.s);
    EXPECT_EQ(p.s.content.children_heights, (std::vector<float>{64, 32, 32, 32, 32, 32, 32}));
    p.f.draw(p.s);
    EXPECT_FLOAT_EQ(p.s.rows().save_button.config().pixel_pos.top, 64 + 5 * 32);
    EXPECT_FLOAT_EQ(p.s.rows().save_button.config().pixel_pos.bottom, 64 + 6 * 32);
    // The back button keeps to the right quarter of its double-height row.
    EXPECT_FLOAT_EQ(p.s.rows().back_button.config().pixel_pos.left, 300);
    EXPECT_FLOAT_EQ(p.s.rows().back_button.config().pixel_pos.bottom, 64);

    // A new line height, as the window sets it.
    p.f.line_height = 40;
    mark_for_layout(p.s);
    p.f.draw(p.s);
    EXPECT_EQ(p.s.content.children_heights, (std::vector<float>{80, 40, 40, 40, 40, 40, 40}));
}

TEST(Settings, ChildrenAreTheRowsOverTheBackground) {
    Panel400 p;
    ChildRange kids = p.s.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(&kids[0], &p.s.content);
    EXPECT_EQ(&kids[1], &p.s.background);
    EXPECT_EQ(p.s.background.background, (Color{0, 0, 0, 1}));
    EXPECT_EQ(p.s.content.children().size(), 7u);
}

TEST(Settings, PowerSaverButtonSwitchesItsTextAndTheMode) {
    struct Case {
        bool created_on;
        std::string window_text; // what the window set, if anything
        std::string text_after;
        bool mode_after;
    };
    const Case cases[] = {
        {false, "", "On", true},
        {true, "", "Off", false},
        {false, "On due to\nbad performance", "Off", false},
        {false, "O", "On", true}, // one byte only: not "On"
    };
    for (const Case& c : cases) {
        Panel400 p(c.created_on);
        ASSERT_NE(p.f.window, nullptr);
        EXPECT_EQ(p.s.power_saver_label().content.text, c.created_on ? "On" : "Off");
        if (!c.window_text.empty())
            p.s.set_power_saver_text(c.window_text);
        p.frames();
        ASSERT_NE(p.s.power_saver_label().content.formatted, nullptr);
        GuiActions actions = p.click(centre(p.s.power_saver_button()));
        EXPECT_EQ(p.s.power_saver_label().content.text, c.text_after) << c.window_text;
        EXPECT_EQ(p.s.power_saver_label().content.formatted, nullptr); // laid out again
        ASSERT_EQ(actions.size(), 1u);
        ASSERT_TRUE(actions[0].is<GuiAction::SetLowPerformance>());
        EXPECT_EQ(actions[0].as<GuiAction::SetLowPerformance>()->enabled, c.mode_after);
    }
}

TEST(Settings, PowerSaverModeReachesTheGuiAndReturnConfirmsTheFocusedButton) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    GuiUnderTest g;
    g.gui.exec_gui_actions(p.click(centre(p.s.power_saver_button())));
    EXPECT_TRUE(g.gui.low_performance);

    // Focus on the button: Return does nothing going down, switches on release.
    p.s.config_mut().keyboard_focus_index = 0;
    p.s.content.config_mut().keyboard_focus_index = 2;
    p.s.rows().power_saver.config_mut().keyboard_focus_index = 1;
    namespace keys = platform::window::keys;
    EXPECT_TRUE(dispatch_key(p.s, {}, true, keys::Return).empty());
    g.gui.exec_gui_actions(dispatch_key(p.s, {}, false, keys::Return));
    EXPECT_FALSE(g.gui.low_performance);
    EXPECT_EQ(p.s.power_saver_label().content.text, "Off");
}

TEST(Settings, BackClosesThePanelAndSaveSendsSaveEveryTime) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    GuiActions back = p.click(centre(p.s.rows().back_button));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_TRUE(back[0].is<GuiAction::OpenSettings>());
    EXPECT_FALSE(back[0].as<GuiAction::OpenSettings>()->open);

    GuiUnderTest g;
    g.gui.screen.settings_open = true;
    g.gui.exec_gui_actions(std::move(back));
    EXPECT_FALSE(g.gui.screen.settings_open);
    EXPECT_TRUE(g.gui.screen.settings_changed.has_value()); // the slide down starts
    for (int i = 0; i < 2; ++i)
        g.gui.exec_gui_actions(p.click(centre(p.s.rows().save_button)));
    EXPECT_EQ(g.commands(),
              (std::vector<proto::Command>{proto::Command::Save{}, proto::Command::Save{}}));
}

TEST(Settings, LineHeightIsAskedForOncePerNewValue) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    Slider& slider = p.s.line_height_slider();
    // Hovered for the first time: the label shows the starting value, nothing is asked for.
    p.f.mouse = centre(slider);
    p.f.draw(p.s);
    EXPECT_EQ(slider.inner().elems.at(0)->any<Label>()->content.text, "line height: 32");
    EXPECT_TRUE(p.line_heights_asked().empty());

    // Held at the left end for three frames, then at the right end for three.
    p.drag(slider, {0, 0, 0, 1000, 1000, 1000});
    EXPECT_EQ(p.line_heights_asked(), (std::vector<float>{16, 80}));
    EXPECT_EQ(slider.val, 80);

    // Executed, they set the GUI's line height.
    GuiUnderTest g;
    g.gui.exec_gui_actions(std::move(p.f.actions));
    EXPECT_FLOAT_EQ(g.gui.line_height, 80);
}

TEST(Settings, ScrollSensitivitySetsTheLinesMultiplier) {
    Panel400 p(false, 32, 1.5);
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    Slider& slider = p.s.scroll_sensitivity_slider();
    EXPECT_EQ(slider.val, 1.5);
    p.drag(slider, {1000});
    EXPECT_EQ(slider.val, 12);
    const Label& label = *slider.inner().elems.at(0)->any<Label>();
    EXPECT_EQ(label.content.text, "12.0");

    GuiUnderTest g;
    g.gui.exec_gui_actions(std::move(p.f.actions));
    EXPECT_EQ(g.gui.scroll_lines_multiplier, 12.0);
    // Every wheel distance is scaled by it: 1 line of 32 pixels times 12.
    EXPECT_FLOAT_EQ(g.gui.wheel_distance(1, platform::window::ScrollUnit::Lines), 12 * 32);
}

TEST(Settings, IdleTimeStartsAtAMinuteAndTheLeftEndMeansNoTimeout) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    Slider& slider = p.s.idle_time_slider();
    EXPECT_EQ(slider.min, 0);
    EXPECT_EQ(slider.max, 60);
    ASSERT_TRUE(p.s.idle_timeout().has_value());
    EXPECT_NEAR(*p.s.idle_timeout(), 60.0, 1e-9);
    p.f.mouse = centre(slider);
    p.f.draw(p.s);
    EXPECT_EQ(slider.inner().elems.at(0)->any<Label>()->content.text, "1m");

    p.drag(slider, {1000});
    ASSERT_TRUE(p.s.idle_timeout().has_value());
    EXPECT_DOUBLE_EQ(*p.s.idle_timeout(), 3600.0);
    EXPECT_EQ(slider.inner().elems.at(0)->any<Label>()->content.text, "1h");

    p.drag(slider, {0});
    EXPECT_FALSE(p.s.idle_timeout().has_value());
    EXPECT_EQ(slider.inner().elems.at(0)->any<Label>()->content.text, "no timeout");
}

TEST(Settings, IdleTimeText) {
    struct Case {
        double seconds; // the slider's value is its square root
        const char* text;
    };
    const Case cases[] = {
        {60, "1m"},   {100, "1m 40s"}, {625, "10m"}, {3600, "1h"},    {25, "25s"},
        {0.25, "0s"}, {599, "9m 59s"}, {601, "10m"}, {3661, "1h 1m"}, {7200, "2h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idle_time_text(std::sqrt(c.seconds) + 1e-9), c.text) << c.seconds;
    EXPECT_EQ(idle_time_text(0), "no timeout");
    EXPECT_EQ(idle_time_text(-3), "no timeout");
}

TEST(Settings, OpacityFollowsItsSliderAndTheRowsStay) {
    Panel400 p;
    ASSERT_NE(p.f.window, nullptr);
    p.frames();
    ASSERT_EQ(p.s.opacity_slider().val_changed_subs, std::vector<bool>{false});
    p.drag(p.s.opacity_slider(), {0});
    p.f.draw(p.s);
    EXPECT_EQ(p.s.background.background, (Color{0, 0, 0, 0}));
    EXPECT_EQ(p.s.opacity_slider().val_changed_subs, std::vector<bool>{false});
    EXPECT_TRUE(p.s.rows().save_button.config().enabled);

    p.drag(p.s.opacity_slider(), {1000});
    p.f.draw(p.s); // the panel reads the value at its next frame
    EXPECT_EQ(p.s.background.background, (Color{0, 0, 0, 1}));
    EXPECT_EQ(p.s.opacity_slider().inner().elems.at(0)->any<Label>()->content.text, "100%");
}

} // namespace
} // namespace orvane::client
