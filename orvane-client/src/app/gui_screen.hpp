// GuiScreen: the root of the client's element tree.
//
// It owns every view and lays them out: the main view (three buttons, the library browser on
// the left, the queue view on the right) above the status bar, the settings panel that slides
// up from the status bar over the main view, the notification overlay, the idle display that
// rises over everything after a while without input while music plays, and the context menu
// and the song editor while they are open. It also answers Space (pause or resume), F8 (a test
// message through the server) and the release of Escape (give up the keyboard focus).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_notif.hpp"
#include "toolkit/gui_text.hpp"
#include "views/gui_idle_display.hpp"
#include "views/gui_settings.hpp"
#include "views/gui_statusbar.hpp"
#include "views/library/gui_library.hpp"
#include "views/queue/gui_queue.hpp"

namespace orvane::client {

using ScreenButton = Button<ElemTuple<Label>>;

// The children of the main view's panel, in this order.
class MainView final : public GuiElemChildren {
public:
    explicit MainView(Clock::time_point now);

    std::size_t len() override { return 5; }
    GuiElem& at(std::size_t i) override;

    ScreenButton clear_queue_button;
    ScreenButton settings_button;
    ScreenButton exit_button;
    LibraryBrowser library_browser;
    QueueViewer queue_viewer;
};

// Releasing this key with this ctrl state (alt, shift and logo up) gives the keyboard focus
// back to the root.
struct Hotkey {
    KeyCode key;
    bool ctrl = false;
};

class GuiScreen final : public ContainerElement {
public:
    // The line height and the lines multiplier are the settings panel's starting values.
    GuiScreen(NotifOverlay notif_overlay, float line_height, double scroll_pixels_multiplier,
              double scroll_lines_multiplier, double scroll_pages_multiplier,
              Clock::time_point now);

    // The children's reverse order (the first child on top), except that the notifications
    // come above the status bar, the settings panel and the main view (below the context menu).
    std::size_t draw_order(std::size_t j, std::size_t lo, std::size_t hi) const override;
    // Paints nothing: follows the input, starts and ends idle, runs both slides.
    void draw(DrawInfo& info, Canvas& canvas) override;
    // Reached only when no element under the pointer took the press.
    GuiActions mouse_down(MouseButton button) override;
    GuiActions key_watch(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                         std::uint32_t scancode) override;
    // Reached only when no element holds the keyboard focus.
    GuiActions key_focus(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                         std::uint32_t scancode) override;

    // Input arrived: while the idle display still rises it goes back down; once fully shown,
    // its back button appears.
    void wake();
    void set_idle_back_button(bool enabled);
    // The settings panel's power-saver text, when the window switches the mode on by itself.
    void set_power_saver_text(std::string text);
    // Opens the song editor for these songs, replacing and dropping an open one.
    void edit_songs(std::vector<data::Song> songs, Clock::time_point now = Clock::now());
    // The song editor hides the status bar and the main view once it has slid in, and shows
    // them again when it closes; while the idle display is fully up they stay hidden.
    void set_covered_views_enabled(bool enabled);

    LibraryBrowser& library_browser() { return main_view.inner().library_browser; }
    QueueViewer& queue_viewer() { return main_view.inner().queue_viewer; }

    ElemBox context_menu; // shown on top when present
    StatusBar status_bar;
    Settings settings;
    Panel<MainView> main_view;
    NotifOverlay notif_overlay;
    IdleDisplay idle_display;
    ElemBox edit_song;
    std::optional<double> idle_timeout = 60.0; // seconds without input before idle starts
    AnimationController idle;                  // 0 = main view, 1 = idle display
    Clock::time_point last_interaction;
    bool settings_open = false;
    std::optional<Clock::time_point> settings_changed; // start of the running slide
    Vec2 prev_mouse_pos;
    Hotkey hotkey{platform::window::keys::Escape, false};
    // The monotonic clock of input handlers (frames use their own time); the window replaces it.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    std::size_t len() override;
    GuiElem& at(std::size_t i) override;
    void follow_input(const DrawInfo& info);
    void start_idle(const DrawInfo& info);
    void move_back_button(const DrawInfo& info);
    void show_idle(DrawInfo& info, float v);
    void slide_settings(const DrawInfo& info);

    bool covered_by_editor_ = false;
};

} // namespace orvane::client
