// GuiScreen: layout, the idle display's start and wake rule, the back button, the settings
// slide, the keys, and the song editor's hold on the views behind it. Frames carry an injected
// time; input handlers read the screen's clock, which the tests set too.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "app/gui.hpp"
#include "app/gui_screen.hpp"
#include "gui_test_support.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::client {
namespace {

using C = proto::Command;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::at;
using test::Frames;

// Draws whole frames of a real GuiScreen at chosen times and compares its idle value, view flags
// and positions with worked-out numbers. The first fixture drives a bare screen: frame_at sets the
// shared time and draws, settle repeats that until the idle animation rests, and both count from
// t0, so a test may also step back in time. The second fixture goes through a whole Gui, feeding
// it key and mouse events and decoding the commands it writes. State carries over from frame to
// frame within a test, so the order of frames and inputs is part of what is tested.
GuiScreen make_screen(Clock::time_point now) {
    auto [sender, receiver] = NotifChannel::make();
    return GuiScreen(NotifOverlay(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(receiver)), 32.0f, 1.0,
                     3.0, 0.75, now);
}

// A screen drawn in 800x600 frames whose time and mouse the test moves; the database plays a
// queue of one song unless a test changes that.
struct ScreenTest : ::testing::Test {
    // Member order matters here: t0 is copied from frames.time and the screen is built from t0, so
    // frames has to be initialised first.
    Frames frames{800, 600};
    Clock::time_point t0 = frames.time;
    GuiScreen screen = make_screen(t0);
    const Rect area{0, 0, 800, 600};

    void SetUp() override {
        ASSERT_NE(frames.window, nullptr);
        frames.db.playing = true;
        frames.db.queue = data::Queue::folder({data::Queue::song(0)});
        // Reads frames.time at each call rather than copying it, so a handler called between two
        // frames sees the time the test set last. A screen assigned over this one needs the clock
        // set again.
        screen.now = [this] { return frames.time; };
    }
    // The argument is the offset from t0, not a step from the previous frame. The time is set
    // before drawing, so the frame and any input it detects share one timestamp.
    void frame_at(Clock::duration since_start) {
        frames.time = t0 + since_start;
        frames.draw(screen, area);
    }
    // Frames every 16 ms from `from` until the idle value stops changing; returns the end.
    Clock::duration settle(Clock::duration from) {
        Clock::duration d = from;
        // The limit is 2000 frames, or 32 s of screen time, which stays below the 60 s timeout, so
        // settling down to 0 cannot itself start a new idle period. Reaching the limit reports
        // nothing; callers check the value afterwards.
        for (int i = 0; i < 2000; ++i) {
            const float before = screen.idle.value;
            frame_at(d);
            // An unchanged value alone is not enough: a frame at the same time as the last one, as
            // in the editor test's settle(d), may move nothing although the target is elsewhere.
            // On this exit d is the time of the last frame drawn, so a following frame_at(d)
            // changes only what the test changed in between.
            if (screen.idle.value == before && screen.idle.value == screen.idle.target)
                break;
            d += milliseconds(16);
        }
        return d;
    }
    // Both views have to be enabled, so false means that at least one is off. The editor test
    // looks at each view separately for that reason.
    bool main_shown() {
        return screen.main_view.config().enabled && screen.status_bar.config().enabled;
    }
};

// The status bar takes the bottom tenth of the window: 0.9 * 600 = 540 is the main view's lower
// edge and the bar's upper one. Neither the settings nor the idle display is enabled at the start,
// yet both are still listed as children.
TEST_F(ScreenTest, ChildrenOrderAndLayout) {
    frame_at({});
    auto kids = screen.children();
    ASSERT_EQ(kids.size(), 5u);
    EXPECT_NE(kids[0].any<StatusBar>(), nullptr);
    EXPECT_NE(kids[1].any<Settings>(), nullptr);
    EXPECT_EQ(&kids[2], &screen.main_view);
    EXPECT_NE(kids[3].any<NotifOverlay>(), nullptr);
    EXPECT_NE(kids[4].any<IdleDisplay>(), nullptr);

    EXPECT_EQ(screen.status_bar.config().pixel_pos, (Rect{0, 540, 800, 600}));
    EXPECT_EQ(screen.main_view.config().pixel_pos, (Rect{0, 0, 800, 540}));
    EXPECT_FALSE(screen.settings.config().enabled);
    EXPECT_FALSE(screen.idle_display.config().enabled);

    MainView& m = screen.main_view.inner();
    struct Expected {
        ScreenButton* button;
        const char* text;
        Rect pixels;
    };
    // The button row is 3% of the main view's height, not of the window's: 0.03 * 540 = 16.2
    // pixels. The buttons split the right half from x = 400 into 200, 100 and 100 pixels, and the
    // queue viewer begins where the row ends.
    const float bar = 0.03f * 540;
    for (const Expected& e : {Expected{&m.clear_queue_button, "Clear Queue", {400, 0, 600, bar}},
                              Expected{&m.settings_button, "Settings", {600, 0, 700, bar}},
                              Expected{&m.exit_button, "Exit", {700, 0, 800, bar}}}) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.button->config().pixel_pos, e.pixels);
        EXPECT_EQ(std::get<0>(e.button->inner().items).content.text, e.text);
    }
    EXPECT_EQ(m.library_browser.config().pixel_pos, (Rect{0, 0, 400, 540}));
    EXPECT_EQ(m.queue_viewer.config().pixel_pos, (Rect{400, bar, 800, 540}));

    // Context menu first, song editor last.
    std::vector<std::string> log;
    screen.context_menu = std::make_unique<test::Probe>("menu", at(0, 0, 1, 1), log);
    screen.edit_song = std::make_unique<test::Probe>("editor", at(0, 0, 1, 1), log);
    // The list is fetched again because the first one was taken before the two optional children
    // existed. They bring the count from 5 to 7, one at each end, and move the fixed children up
    // by one index.
    kids = screen.children();
    ASSERT_EQ(kids.size(), 7u);
    EXPECT_EQ(&kids[0], screen.context_menu.get());
    EXPECT_EQ(&kids[6], screen.edit_song.get());
}

