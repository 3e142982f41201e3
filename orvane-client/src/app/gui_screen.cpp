/*
 * Arranges the client's views and drives the idle display and the settings panel. Input handlers
 * note the time of the last input and may turn the idle animation around; each draw then measures
 * the time passed and writes positions and enabled flags into the children's configs. idle.target
 * is where the idle display is heading, idle.value how far it has come. Key handlers change no
 * playback state themselves but return actions for the caller to execute.
 */
#include "app/gui_screen.hpp"

#include <array>
#include <chrono>

#include "db/database.hpp"
#include "views/gui_actions.hpp"
#include "views/gui_edit_song.hpp"

namespace orvane::client {

namespace {

const Color kWhite{1, 1, 1, 1};
// The main view above, the status bar below.
constexpr float kStatusBarTop = 0.9f;
constexpr double kSettingsSlideSeconds = 0.3;
constexpr double kBackButtonSeconds = 3.0;

ScreenButton screen_button(Rect pos, std::string text, ScreenButton::Action action) {
    return ScreenButton(GuiElemConfig(pos), std::move(action),
                        ElemTuple<Label>(Label(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(text),
                                               kWhite, std::nullopt, Vec2{0.5f, 0.5f})));
}

GuiActions just(GuiAction action) {
    GuiActions out;
    out.push_back(std::move(action));
    return out;
}

// Clamped at 0, since an input handler stamps last_interaction from its own clock, which can be
// ahead of the time of the frame being drawn.
double seconds_between(Clock::time_point from, Clock::time_point to) {
    return to > from ? std::chrono::duration<double>(to - from).count() : 0.0;
}

// Only the top level is looked at: a folder that holds nothing but another empty folder does not
// count as empty.
bool is_empty_folder(const data::Queue& q) {
    const auto* folder = q.as<data::QueueContent::Folder>();
    return folder && folder->content.empty();
}

void set_cursor(const DrawInfo& info, bool visible) {
    if (info.window)
        info.window->set_cursor_visible(visible);
}

} // namespace

// ===== main view =====

MainView::MainView(Clock::time_point now)
    : clear_queue_button(screen_button(
          Rect{0.5f, 0, 0.75f, 0.03f}, "Clear Queue",
          [](const ScreenButton&) {
              return just(send_command(proto::Command::QueueUpdate{{}, data::Queue::new_root()}));
          })),
      settings_button(
          screen_button(Rect{0.75f, 0, 0.875f, 0.03f}, "Settings",
                        [](const ScreenButton&) { return just(GuiAction::OpenSettings{true}); })),
      exit_button(screen_button(Rect{0.875f, 0, 1, 0.03f}, "Exit",
                                [](const ScreenButton&) { return just(GuiAction::Exit{}); })),
      library_browser(GuiElemConfig(Rect{0, 0, 0.5f, 1}), now),
      queue_viewer(GuiElemConfig(Rect{0.5f, 0.03f, 1, 1})) {}

// Every index from 4 up gives the queue viewer, so callers must stay below len().
GuiElem& MainView::at(std::size_t i) {
    switch (i) {
    case 0:
        return clear_queue_button;
    case 1:
        return settings_button;
    case 2:
        return exit_button;
    case 3:
        return library_browser;
    default:
        return queue_viewer;
    }
}

// ===== construction =====

GuiScreen::GuiScreen(NotifOverlay overlay, float line_height, double /*scroll_pixels_multiplier*/,
                     double scroll_lines_multiplier, double /*scroll_pages_multiplier*/,
                     Clock::time_point now_)
    : ContainerElement(GuiElemConfig(Rect{0, 0, 1, 1})
                           .with_mouse_events()
                           .with_keyboard_watch()
                           .with_keyboard_focus()),
      status_bar(GuiElemConfig(Rect{0, kStatusBarTop, 1, 1}), now_),
      settings(GuiElemConfig(Rect{0, 0, 1, 1}).disabled(), false, line_height,
               scroll_lines_multiplier),
      main_view(GuiElemConfig(Rect{0, 0, 1, kStatusBarTop}), MainView(now_)),
      notif_overlay(std::move(overlay)),
      idle_display(GuiElemConfig(Rect{0, 0, 1, 1}).disabled(), now_),
      idle(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, now_), last_interaction(now_) {}

// Children in this order: the context menu (if open), the status bar, the settings panel, the
// main view, the notification overlay, the idle display, the song editor (if open). The mouse
// is offered to them in that order, so the context menu gets it first.
namespace {
// Indexes while no context menu is open; an open one takes index 0 and moves all of these up by
// one. kEditSong stays last so that a closed editor leaves no gap.
enum ScreenChild : std::size_t {
    kStatusBar,
    kSettings,
    kMainView,
    kNotifOverlay,
    kIdleDisplay,
    kEditSong,
};
} // namespace

std::size_t GuiScreen::len() {
    return 5 + (context_menu ? 1 : 0) + (edit_song ? 1 : 0);
}

// Valid only for i < len(): the default case dereferences edit_song, which is null while no editor
// is open. With a context menu open, index 3 becomes 2, the main view.
GuiElem& GuiScreen::at(std::size_t i) {
    if (context_menu) {
        if (i == 0)
            return *context_menu;
        --i;
    }
    switch (i) {
    case kStatusBar:
        return status_bar;
    case kSettings:
        return settings;
    case kMainView:
        return main_view;
    case kNotifOverlay:
        return notif_overlay;
    case kIdleDisplay:
        return idle_display;
    default:
        return *edit_song;
    }
}

// Bottom to top: the song editor, the idle display, the main view, the settings panel, the
// status bar, the notifications, the context menu. The notifications take no input, so their
// place among the children does not say where they are seen.
std::size_t GuiScreen::draw_order(std::size_t j, std::size_t, std::size_t) const {
    // Turns draw position j into a child index. With the menu and the editor both open the order
    // is 6, 5, 3, 2, 1, 4, 0; with neither it is 4, 2, 1, 0, 3.
    const std::size_t first = context_menu ? 1 : 0;
    std::array<std::size_t, 7> order{};
    std::size_t n = 0;
    if (edit_song)
        order[n++] = first + kEditSong;
    for (std::size_t child : {kIdleDisplay, kMainView, kSettings, kStatusBar, kNotifOverlay})
        order[n++] = first + child;
    if (context_menu)
        order[n++] = 0;
    return order[j];
}

// ===== idle and settings =====

void GuiScreen::wake() {
    // A target of 0 means the main view is shown or already coming back, so there is nothing to
    // reverse.
    if (idle.target <= 0)
        return;
    if (idle.value < 1)
        idle.target = 0;
    else
        set_idle_back_button(true);
}

// Enabling does not last: move_back_button disables the button again once 3 seconds have passed
// without input.
void GuiScreen::set_idle_back_button(bool enabled) {
    idle_display.back_button.config_mut().enabled = enabled;
}

void GuiScreen::set_power_saver_text(std::string text) {
    settings.set_power_saver_text(std::move(text));
}

void GuiScreen::edit_songs(std::vector<data::Song> songs, Clock::time_point now_) {
    edit_song = std::make_unique<EditorForSongs>(std::move(songs), now_);
}

void GuiScreen::set_covered_views_enabled(bool enabled) {
    // Kept apart from the enabled flags so that show_idle still knows about the editor when the
    // idle display goes down again.
    covered_by_editor_ = !enabled;
    const bool shown = enabled && idle.value < 1;
    status_bar.config_mut().enabled = shown;
    main_view.config_mut().enabled = shown;
}

void GuiScreen::draw(DrawInfo& info, Canvas& /*canvas*/) {
    // Input is followed first, so that a mouse movement seen in this frame resets the waiting time
    // before start_idle measures it.
    follow_input(info);
    start_idle(info);
    move_back_button(info);
    const auto [idle_changed, v] = idle.update(info.time, info.low_performance);
    // Keeps frames coming while something moves. The test precedes slide_settings, which may clear
    // settings_changed, so the last step of a slide still requests one more frame.
    if (info.window &&
        (idle_display.back_button.config().enabled || idle_changed || settings_changed.has_value()))
        info.window->request_redraw();
    if (idle_changed)
        show_idle(info, v);
    slide_settings(info);
    // Once the panel is closed and at rest, the last value read from it stays in force.
    if (settings_open || settings_changed)
        idle_timeout = settings.idle_timeout();
}

void GuiScreen::follow_input(const DrawInfo& info) {
    if (!(info.mouse_pos == prev_mouse_pos)) {
        prev_mouse_pos = info.mouse_pos;
        last_interaction = info.time;
        wake();
    } else if (idle.target == 0 && !(info.pos.size() == config_.pixel_pos.size())) {
        // A resize counts as input, except while idle: it should not end it.
        last_interaction = info.time;
    }
}

void GuiScreen::start_idle(const DrawInfo& info) {
    // Besides playing music and a queue with content, this needs a timeout: without one idle never
    // starts, and the comparison below may dereference it.
    if (!info.database.playing || is_empty_folder(info.database.queue) || idle.target != 0 ||
        !idle_timeout)
        return;
    if (seconds_between(last_interaction, info.time) > *idle_timeout)
        idle.target = 1;
}

void GuiScreen::move_back_button(const DrawInfo& info) {
    GuiElemConfig& back = idle_display.back_button.config_mut();
    if (!back.enabled)
        return;
    // The share of the 3 seconds used up. New input resets last_interaction, so the button returns
    // to its full position.
    const float o =
        static_cast<float>(seconds_between(last_interaction, info.time) / kBackButtonSeconds);
    if (o >= 1) {
        back.enabled = false;
        set_cursor(info, false);
        return;
    }
    // Slides out through the top-left corner.
    const float o2 = o * o;
    // Squaring makes the button leave slowly at first: after 1.5 seconds o is 0.5 and o2 is 0.25,
    // so its left edge is at -0.0375 and its right edge at 0.1125.
    back.pos = Rect{-0.15f * o2, -0.05f * o2, 0.15f - 0.15f * o2, 0.05f - 0.05f * o2};
    set_cursor(info, true);
}

void GuiScreen::show_idle(DrawInfo& info, float v) {
    // The views behind an open song editor stay disabled, or they would take its clicks after
    // an idle cycle.
    const bool main_shown = v < 1 && !covered_by_editor_;
    status_bar.config_mut().enabled = main_shown;
    main_view.config_mut().enabled = main_shown;
    set_cursor(info, v < 1);
    GuiElemConfig& idle_cfg = idle_display.config_mut();
    // At v = 0.25 the top edge is at 0.75 of the window's height; at v = 1 the display fills the
    // window.
    idle_cfg.pos = Rect{0, 1 - v, 1, 2 - v}; // rises from below
    idle_cfg.enabled = v > 0;
    status_bar.idle_mode = v;
    idle_display.idle_mode = v;
}

void GuiScreen::slide_settings(const DrawInfo& info) {
    if (!settings_changed)
        return;
    const double r = seconds_between(*settings_changed, info.time) / kSettingsSlideSeconds;
    double g;
    if (r >= 1) {
        // Ends the slide: later frames return at the check above, and g takes its exact final
        // value.
        settings_changed.reset();
        g = settings_open ? 1 : 0;
    } else {
        g = settings_open ? r : 1 - r;
    }
    // Eases both ends of the slide while keeping 0 and 1 fixed. For g = 0.25, u is 0.15625, which
    // puts the panel's top edge at about 0.76.
    const float u = static_cast<float>(3 * g * g - 2 * g * g * g);
    GuiElemConfig& cfg = settings.config_mut();
    cfg.enabled = u > 0;
    // The bottom edge stays on the status bar's top; the top edge rises to the window's.
    cfg.pos = Rect{0, kStatusBarTop - kStatusBarTop * u, 1, kStatusBarTop};
}

// ===== input =====

GuiActions GuiScreen::mouse_down(MouseButton) {
    last_interaction = now();
    wake();
    return {};
}

GuiActions GuiScreen::key_watch(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                                std::uint32_t) {
    // Presses and releases of any key count as input here, also while another element holds the
    // keyboard focus.
    last_interaction = now();
    wake();
    // The modifiers must match exactly: with the default hotkey, releasing Escape while Ctrl is
    // held does nothing.
    if (!down && key && *key == hotkey.key && modifiers.ctrl == hotkey.ctrl && !modifiers.alt &&
        !modifiers.shift && !modifiers.logo) {
        config_.request_keyboard_focus = true;
        return just(GuiAction::ResetKeyboardFocus{});
    }
    return {};
}

GuiActions GuiScreen::key_focus(Modifiers, bool down, std::optional<KeyCode> key, std::uint32_t) {
    using C = proto::Command;
    // Acting on the press alone keeps the release from sending a second command.
    if (!down || !key)
        return {};
    if (*key == platform::window::keys::F8)
        return just(send_command(C::ErrorInfo{"", "tEsT"}));
    // The handler has no database at hand, so the choice between pause and resume waits until the
    // action is executed.
    if (*key == platform::window::keys::Space)
        return just(GuiAction::Build{[](data::Database& db) {
            // Both branches are wrapped in C because the conditional operator needs a common type.
            return just(send_command(db.playing ? C(C::Pause{}) : C(C::Resume{})));
        }});
    return {};
}

} // namespace orvane::client
