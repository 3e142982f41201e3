// A small tree of every widget in a real window on an X display (run under xvfb-run), driven
// with xdotool like a user: click into the text field and type, drag the slider, scroll the
// list and show its marker, hover and click the button. Each step is checked in the frame read
// back from the screen; the last frame is kept as gui_widgets.png in the build directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "test_support.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_slider.hpp"
#include "toolkit/gui_text_field.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace platform::window;
using LabelButton = Button<ElemTuple<Label>>;
using Pixel = std::array<int, 3>;

const Color kWhite{1, 1, 1, 1};

// Serves one cover: a 40x40 magenta square.
struct OneCover final : GuiImageSource {
    Result<proto::get::Reply> cover_bytes(data::CoverId) override {
        return proto::get::Reply(test::solid_png(40, 40, {255, 0, 255}));
    }
    Result<proto::get::Reply> custom_file(const std::string&) override {
        return proto::get::Reply(std::string("no data\n"));
    }
};

Color row_colour(int i) {
    return Color{float(i * 5) / 255, 0, 200.0f / 255, 1};
}

// The window's handler: dispatches input through the tree as the client's window does and
// keeps the frame it drew last.
struct Harness final : WindowHandler {
    Font font = test::system_font();
    data::Database db;
    CoverImages covers;
    CustomImages custom;
    std::optional<DragState> dragging;
    SharedImageSource images = std::make_shared<OneCover>();
    Vec2 mouse;
    Modifiers modifiers;
    int clicks = 0;

    LabelButton* button = nullptr;
    Slider* slider = nullptr;
    TextField* field = nullptr;
    AdvancedLabel* rich = nullptr;
    ScrollBoxBase* list = nullptr;
    Panel<> root{GuiElemConfig(Rect{0, 0, 1, 1}), ElemList{}, Color{0.05f, 0.05f, 0.05f, 1}};
    std::optional<RgbaImage> frame;

    Harness() {
        auto& kids = root.inner().elems;
        auto b = std::make_unique<LabelButton>(
            GuiElemConfig(Rect{0.05f, 0.05f, 0.3f, 0.15f}),
            [this](const LabelButton&) {
                ++clicks;
                return GuiActions{};
            },
            ElemTuple<Label>(Label(GuiElemConfig(Rect{0, 0, 1, 1}), "Play", kWhite, std::nullopt,
                                   Vec2{0.5f, 0.5f})));
        button = b.get();
        kids.push_back(std::move(b));
        auto s = std::make_unique<Slider>(Slider::new_labeled(
            GuiElemConfig(Rect{0.05f, 0.25f, 0.45f, 0.3f}), 0, 100, 0,
            [](const Slider& self, DrawInfo&) { return std::to_string(std::lround(self.val)); }));
        slider = s.get();
        kids.push_back(std::move(s));
        auto t = std::make_unique<TextField>(GuiElemConfig(Rect{0.05f, 0.4f, 0.45f, 0.47f}),
                                             "type here", Color{0.5f, 0.5f, 0.5f, 1}, kWhite);
        field = t.get();
        kids.push_back(std::move(t));
        using Image = AdvancedContent::Image;
        AdvancedLabel::Lines lines;
        lines.push_back({{AdvancedContent{AdvancedContent::Text{Content("Cover ", kWhite)}}, 1, 1},
                         {AdvancedContent{Image{Image::Cover{7}, Image::Unresolved{}}}, 1, 1}});
        lines.push_back(
            {{AdvancedContent{AdvancedContent::Text{Content("small", Color{0, 1, 0, 1})}}, 0.5f,
              1}});
        auto a = std::make_unique<AdvancedLabel>(GuiElemConfig(Rect{0.5f, 0.05f, 0.95f, 0.3f}),
                                                 Vec2{0, 0}, std::move(lines));
        rich = a.get();
        kids.push_back(std::move(a));
        std::vector<ElemBox> rows;
        for (int i = 0; i < 50; ++i)
            rows.push_back(std::make_unique<Panel<>>(GuiElemConfig(Rect{0, 0, 1, 1}), ElemList{},
                                                     row_colour(i)));
        auto l =
            std::make_unique<ScrollBox<>>(GuiElemConfig(Rect{0.5f, 0.4f, 0.95f, 0.95f}), true,
                                          ElemList(std::move(rows)), std::vector<float>{}, 40.0f);
        list = l.get();
        kids.push_back(std::move(l));
    }

