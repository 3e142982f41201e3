// The settings panel in a real window on an X display (run under xvfb-run), driven with
// xdotool: the line-height slider held and moved asks for each new line height once and for
// nothing while the pointer rests, the rows grow with the new height, and the power-saver and
// save buttons answer clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "test_support.hpp"
#include "views/gui_settings.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace platform::window;

// Draws the settings panel of a whole Gui, alone and filling the window, and hands it the
// mouse as the window hands it to the root; the Gui executes the actions. The line heights and
// power-saver switches asked for are kept, in order.
struct Harness final : WindowHandler {
    load::Bytes sent; // the Gui's main connection
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    Gui gui{test::system_font(), db, std::make_unique<load::VecSink>(sent)};
    Settings& settings = gui.screen.settings;
    Vec2 mouse;
    int frames = 0;
    std::vector<float> line_heights;
    int low_performance_on = 0;

    Harness() { settings.config_mut().enabled = true; } // as when it has slid in

    void run(GuiActions actions) {
        for (auto& a : actions) {
            if (auto* h = a.as<GuiAction::SetLineHeight>())
                line_heights.push_back(h->height);
            else if (auto* p = a.as<GuiAction::SetLowPerformance>())
                low_performance_on += p->enabled ? 1 : 0;
        }
        gui.exec_gui_actions(std::move(actions));
    }
    // The Save commands the Gui has sent.
    int saves() const {
        const auto sent_commands = test::decode_commands(sent);
        return int(
            std::count_if(sent_commands.begin(), sent_commands.end(),
                          [](const proto::Command& c) { return c.is<proto::Command::Save>(); }));
    }
    void on_draw(WindowControl& w, Canvas& c) override {
        const Vec2 s = c.size();
        c.fill_rect({0, 0, s.x, s.y}, Color{0, 0, 0, 1});
        GuiActions actions;
        {
            auto locked = db->lock();
            DrawInfo info{Clock::now(),
                          {},
                          Rect{0, 0, s.x, s.y},
                          *locked,
                          &gui.font,
                          mouse,
                          &w,
                          nullptr,
                          gui.covers,
                          gui.custom_images,
                          false,
                          true,
                          gui.line_height,
                          gui.dragging,
                          nullptr,
                          gui.low_performance};
            settings._draw(info, c);
            actions = std::move(info.actions);
        }
        run(std::move(actions));
        ++frames;
    }
    void on_mouse_move(WindowControl& w, Vec2 pos) override {
        mouse = pos;
        w.request_redraw();
    }
    void on_mouse_button_down(WindowControl& w, MouseButton b) override {
        run(settings._mouse_button(b, true, mouse));
        w.request_redraw();
    }
    void on_mouse_button_up(WindowControl& w, MouseButton b) override {
        run(settings._mouse_button(b, false, mouse));
        w.request_redraw();
    }
};

class SettingsXvfb : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::open_xvfb_window("settings", Size{1280, 800}, window));
    }

    // Runs xdotool, then draws frames until `done` holds (at most five seconds).
    bool act(const std::vector<std::string>& xdotool, const std::function<bool()>& done) {
        return test::xdotool_then_pump(*window, h, xdotool, done);
    }

    std::unique_ptr<Window> window;
    Harness h;
};

TEST_F(SettingsXvfb, HeldLineHeightSliderAsksOncePerValueAndTheButtonsAnswer) {
    // The rows take their heights at the second frame: line height 32, the line-height row
    // from y 128 to 160, its track from x 451 to 1245.
    ASSERT_TRUE(act({"mousemove", "640", "780"}, [&] { return h.frames >= 3; }));
    Slider& slider = h.settings.line_height_slider();
    ASSERT_FLOAT_EQ(slider.config().pixel_pos.top, 128);

    ASSERT_TRUE(act({"mousemove", "800", "144", "mousedown", "1"},
                    [&] { return slider.config().mouse_down[0]; }));
    ASSERT_TRUE(act({"mousemove", "600", "144", "mousemove", "300", "144"},
                    [&] { return slider.val == 16; }));
    // Held still: frames go on, nothing more is asked for.
    const std::size_t asked = h.line_heights.size();
    const int from = h.frames;
    ASSERT_TRUE(act({}, [&] { return h.frames >= from + 10; }));
    EXPECT_EQ(h.line_heights.size(), asked);
    ASSERT_TRUE(act({"mousemove", "1275", "144"}, [&] { return slider.val == 80; }));
    ASSERT_TRUE(act({"mouseup", "1"}, [&] { return !slider.config().mouse_down[0]; }));

    ASSERT_FALSE(h.line_heights.empty());
    EXPECT_EQ(h.line_heights.back(), 80);
    EXPECT_EQ(std::count(h.line_heights.begin(), h.line_heights.end(), 16.0f), 1);
    for (std::size_t i = 1; i < h.line_heights.size(); ++i)
        EXPECT_NE(h.line_heights[i], h.line_heights[i - 1]) << i;

    // The rows follow the new height: the power-saver row from 240 to 320, save from 560.
    ASSERT_TRUE(
        act({}, [&] { return h.settings.rows().save_button.config().pixel_pos.top == 560; }));
    ASSERT_TRUE(
        act({"mousemove", "1100", "280", "click", "1"}, [&] { return h.low_performance_on == 1; }));
    EXPECT_EQ(h.settings.power_saver_label().content.text, "On");
    ASSERT_TRUE(act({"mousemove", "640", "600", "click", "1", "click", "1"},
                    [&] { return h.saves() == 2; }));
}

} // namespace
} // namespace orvane::client
