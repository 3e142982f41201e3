/*
 * Builds the root element with a fixed layout and hands its children out by index through len and
 * at. An update of the library or the queue only sets a flag, and the next draw rewrites the
 * summary label from the database. The context menu and the song editor are optional, so their
 * presence shifts the child indices, and len and at must agree on the same order.
 */
#include "gui_screen.hpp"

#include "gui_edit_song.hpp"

namespace orvane::client {

namespace {

const Color kWhite{1, 1, 1, 1};

} // namespace

GuiScreen::GuiScreen(NotifOverlay overlay, float /*line_height*/,
                     double /*scroll_pixels_multiplier*/, double /*scroll_lines_multiplier*/,
                     double /*scroll_pages_multiplier*/, Clock::time_point now)
    : main_view(GuiElemConfig(Rect{0, 0, 1, 0.9f}),
                ElemTuple<Label, Label, LibraryBrowser, QueueViewer>(
                    // Below the main view: rows 0.9 to 1 of the window.
                    Label(GuiElemConfig(Rect{0.01f, 1.0f, 0.3f, 1.1f}), "Orvane Client", kWhite,
                          std::nullopt, Vec2{0, 0.5f}),
                    Label(GuiElemConfig(Rect{0.3f, 1.0f, 0.99f, 1.1f}), "",
                          Color{0.7f, 0.7f, 0.7f, 1}, std::nullopt, Vec2{1, 0.5f}),
                    LibraryBrowser(GuiElemConfig(Rect{0, 0, 0.5f, 1}), now),
                    QueueViewer(GuiElemConfig(Rect{0.5f, 0.03f, 1, 1}))),
                Color{0.08f, 0.08f, 0.1f, 1}),
      notif_overlay(std::move(overlay)), idle(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, now),
      last_interaction(now), config_(GuiElemConfig(Rect{0, 0, 1, 1})
                                         .with_mouse_events()
                                         .with_keyboard_watch()
                                         .with_keyboard_focus()) {}

std::string GuiScreen::library_summary(const data::Database& db) {
    return std::to_string(db.artists.size()) + " artists, " + std::to_string(db.albums.size()) +
           " albums, " + std::to_string(db.songs.size()) + " songs" +
           (db.playing ? ", playing" : "");
}

void GuiScreen::draw(DrawInfo& info, Canvas& /*canvas*/) {
    if (library_changed_) {
        library_changed_ = false;
        // Item 1 is the label built with empty text. The flag starts out true, so the first draw
        // fills it in. A change to the tuple's order must be carried over here and to
        // library_browser and queue_viewer.
        std::get<1>(main_view.inner().items).content.set_text(library_summary(info.database));
    }
}

void GuiScreen::set_idle_back_button(bool /*enabled*/) {}
void GuiScreen::set_power_saver_text(std::string /*text*/) {}
void GuiScreen::edit_songs(std::vector<data::Song> songs, Clock::time_point now) {
    edit_song = std::make_unique<EditorForSongs>(std::move(songs), now);
}

void GuiScreen::set_covered_views_enabled(bool enabled) {
    // Only the main view is switched; the menu, the notifications and the editor keep their state.
    main_view.config_mut().enabled = enabled;
}

// Children in this order: the context menu (if open), the main view, the notification
// overlay, the song editor (if open).
std::size_t GuiScreen::len() {
    return 2 + (context_menu ? 1 : 0) + (edit_song ? 1 : 0);
}

GuiElem& GuiScreen::at(std::size_t i) {
    if (context_menu) {
        if (i == 0)
            return *context_menu;
        // Takes the menu out of the count: with the menu and the editor open, index 3 becomes 2
        // and reaches the editor.
        --i;
    }
    if (i == 0)
        return main_view;
    if (i == 1)
        return notif_overlay;
    // Requires i < len(): without an editor there is nothing to dereference here.
    return *edit_song;
}

} // namespace orvane::client