// Calls each button's action directly, so neither a frame nor a pointer position is needed. Count
// and kind are asserted before the payload is dereferenced, which ends the test at an unexpected
// action instead of reading through it.
TEST_F(ScreenTest, ButtonsAskForTheirActions) {
    MainView& m = screen.main_view.inner();
    GuiActions clear = m.clear_queue_button.action(m.clear_queue_button);
    ASSERT_EQ(clear.size(), 1u);
    ASSERT_TRUE(clear[0].is<GuiAction::SendCommand>());
    EXPECT_EQ(*clear[0].as<GuiAction::SendCommand>()->command,
              C(C::QueueUpdate{{}, data::Queue::folder({}, "", 0)}));
    GuiActions settings = m.settings_button.action(m.settings_button);
    ASSERT_EQ(settings.size(), 1u);
    ASSERT_TRUE(settings[0].is<GuiAction::OpenSettings>());
    EXPECT_TRUE(settings[0].as<GuiAction::OpenSettings>()->open);
    GuiActions exit = m.exit_button.action(m.exit_button);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_TRUE(exit[0].is<GuiAction::Exit>());
}

// Playback and a non-empty queue are both required, besides the elapsed time. A folder without
// songs counts as empty, while a single song as the root counts as something to play.
TEST_F(ScreenTest, IdleStartsOnlyWhilePlayingANonEmptyQueue) {
    struct Case {
        const char* name;
        bool playing;
        data::Queue queue;
        bool idles;
    };
    const Case cases[] = {
        {"playing", true, data::Queue::folder({data::Queue::song(0)}), true},
        {"paused", false, data::Queue::folder({data::Queue::song(0)}), false},
        {"empty queue", true, data::Queue::folder({}), false},
        {"a song as the root", true, data::Queue::song(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen per case keeps an idle target or last interaction from leaking into the
        // next one. The assignment also replaces the clock installed by SetUp, so it is installed
        // again.
        screen = make_screen(t0);
        screen.now = [this] { return frames.time; };
        frames.db.playing = c.playing;
        frames.db.queue = c.queue;
        frame_at({});
        frame_at(seconds(60)); // not more than the timeout yet
        EXPECT_EQ(screen.idle.target, 0);
        // The timeout has to be exceeded, not just reached: at 60 s the target is still 0, and 1
        // ms later idling may start. The frame at 10000 s shows that the other cases are held back
        // by their state and not by too short a wait.
        frame_at(seconds(60) + milliseconds(1));
        frame_at(seconds(10000));
        EXPECT_EQ(screen.idle.target, c.idles ? 1 : 0);
    }
}

TEST_F(ScreenTest, TheIdleDisplayRisesAndHidesTheMainView) {
    frame_at({});
    frame_at(seconds(61));
    ASSERT_EQ(screen.idle.target, 1);
    // Cleared so that the check below counts only the requests of the first animated frame, not
    // those of the frames before it.
    frames.redraw_requests = 0;
    frame_at(seconds(61) + milliseconds(16));
    EXPECT_GT(screen.idle.value, 0);
    EXPECT_LT(screen.idle.value, 1);
    EXPECT_GT(frames.redraw_requests, 0); // the animation asks for its next frame
    // Half-way: the display comes up from below, the main view is still there.
    EXPECT_TRUE(screen.idle_display.config().enabled);
    // The top edge is the complement of the idle value: at 0.25 the display would start at 0.75 of
    // the height, and at 1 it covers the whole screen. Only then are the views beneath it switched
    // off.
    EXPECT_FLOAT_EQ(screen.idle_display.config().pos.top, 1 - screen.idle.value);
    EXPECT_TRUE(main_shown());
    EXPECT_EQ(screen.idle_display.idle_mode, screen.idle.value);
    EXPECT_EQ(screen.status_bar.idle_mode, screen.idle.value);

    settle(seconds(61) + milliseconds(32));
    EXPECT_EQ(screen.idle.value, 1);
    EXPECT_EQ(screen.idle_display.config().pos, (Rect{0, 0, 1, 1}));
    EXPECT_FALSE(main_shown());
    EXPECT_EQ(screen.idle_display.idle_mode, 1);
    // Nothing moves any more: no frame is asked for.
    const Clock::duration after = frames.time - t0 + seconds(1);
    frame_at(after);
    // The frame before this reset absorbs anything left over from the animation; the one after it
    // must ask for nothing, or an idle screen would keep redrawing.
    frames.redraw_requests = 0;
    frame_at(after + seconds(1));
    EXPECT_EQ(frames.redraw_requests, 0);
}

// In this mode the frame that sets the target also moves the value to 1 and hides the main view,
// with no frames in between.
TEST_F(ScreenTest, LowPerformanceJumpsToIdleInOneFrame) {
    frames.low_performance = true;
    frame_at({});
    frame_at(seconds(61));
    EXPECT_EQ(screen.idle.value, 1);
    EXPECT_FALSE(main_shown());
}

// The same input has two meanings. While the value is below 1 it cancels the rise by setting the
// target to 0; once the value is 1 it leaves the target alone and only shows the back button.
TEST_F(ScreenTest, InputWhileRisingSendsItBackAndAfterwardsShowsTheBackButton) {
    frame_at({});
    frame_at(seconds(61));
    frame_at(seconds(61) + milliseconds(100));
    ASSERT_GT(screen.idle.value, 0);
    ASSERT_LT(screen.idle.value, 1);
    // A mouse move while it rises: back down.
    frames.mouse = {10, 10};
    frame_at(seconds(61) + milliseconds(116));
    EXPECT_EQ(screen.idle.target, 0);
    EXPECT_FALSE(screen.idle_display.back_button.config().enabled);
    Clock::duration d = settle(seconds(61) + milliseconds(132));
    EXPECT_EQ(screen.idle.value, 0);
    EXPECT_FALSE(screen.idle_display.config().enabled);
    EXPECT_TRUE(main_shown());

    // Once more, now all the way up; the same move then shows the back button instead.
    const Clock::duration idle_at = d + seconds(61);
    // The cancelling move at 61.116 s restarted the timeout. Since d is no earlier than that, d +
    // 61 s is more than 60 s after the last input and idling starts again.
    frame_at(idle_at);
    ASSERT_EQ(screen.idle.target, 1);
    d = settle(idle_at + milliseconds(16));
    ASSERT_EQ(screen.idle.value, 1);
    frames.mouse = {20, 20};
    // Drawn at the time of the last settled frame, so the pointer's new position is the only
    // difference. It also makes d the moment from which the button's 3 seconds are counted.
    frame_at(d);
    EXPECT_EQ(screen.idle.target, 1);
    EXPECT_EQ(screen.idle.value, 1);
    EXPECT_TRUE(screen.idle_display.back_button.config().enabled);
    EXPECT_EQ(screen.idle_display.back_button.config().pos, (Rect{0, 0, 0.15f, 0.05f}));

    // It slides out through the top-left corner and is gone after 3 seconds without input.
    frames.redraw_requests = 0;
    frame_at(d + milliseconds(1500));
    // Half of the 3 seconds have passed, and the offset grows with the square of that share: 0.5 *
    // 0.5 = 0.25. The button keeps its size and moves by a quarter of it, from left 0 to -0.0375
    // and from right 0.15 to 0.1125.
    const float o2 = 0.25f;
    const Rect half{-0.15f * o2, -0.05f * o2, 0.15f - 0.15f * o2, 0.05f - 0.05f * o2};
    const Rect& p = screen.idle_display.back_button.config().pos;
    EXPECT_NEAR(p.left, half.left, 1e-5);
    EXPECT_NEAR(p.top, half.top, 1e-5);
    EXPECT_NEAR(p.right, half.right, 1e-5);
    EXPECT_NEAR(p.bottom, half.bottom, 1e-5);
    EXPECT_GT(frames.redraw_requests, 0);
    frame_at(d + milliseconds(3000));
    EXPECT_FALSE(screen.idle_display.back_button.config().enabled);
    EXPECT_EQ(screen.idle.value, 1); // still idle

    // A press that no element takes wakes it the same way.
    frames.time = t0 + d + seconds(4);
    // No frame is drawn after the press, so the handler itself has to enable the button. The empty
    // result shows that waking produces no action.
    EXPECT_TRUE(screen.mouse_down(MouseButton{MouseButton::Kind::Left, 0}).empty());
    EXPECT_TRUE(screen.idle_display.back_button.config().enabled);
}

TEST_F(ScreenTest, AResizeCountsAsInputOnlyWhileNotIdle) {
    frame_at({});
    // Resized at 50 s: idle starts 60 s after that, not before.
    const Rect smaller{0, 0, 640, 480};
    // The first frame here is the resize at 50 s. At 105 s more than 60 s have passed since the
    // start but only 55 s since the resize, so the target stays 0; 111 s is 61 s after it.
    for (int s : {50, 105}) {
        frames.time = t0 + seconds(s);
        frames.draw(screen, smaller);
    }
    EXPECT_EQ(screen.idle.target, 0);
    frames.time = t0 + seconds(111);
    frames.draw(screen, smaller);
    ASSERT_EQ(screen.idle.target, 1);
    // While idle a resize changes nothing: the display keeps rising.
    const Clock::time_point before = screen.last_interaction;
    frames.time = t0 + seconds(111) + milliseconds(16);
    frames.draw(screen, Rect{0, 0, 700, 500});
    EXPECT_EQ(screen.last_interaction, before);
    EXPECT_EQ(screen.idle.target, 1);
}

TEST_F(ScreenTest, SettingsSlideUpFromTheStatusBarAndBack) {
    frame_at({});
    // The flag gives the direction and the optional time gives the slide's start, so they are set
    // as a pair. The slide lasts 0.3 s from that time.
    screen.settings_open = true;
    screen.settings_changed = t0 + seconds(1);
    struct Step {
        int ms;  // since the slide started
        float u; // 3g^2 - 2g^3
        bool enabled;
    };
    // Only the top edge moves while the bottom stays at 0.9, where the status bar begins, so the
    // panel grows out of that edge. At u = 0.5 the top is 0.9 - 0.45 = 0.45.
    auto check = [&](const Step& s) {
        SCOPED_TRACE(s.ms);
        const float top = 0.9f - 0.9f * s.u;
        EXPECT_NEAR(screen.settings.config().pos.top, top, 1e-5);
        EXPECT_FLOAT_EQ(screen.settings.config().pos.bottom, 0.9f);
        EXPECT_EQ(screen.settings.config().enabled, s.enabled);
    };
    // At 100 ms g is 1/3, so u = 3/9 - 2/27 = 7/27, about 0.259, and the top is near 0.667. A
    // linear slide would already be at 0.6, so this step tells the two curves apart; the halfway
    // step could not.
    const float g = 0.1f / 0.3f;
    const float u_third = 3 * g * g - 2 * g * g * g;
    for (const Step& s : {Step{100, u_third, true}, Step{150, 0.5f, true}}) {
        frame_at(seconds(1) + milliseconds(s.ms));
        check(s);
    }
    ASSERT_TRUE(screen.settings_changed);
    frame_at(seconds(1) + milliseconds(300));
    check({300, 1, true});
    EXPECT_FALSE(screen.settings_changed); // the slide has ended

    screen.settings_open = false;
    screen.settings_changed = t0 + seconds(2);
    // Closing runs the same curve backwards, so u at 100 ms is 1 - 7/27, about 0.741. The panel
    // stays enabled until the slide is over, or it would vanish at once instead of sliding down.
    for (const Step& s : {Step{100, 1 - u_third, true}, Step{150, 0.5f, true}}) {
        frame_at(seconds(2) + milliseconds(s.ms));
        check(s);
    }
    frame_at(seconds(2) + milliseconds(400));
    EXPECT_FALSE(screen.settings.config().enabled);
    EXPECT_FALSE(screen.settings_changed);
}

// The timeout in seconds is the square of the slider's value, and 0 stands for no timeout. The
// screen takes it over while drawing, so each change of the slider is followed by a frame before
// idle_timeout is checked.
TEST_F(ScreenTest, AnIdleTimeOfZeroSetWhileTheSettingsAreOpenTurnsIdleOff) {
    frame_at({});
    screen.settings_open = true;
    screen.settings_changed = t0;
    frame_at(milliseconds(100));
    ASSERT_TRUE(screen.idle_timeout);
    EXPECT_NEAR(*screen.idle_timeout, 60.0, 1e-9);
    screen.settings.idle_time_slider().val = 0;
    frame_at(milliseconds(200));
    EXPECT_EQ(screen.idle_timeout, std::nullopt);
    frame_at(seconds(1000));
    EXPECT_EQ(screen.idle.target, 0);
    screen.settings.idle_time_slider().val = 2;
    // This frame brings in the new timeout, 2 * 2 = 4 seconds. The target is checked only after
    // the frame at 1006 s, so the test leaves open which of the two frames starts idling.
    frame_at(seconds(1001));
    ASSERT_TRUE(screen.idle_timeout);
    EXPECT_NEAR(*screen.idle_timeout, 4.0, 1e-9);
    frame_at(seconds(1006));
    EXPECT_EQ(screen.idle.target, 1);
}

TEST_F(ScreenTest, AnOpenSongEditorKeepsTheViewsBehindItDisabledThroughAnIdleCycle) {
    frame_at({});
    std::vector<std::string> log;
    screen.edit_song =
        std::make_unique<test::Probe>("editor", at(0, 0, 1, 1).with_mouse_events(), log);
    screen.set_covered_views_enabled(false); // as the editor does at the end of its slide-in
    frame_at(seconds(61));
    Clock::duration d = settle(seconds(61) + milliseconds(16));
    ASSERT_EQ(screen.idle.value, 1);
    // Input shows the back button; the user leaves idle with it.
    frames.mouse = {5, 5};
    frame_at(d);
    ASSERT_TRUE(screen.idle_display.back_button.config().enabled);
    // These two statements leave idle without clicking the button: hide it, then aim for 0. The
    // mouse move just before has already restarted the timeout, so the screen does not turn back
    // to idle on its way down.
    screen.set_idle_back_button(false);
    screen.idle.target = 0;
    settle(d + milliseconds(16));
    EXPECT_EQ(screen.idle.value, 0);
    // Leaving idle normally enables both views again, as the rise-and-return test shows. Here the
    // earlier set_covered_views_enabled(false) has to outlast the whole cycle, because the editor
    // still lies over them.
    EXPECT_FALSE(screen.main_view.config().enabled);
    EXPECT_FALSE(screen.status_bar.config().enabled);
    // The pointer over the editor reaches the editor, not the main view below.
    log.clear();
    // The point (100, 100) is inside the main view as well, so it is the disabled flag and the
    // editor's place that decide who gets the press. Comparing the whole log also rules out a
    // second delivery.
    screen._mouse_button(MouseButton{MouseButton::Kind::Left, 0}, true, Vec2{100, 100});
    EXPECT_EQ(log, std::vector<std::string>{"editor:down"});

    // Closed while the idle display is fully up: the main view stays below it until idle ends.
    frame_at(d + seconds(100));
    d = settle(d + seconds(100) + milliseconds(16));
    ASSERT_EQ(screen.idle.value, 1);
    screen.edit_song.reset();
    // Two conditions decide whether the views show: nothing covers them and the idle value is
    // below 1. This call lifts only the first, so they stay off until the value falls.
    screen.set_covered_views_enabled(true);
    EXPECT_FALSE(main_shown());
    screen.last_interaction = frames.time; // the back button, as EndIdle does
    // Setting the target alone would not hold: the last input is more than 60 s old by now, so the
    // next frame could start idling again. That is why the interaction time is renewed first.
    screen.idle.target = 0;
    settle(d);
    EXPECT_TRUE(main_shown());
}

TEST_F(ScreenTest, AZeroSizedWindowLaysOutWithoutDividingByZero) {
    // Every view shown: the idle display half-way up, the settings panel sliding.
    frames.low_performance = true;
    frame_at({});
    frame_at(seconds(61));
    // A target between 0 and 1 keeps the display partly raised for as long as the test needs. Low
    // performance is switched off before the next frames so that the value moves gradually and
    // both animations are under way at size zero.
    screen.idle.target = 0.5f;
    screen.idle.value = 0;
    screen.settings_open = true;
    screen.settings_changed = t0 + seconds(61);
    frames.low_performance = false;
    for (int ms : {16, 32}) {
        frames.time = t0 + seconds(61) + std::chrono::milliseconds(ms);
        frames.draw(screen, Rect{0, 0, 0, 0});
    }
    // Confirms that the two animated views took part in the zero-sized frames; if they were
    // disabled, the check of their positions would prove little.
    ASSERT_TRUE(screen.idle_display.config().enabled);
    ASSERT_TRUE(screen.settings.config().enabled);
    frames.mouse = {1, 1};
    // A normal frame follows because a NaN or an infinity stored during the zero-sized ones could
    // survive into it. The walk below looks at both the relative and the pixel rectangle of each
    // element it visits.
    frame_at(seconds(62));
    auto finite = [](const Rect& r) {
        return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
               std::isfinite(r.bottom);
    };
    bool all_finite = true;
    screen._recursive_all([&](GuiElem& e) {
        all_finite = all_finite && finite(e.config().pos) && finite(e.config().pixel_pos);
    });
    EXPECT_TRUE(all_finite);
    EXPECT_EQ(screen.main_view.config().pixel_pos, (Rect{0, 0, 800, 540}));
}

// ===== keys, through the window handler =====

struct FakeWindow final : WindowControl {
    void request_redraw() override { ++redraws; }
    // Counts the frames asked for since a test last set it to 0, which is how the last test tells
    // a settled GUI from one that wants another frame.
    int redraws = 0;
    void set_cursor_visible(bool) override {}
    void end_loop() override {}
};

struct ScreenKeys : ::testing::Test {
    // Declared before the Gui and therefore destroyed after it, since the Gui's sink writes its
    // commands into this buffer.
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::unique_ptr<Gui> gui =
        std::make_unique<Gui>(test::system_font(), db, std::make_unique<load::VecSink>(sent));
    FakeWindow fake;

    // Clears the buffer after decoding, so each call returns just the commands sent since the
    // previous one, and an empty result means that nothing new was sent.
    std::vector<C> commands() {
        std::vector<C> out = test::decode_commands(sent);
        sent.clear();
        return out;
    }
    // Sends the events in the order of a real stroke: key down, the typed character if there is
    // one, key up. Keys that type nothing keep the default 0 and skip the middle step.
    void press(KeyCode key, char32_t typed = 0) {
        gui->on_key_down(fake, key, 0);
        if (typed)
            gui->on_keyboard_char(fake, typed);
        gui->on_key_up(fake, key, 0);
    }
};

TEST_F(ScreenKeys, SpacePausesOrResumesByThePlayingState) {
    for (bool playing : {false, true}) {
        // The lock is a temporary that ends with this statement, so it is no longer held when the
        // key handler runs and needs the database.
        db->lock()->playing = playing;
        press(platform::window::keys::Space, U' ');
        EXPECT_EQ(commands(), std::vector<C>{playing ? C(C::Pause{}) : C(C::Resume{})});
    }
    press(platform::window::keys::F8);
    EXPECT_EQ(commands(), std::vector<C>{C(C::ErrorInfo{"", "tEsT"})});
    press(platform::window::keys::F1);
    EXPECT_TRUE(commands().empty());
}

TEST_F(ScreenKeys, AFocusedTextFieldTakesSpaceAsTextUntilEscapeIsReleased) {
    auto window = test::software_window(800, 600);
    ASSERT_NE(window, nullptr);
    // One frame has to be drawn first, because the field's pixel rectangle is computed by layout.
    // The width check below guards against clicking into an empty rectangle.
    test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui->on_draw(w, c); });
    const Rect field = gui->screen.library_browser().search_artist.config().pixel_pos;
    ASSERT_GT(field.width(), 0);
    // The button events carry no position, so the pointer is moved into the field beforehand. The
    // later click relies on the same position and needs no further move.
    gui->on_mouse_move(fake, Vec2{field.left + 5, field.top + field.height() / 2});
    gui->on_mouse_button_down(fake, MouseButton{MouseButton::Kind::Left, 0});
    gui->on_mouse_button_up(fake, MouseButton{MouseButton::Kind::Left, 0});
    // The root's index is kSelfIndex while it holds the focus itself; another value means that the
    // focus lies somewhere below it, and then the hotkeys, F8 included, stay silent.
    ASSERT_NE(gui->screen.config().keyboard_focus_index, kSelfIndex);

    press(platform::window::keys::Space, U' ');
    press(platform::window::keys::F8);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(gui->screen.library_browser().search_artist.text(), " ");

    // Escape going down changes nothing; its release gives the focus back to the root.
    gui->on_key_down(fake, platform::window::keys::Escape, 0);
    EXPECT_NE(gui->screen.config().keyboard_focus_index, kSelfIndex);
    gui->on_key_up(fake, platform::window::keys::Escape, 0);
    EXPECT_EQ(gui->screen.config().keyboard_focus_index, kSelfIndex);
    press(platform::window::keys::Space, U' ');
    // The new database is not playing, so Space now means Resume. The field's unchanged text shows
    // that the key acted as a hotkey only.
    EXPECT_EQ(commands(), std::vector<C>{C(C::Resume{})});
    EXPECT_EQ(gui->screen.library_browser().search_artist.text(), " ");

    // Ctrl+Escape is not the hotkey.
    gui->on_mouse_button_down(fake, MouseButton{MouseButton::Kind::Left, 0});
    gui->on_mouse_button_up(fake, MouseButton{MouseButton::Kind::Left, 0});
    ASSERT_NE(gui->screen.config().keyboard_focus_index, kSelfIndex);
    gui->on_modifiers_changed(fake, Modifiers{true, false, false, false});
    press(platform::window::keys::Escape);
    EXPECT_NE(gui->screen.config().keyboard_focus_index, kSelfIndex);
}