    void run(GuiActions actions) {
        for (auto& a : actions)
            if (a.is<GuiAction::ResetKeyboardFocus>())
                (void)root._keyboard_reset_focus();
    }

    void on_draw(WindowControl& w, Canvas& c) override {
        const Vec2 s = c.size();
        DrawInfo info{Clock::now(), {},       Rect{0, 0, s.x, s.y},
                      db,           &font,    mouse,
                      &w,           images,   covers,
                      custom,       false,    true,
                      32.0f,        dragging, nullptr,
                      false};
        root._draw(info, c);
        run(std::move(info.actions));
        auto pixels = c.read_pixels();
        if (pixels.ok())
            frame = std::move(pixels).value();
    }
    void on_mouse_move(WindowControl& w, Vec2 pos) override {
        mouse = pos;
        w.request_redraw();
    }
    void on_mouse_button_down(WindowControl& w, MouseButton b) override {
        run(root._mouse_button(b, true, mouse));
        w.request_redraw();
    }
    void on_mouse_button_up(WindowControl& w, MouseButton b) override {
        run(root._mouse_button(b, false, mouse));
        w.request_redraw();
    }
    void on_mouse_wheel_scroll(WindowControl& w, float amount, ScrollUnit) override {
        (void)root._mouse_wheel(amount * 3.0f * 32.0f, mouse); // the default multipliers
        w.request_redraw();
    }
    void on_keyboard_char(WindowControl& w, char32_t c) override {
        run(dispatch_char(root, modifiers, c));
        w.request_redraw();
    }
    void on_key_down(WindowControl& w, std::optional<KeyCode> key, std::uint32_t code) override {
        run(dispatch_key(root, modifiers, true, key, code));
        w.request_redraw();
    }
    void on_key_up(WindowControl& w, std::optional<KeyCode> key, std::uint32_t code) override {
        run(dispatch_key(root, modifiers, false, key, code));
        w.request_redraw();
    }
    void on_modifiers_changed(WindowControl&, Modifiers m) override { modifiers = m; }
};

class GuiWidgetsXvfb : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::open_xvfb_window("widgets", Size{1280, 800}, window));
    }

    // Runs xdotool, then draws frames until `done` holds (at most five seconds).
    bool act(const std::vector<std::string>& xdotool, const std::function<bool()>& done) {
        return test::xdotool_then_pump(*window, h, xdotool, done);
    }

    Pixel at(int x, int y) const { return test::rgb(*h.frame, float(x), float(y)); }
    // How many pixels of the rectangle `pred` accepts.
    int count(Rect r, const std::function<bool(Pixel)>& pred) const {
        int n = 0;
        for (int y = int(r.top); y < int(r.bottom); ++y)
            for (int x = int(r.left); x < int(r.right); ++x)
                n += pred(at(x, y));
        return n;
    }

    std::unique_ptr<Window> window;
    Harness h;
};

