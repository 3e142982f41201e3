// The root of the client's element tree.
//
// The views (library browser, queue view, status bar, settings panel, idle display, song
// editor) are not built yet; until they are, the screen shows a title and a summary of the
// mirrored library, and holds the parts that the window and the actions already use: the
// context menu, the notification overlay, the idle animation and the settings state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gui_anim.hpp"
#include "gui_base.hpp"
#include "gui_library.hpp"
#include "gui_notif.hpp"
#include "gui_queue.hpp"
#include "gui_text.hpp"

namespace orvane::client {

class GuiScreen final : public GuiElem, private GuiElemChildren {
public:
    GuiScreen(NotifOverlay notif_overlay, float line_height, double scroll_pixels_multiplier,
              double scroll_lines_multiplier, double scroll_pages_multiplier,
              Clock::time_point now);

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;
    void updated_library() override { library_changed_ = true; }
    void updated_queue() override { library_changed_ = true; }

    // What the idle display's back button and the settings panel's power-saver label will do
    // once those views exist.
    void set_idle_back_button(bool enabled);
    void set_power_saver_text(std::string text);
    // Opens the song editor for `songs`, replacing and dropping an open one.
    void edit_songs(std::vector<data::Song> songs, Clock::time_point now = Clock::now());
    // The views that the open song editor covers (the status bar too, once it exists).
    void set_covered_views_enabled(bool enabled);

    ElemBox context_menu; // shown on top when present
    // Above the status bar's place: the library browser in the left half and the queue view in
    // the right half; the title and the library summary stand below it, in the status bar's
    // place, until the status bar exists.
    Panel<ElemTuple<Label, Label, LibraryBrowser, QueueViewer>> main_view;
    NotifOverlay notif_overlay;
    ElemBox edit_song;
    std::optional<double> idle_timeout = 60.0;
    AnimationController idle; // 0 = main view, 1 = idle display
    Clock::time_point last_interaction;
    bool settings_open = false;
    std::optional<Clock::time_point> settings_changed;
    Vec2 prev_mouse_pos;

    LibraryBrowser& library_browser() { return std::get<2>(main_view.inner().items); }
    QueueViewer& queue_viewer() { return std::get<3>(main_view.inner().items); }

    // The text of the library summary line.
    static std::string library_summary(const data::Database& db);

private:
    std::size_t len() override;
    GuiElem& at(std::size_t i) override;

    GuiElemConfig config_;
    bool library_changed_ = true;
};

} // namespace orvane::client