TEST_F(ScreenKeys, KeysAndPressesCountAsInput) {
    // Lies 100 s ahead of the real clock, so the equality below can hold only if the handler took
    // its time from gui->now.
    Clock::time_point t = Clock::now() + seconds(100);
    gui->now = [&] { return t; };
    gui->screen.idle.target = 1;
    gui->screen.idle.value = 0.5f;
    // F1 sends no command, as the Space test shows, so this proves that a key counts as input even
    // when it does nothing else.
    press(platform::window::keys::F1);
    EXPECT_EQ(gui->screen.last_interaction, t);
    EXPECT_EQ(gui->screen.idle.target, 0); // still rising: back down
}

TEST_F(ScreenKeys, AFramesActionsAreShownByTheNextFrameNotByALaterRefresh) {
    auto window = test::software_window(320, 200);
    ASSERT_NE(window, nullptr);
    // A cover asked for by a frame's action.
    struct AsksForACover final : GuiElem {
        GuiElemConfig cfg{Rect{0, 0, 1, 1}};
        // Limits the element to one request. Without it each frame would add another action, and
        // the redraws could not be traced to a single one.
        bool asked = false;
        const GuiElemConfig& config() const override { return cfg; }
        GuiElemConfig& config_mut() override { return cfg; }
        ChildRange children() override { return {}; }
        void draw(DrawInfo& info, Canvas&) override {
            if (!asked)
                info.actions.emplace_back(GuiAction::LoadCover{3});
            asked = true;
        }
    };
    // Answers cover requests with a text reply at once, so the load needs no server and brings no
    // picture.
    struct NoCovers final : GuiImageSource {
        Result<proto::get::Reply> cover_bytes(data::CoverId) override {
            return proto::get::Reply(std::string("no cover\n"));
        }
        Result<proto::get::Reply> custom_file(const std::string&) override { return Error::eof(); }
    };
    gui->get_con = std::make_shared<NoCovers>();
    auto frame_redraws = [&] {
        fake.redraws = 0;
        // The canvas comes from the real window, but on_draw is given the fake one, so that its
        // redraw requests are counted.
        test::in_frame(*window, [&](WindowControl&, Canvas& c) { gui->on_draw(fake, c); });
        return fake.redraws;
    };
    // The condition does the drawing: it stops at the first frame that asks for no other, or after
    // ten. Without this, requests from the views' own start-up would mix with the one being
    // tested.
    for (int i = 0; i < 10 && frame_redraws() > 0; ++i) {
    } // the views' first frames settle
    ASSERT_EQ(frame_redraws(), 0);
    // The editor's slot is used just to place the element in the tree, where the next frame draws
    // it.
    gui->screen.edit_song = std::make_unique<AsksForACover>();
    fake.redraws = 0;
    test::in_frame(*window, [&](WindowControl&, Canvas& c) { gui->on_draw(fake, c); });
    // The single request comes from the action, since the frame before asked for none. With 0 the
    // result would wait until something else caused a redraw.
    EXPECT_EQ(fake.redraws, 1);
    gui->screen.edit_song.reset();
}

} // namespace
} // namespace orvane::client
