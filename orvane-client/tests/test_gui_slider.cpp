// Sliders: the value set while the left button is held, its limits, and the value label that
// fades in above the knob.
#include <gtest/gtest.h>

#include <cmath>

#include "gui_test_support.hpp"
#include "toolkit/gui_slider.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using namespace std::chrono_literals;

// A slider over the top 40 pixels of the window (d = 36: the track runs from x 36 to 364).
struct Tree {
    Slider* slider = nullptr;
    Panel<> root{at(0, 0, 1, 1), ElemList{}};
    std::vector<double> labelled; // the values the label text was made for

    Tree(double min, double max, double val) {
        auto s = std::make_unique<Slider>(Slider::new_labeled(
            at(0, 0, 1, 0.1f), min, max, val, [this](const Slider& self, DrawInfo& info) {
                labelled.push_back(self.val);
                info.actions.emplace_back(GuiAction::SetLineHeight{float(self.val)});
                return "v=" + std::to_string(int(std::lround(self.val)));
            }));
        slider = s.get();
        root.inner().elems.push_back(std::move(s));
    }
    Label& label() { return *slider->inner().elems.at(0)->any_mut<Label>(); }
};

TEST(Slider, NewLabeledSetsFlagsAndAnEmptyWhiteLabel) {
    Tree t(0, 1, 0.5);
    const Slider& s = *t.slider;
    EXPECT_TRUE(s.config().mouse_events);
    EXPECT_TRUE(s.config().scroll_events);
    EXPECT_TRUE(s.val_changed);
    EXPECT_FALSE(s.mouse_in);
    EXPECT_FALSE(s.mouse_in_changed_at);
    EXPECT_TRUE(s.val_changed_subs.empty());
    ASSERT_EQ(t.slider->inner().elems.size(), 1u);
    EXPECT_EQ(t.label().content.text, "");
    EXPECT_EQ(t.label().content.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(t.label().alignment, (Vec2{0.5f, 1.0f}));

    // A wheel over the slider stops there, without effect; below it nobody takes it.
    Frames f;
    ASSERT_NE(f.window, nullptr);
    f.draw(t.root);
    auto over = t.root._mouse_wheel(120, {100, 20});
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(over->empty());
    EXPECT_FALSE(t.root._mouse_wheel(120, {100, 200}).has_value());
    EXPECT_EQ(t.slider->val, 0.5);
}

TEST(Slider, DraggingSetsTheValueWithinItsLimits) {
    struct Case {
        float mouse_x;
        double val;
    };
    // Range 16 to 80 over the track from 36 to 364.
    const Case cases[] = {
        {36, 16}, {364, 80}, {200, 48}, {118, 32}, {-500, 16}, {2000, 80},
    };
    Frames f;
    ASSERT_NE(f.window, nullptr);
    for (const Case& c : cases) {
        Tree t(16, 80, 40);
        t.slider->val_changed_subs = {false, false};
        f.mouse = {100, 20};
        f.draw(t.root);
        t.root._mouse_button(MouseButton::left(), true, f.mouse);
        f.mouse = {c.mouse_x, 300}; // held: the pointer may leave the slider
        f.draw(t.root);
        EXPECT_NEAR(t.slider->val, c.val, 1e-4) << c.mouse_x;
        EXPECT_EQ(t.slider->val_changed_subs, (std::vector<bool>{true, true}));
        t.root._mouse_button(MouseButton::left(), false, f.mouse);
        f.mouse = {200, 20};
        f.draw(t.root);
        EXPECT_NEAR(t.slider->val, c.val, 1e-4) << "released: the value stays";
    }
}

TEST(Slider, ValueLabelFadesInFollowsTheKnobAndFadesOut) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    Tree t(16, 80, 32);
    f.mouse = {200, 300};
    f.draw(t.root);
    EXPECT_TRUE(t.labelled.empty()); // never shown, never made
    EXPECT_TRUE(f.actions.empty());

    f.mouse = {200, 20}; // hover
    f.draw(t.root);
    EXPECT_TRUE(t.slider->mouse_in);
    // The first showing makes the text from the starting value, and the closure's action
    // comes with it.
    EXPECT_EQ(t.labelled, (std::vector<double>{32}));
    EXPECT_EQ(t.label().content.text, "v=32");
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_FLOAT_EQ(f.actions[0].as<GuiAction::SetLineHeight>()->height, 32.0f);
    EXPECT_FALSE(t.label().config().enabled); // t = 0: not visible yet

    const int requests = f.redraw_requests;
    f.time += 100ms; // halfway: m = 1 - 0.5^2
    f.draw(t.root);
    EXPECT_GT(f.redraw_requests, requests); // fading asks for frames
    EXPECT_TRUE(t.label().config().enabled);
    EXPECT_NEAR(t.label().content.color.a, 0.75f, 1e-4);
    EXPECT_NEAR(t.label().alignment.x, 0.25f, 1e-6); // (32 - 16) / (80 - 16)
    EXPECT_NEAR(t.label().config().pos.bottom, 0.25f, 1e-4);
    EXPECT_NEAR(t.label().config().pos.top, 0.25f - 32.0f / 40.0f, 1e-4);

    f.time += 150ms; // done: one line high, directly above the slider
    f.draw(t.root);
    EXPECT_FALSE(t.slider->mouse_in_changed_at);
    EXPECT_NEAR(t.label().content.color.a, 1.0f, 1e-6);
    EXPECT_NEAR(t.label().config().pos.bottom, 0.0f, 1e-6);
    EXPECT_NEAR(t.label().config().pos.top, -0.8f, 1e-4);
    EXPECT_EQ(t.labelled.size(), 1u); // unchanged value: the text is not made again

    f.mouse = {200, 300}; // leave
    f.draw(t.root);
    f.time += 100ms;
    f.draw(t.root);
    EXPECT_TRUE(t.label().config().enabled);
    EXPECT_NEAR(t.label().content.color.a, 0.75f, 1e-4);
    f.time += 150ms;
    f.draw(t.root);
    EXPECT_FALSE(t.label().config().enabled);
    const int settled = f.redraw_requests;
    f.time += 1s;
    f.draw(t.root);
    EXPECT_EQ(f.redraw_requests, settled); // hidden and still: no more frames
}

TEST(Slider, AnEmptyRangeOrAZeroSizeGivesNoNaN) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    struct Case {
        double min, max, val;
        Rect area;
    };
    const Case cases[] = {
        {5, 5, 5, {0, 0, 400, 400}},
        {0, 1, 0.5, {0, 0, 0, 0}},
        {0, 1, 0.5, {0, 0, 400, 0}},
    };
    for (const Case& c : cases) {
        Tree t(c.min, c.max, c.val);
        f.mouse = {c.area.right / 2, 0};
        f.draw(t.root, c.area);
        t.root._mouse_button(MouseButton::left(), true, f.mouse);
        t.slider->config_mut().mouse_down[0] = true; // held, whatever the hit test said
        f.time += 300ms;
        f.draw(t.root, c.area);
        EXPECT_FALSE(std::isnan(t.slider->val));
        EXPECT_GE(t.slider->val, c.min);
        EXPECT_LE(t.slider->val, c.max);
        const Label& l = t.label();
        EXPECT_FALSE(std::isnan(l.alignment.x));
        EXPECT_FALSE(std::isnan(l.config().pos.top));
    }
}

} // namespace
} // namespace orvane::client