bool bright(Pixel p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

TEST_F(GuiWidgetsXvfb, EveryWidgetShowsWhatItMust) {
    using Image = AdvancedContent::Image;
    // The pointer rests over the background; the cover is fetched and shown.
    ASSERT_TRUE(act({"mousemove", "620", "780"}, [&] {
        const auto& item = std::get<Image>(h.rich->content[0][1].content.v);
        return h.frame && std::holds_alternative<Image::Loaded>(item.state);
    }));
    ASSERT_TRUE(act({}, [&] { return true; }));
    // Button: the idle grey face with its white label; rich text: the cover beside the text,
    // the small green line below; text field: grey outline, grey hint; list: rows 0 to 10.
    EXPECT_EQ(at(70, 45), (Pixel{26, 26, 26}));
    EXPECT_GT(count({64, 40, 384, 120}, bright), 50);
    const Rect cover = h.rich->item_rects(h.rich->config().pixel_pos)[0][1];
    ASSERT_GT(cover.width(), 20);
    EXPECT_EQ(at(int(cover.left + cover.width() / 2), int(cover.top + cover.height() / 2)),
              (Pixel{255, 0, 255}));
    EXPECT_GT(count({640, 40, cover.left, 240}, bright), 50);
    EXPECT_GT(count({640, 40, 1216, 240}, [](Pixel p) { return p[1] > 150 && p[0] < 100; }), 20);
    EXPECT_EQ(at(900, 330), (Pixel{0, 0, 200}));        // row 0
    EXPECT_EQ(at(900, 330 + 200), (Pixel{25, 0, 200})); // row 5
    EXPECT_FALSE(h.field->config().request_keyboard_focus);

    // Text field: a click gives it the focus (white outline), typing shows the text.
    ASSERT_TRUE(act({"mousemove", "300", "348", "click", "1"},
                    [&] { return h.root.config().keyboard_focus_index == 2; }));
    ASSERT_TRUE(
        act({"type", "--delay", "40", "hello"}, [&] { return h.field->text() == "hello"; }));
    ASSERT_TRUE(act({}, [&] { return true; }));
    EXPECT_EQ(at(300, 320), (Pixel{255, 255, 255})); // the outline, 3 pixels on the edge
    EXPECT_GT(count({70, 326, 570, 370}, bright), 40);
    EXPECT_FALSE(h.field->label_hint.config().enabled);

    // Slider: held at the middle of its track, the knob follows and the value label shows.
    ASSERT_TRUE(act({"mousemove", "100", "220", "mousedown", "1", "mousemove", "200", "220",
                     "mousemove", "320", "220"},
                    [&] { return std::abs(h.slider->val - 50) < 1; }));
    ASSERT_TRUE(act({"mouseup", "1"}, [&] { return !h.slider->config().mouse_down[0]; }));
    ASSERT_TRUE(act({}, [&] { // the label fades in over 0.2 s
        const Label& l = *h.slider->inner().elems[0]->any<Label>();
        return l.content.color.a == 1 && l.content.text == "50";
    }));
    EXPECT_EQ(at(320, 220), (Pixel{0, 255, 255})); // the knob
    EXPECT_EQ(at(110, 220), (Pixel{50, 50, 100})); // the track
    EXPECT_GT(count({64, 168, 576, 200}, [](Pixel p) { return p[0] > 150 && p[0] == p[2]; }), 20);

    // List: two wheel steps down (96 pixels each); over the strip at the right, the marker.
    ASSERT_TRUE(act({"mousemove", "900", "500", "click", "5", "click", "5"},
                    [&] { return h.list->scroll_target == 192 && h.list->scroll_display == 192; }));
    ASSERT_TRUE(act({"mousemove", "1214", "500"}, [&] { return h.list->mouse_in_scroll_bar; }));
    ASSERT_TRUE(act({}, [&] { return true; }));
    // Row 4 now ends 8 pixels below the top (4 * 40 - 192 + 40), row 5 follows.
    EXPECT_EQ(at(900, 324), (Pixel{20, 0, 200}));
    EXPECT_EQ(at(900, 350), (Pixel{25, 0, 200}));
    const int marker_y = 320 + int(192.0f * 440.0f / h.list->max_scroll);
    EXPECT_EQ(at(1214, marker_y), (Pixel{255, 255, 255}));
    EXPECT_NE(at(1214, marker_y + 40), (Pixel{255, 255, 255}));
    EXPECT_NE(at(1190, marker_y), (Pixel{255, 255, 255}));

    // Button: hovered, pressed, then released on it: one click.
    ASSERT_TRUE(act({"mousemove", "200", "60"}, [&] { return at(70, 45) == Pixel{38, 38, 38}; }));
    ASSERT_TRUE(act({"mousedown", "1"}, [&] { return at(70, 45) == Pixel{64, 64, 64}; }));
    ASSERT_TRUE(act({"mouseup", "1"}, [&] { return h.clicks == 1; }));
    ASSERT_TRUE(act({}, [&] { return at(70, 45) == Pixel{38, 38, 38}; }));

    if (const char* dir = std::getenv("ORVANE_BINARY_DIR")) {
        auto png = encode_png(*h.frame);
        if (png.ok())
            std::ofstream(std::string(dir) + "/gui_widgets.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
}

} // namespace
} // namespace orvane::client
