// LibraryBrowser: the left half of the main view. One scrolling list of the library's artists,
// each followed by its singles and its albums, each album by its songs, as the three search
// fields, the filters and the match scores leave and order them; a slide-in filter panel; a bar
// that sums up the selection.
//
// Work per event, for a library of 100,000 songs: a library update sorts the artists once; a
// search, filter or setting change rebuilds the result from kept scores (gui_library_search);
// a selection change only refreshes the visible rows' highlights and the summary; a resize or a
// new line height only recomputes row heights. Rows make their texts when first drawn.
#pragma once

#include <array>
#include <utility>

#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"
#include "toolkit/gui_text_field.hpp"
#include "views/library/gui_library_filter_panel.hpp"
#include "views/library/gui_library_rows.hpp"
#include "views/library/gui_library_search.hpp"
#include "views/library/gui_library_selected.hpp"

namespace orvane::client {

class LibraryBrowser final : public ContainerElement {
public:
    LibraryBrowser(GuiElemConfig config, Clock::time_point now);

    // Later children (filter panel, summary bar) are drawn over the list.
    bool draw_rev() const override { return false; }
    void draw(DrawInfo& info, Canvas& canvas) override;
    // Ctrl+S clears the selection; Ctrl+A selects all that is listed, Ctrl+Shift+A the listed
    // albums and Ctrl+Shift+S the listed songs.
    GuiActions key_watch(Modifiers modifiers, bool down, std::optional<KeyCode> key,
                         std::uint32_t scancode) override;
    void updated_library() override { rebuild_library = true; }

    BrowserTasks::Receiver tasks;
    TextField search_artist;
    TextField search_album;
    TextField search_song;
    ScrollBox<LibraryRows> library_scroll_box;
    LabelButton filter_button;
    FilterPanel filter_panel;
    Panel<ElemTuple<Label>> selected_info;
    AnimationController filter_state; // 0 closed, 1 open

    LibrarySorted library_sorted;
    LibraryFiltered library_filtered;
    Selected selected;
    LibrarySearch search; // the texts and patterns in use, and the search mode

    SharedFlag filter_panel_shown;
    // Searches, filters or settings changed.
    SharedFlag search_settings_changed;
    // The selection changed; bound to `selected`. Nothing is rescored for it.
    SharedFlag selection_changed;
    SharedFlag search_is_case_sensitive;
    SharedFlag search_prefer_start_matches;
    SharedFilter filter_songs, filter_albums, filter_artists;

    SelectedCounts selected_counts;
    float selected_info_state = 0; // how far the summary bar is shown
    bool rebuild_library = true;
    bool case_sensitive = false; // what the patterns were compiled with

    // The result is rebuilt from kept scores (see LibraryScorer).
    LibraryScorer scorer;

private:
    LibraryBrowser(GuiElemConfig config, Clock::time_point now,
                   std::pair<BrowserTasks::Sender, BrowserTasks::Receiver> tasks,
                   SharedFlag selection_flag);
    LibraryBrowser(GuiElemConfig config, Clock::time_point now, BrowserTasks::Receiver tasks,
                   FilterPanelShared shared, SharedFlag selection_flag);

    std::size_t len() override { return 7; }
    GuiElem& at(std::size_t i) override;
    bool update_search(TextField& field, SearchLevel& level, bool force);
    void update_summary();
    void slide_summary(DrawInfo& info);
    void update_rows(DrawInfo& info);

    bool rows_stale_ = true;
    float rows_line_height_ = 0;
};

} // namespace orvane::client
