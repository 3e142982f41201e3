/*
 * Keeps a sorted, filtered list of artists, albums and songs in step with the search fields,
 * filters and selection, mostly at draw time. Events just leave marks: raised flags, queued tasks,
 * new text in a field. A draw first runs the tasks, then refreshes the search patterns, slides the
 * filter panel, sorts the library if it changed, rebuilds the filtered result, and ends with the
 * summary bar and the rows, so later steps read what earlier ones stored. The constructors create
 * the flags and filters that the browser shares with its filter panel, which is how a change made
 * there reaches the next draw.
 */
#include "views/library/gui_library.hpp"

#include "db/database.hpp"

namespace orvane::client {

namespace {

const Color kGrey{0.5f, 0.5f, 0.5f, 1};
const Color kWhite{1, 1, 1, 1};
const Color kRed{1, 0, 0, 1};
// Rows out of view keep their texts up to this many rows (a few screens).
constexpr std::size_t kKeptRowTexts = 256;

GuiElemConfig rect_at(float left, float top, float right, float bottom) {
    return GuiElemConfig(Rect{left, top, right, bottom});
}

TextField search_field(GuiElemConfig rect, const char* hint) {
    return TextField(rect, hint, kGrey, kWhite);
}

SharedFilter new_filter() {
    return std::make_shared<Mutex<Filter>>();
}

} // namespace

LibraryBrowser::LibraryBrowser(GuiElemConfig config, Clock::time_point now)
    : LibraryBrowser(config, now, BrowserTasks::make(), new_shared_flag()) {}

// Splits the task channel, with the sending end going to the filter panel's shared state and the
// receiving end to the browser. The selection flag goes both into Selected and on to the next
// constructor, where it becomes selection_changed; two separate flags would leave draw unaware of
// selection changes.
LibraryBrowser::LibraryBrowser(GuiElemConfig config, Clock::time_point now,
                               std::pair<BrowserTasks::Sender, BrowserTasks::Receiver> tasks_,
                               SharedFlag selection_flag)
    : LibraryBrowser(config, now, std::move(tasks_.second),
                     FilterPanelShared{new_shared_flag(false),
                                       new_shared_flag(false),
                                       new_shared_flag(true),
                                       {new_filter(), new_filter(), new_filter()},
                                       Selected(selection_flag),
                                       std::move(tasks_.first)},
                     selection_flag) {}

LibraryBrowser::LibraryBrowser(GuiElemConfig config, Clock::time_point now,
                               BrowserTasks::Receiver tasks_, FilterPanelShared shared,
                               SharedFlag selection_flag)
    : ContainerElement(config.with_keyboard_watch()), tasks(std::move(tasks_)),
      search_artist(search_field(rect_at(0.01f, 0.01f, 0.45f, 0.05f), "artist")),
      search_album(search_field(rect_at(0.55f, 0.01f, 0.99f, 0.05f), "album")),
      search_song(search_field(rect_at(0.01f, 0.06f, 0.99f, 0.1f), "song")),
      library_scroll_box(rect_at(0, 0.1f, 1, 1), true, LibraryRows(), {}, 0),
      filter_button(
          rect_at(0.46f, 0.01f, 0.54f, 0.05f), [](const LabelButton&) { return GuiActions{}; },
          ElemTuple<Label>(
              Label(rect_at(0, 0, 1, 1), "more", kGrey, std::nullopt, Vec2{0.5f, 0.5f}))),
      filter_panel(rect_at(0, 0, 1, 1).disabled(), shared),
      selected_info(rect_at(0, 0, 1, 1).disabled(),
                    ElemTuple<Label>(Label(rect_at(0, 0, 1, 1), "", Color{0.75f, 0.75f, 0.75f, 1},
                                           std::nullopt, Vec2{0.5f, 0.5f})),
                    Color{0, 0, 0, 0.8f}),
      filter_state(0.0f, 25.0f, 0.0f, 0.1f, 0.2f, 0.25f, now), selected(shared.selected),
      filter_panel_shown(new_shared_flag(false)),
      search_settings_changed(shared.search_settings_changed),
      selection_changed(std::move(selection_flag)),
      search_is_case_sensitive(shared.search_is_case_sensitive),
      search_prefer_start_matches(shared.search_prefer_start_matches),
      filter_songs(shared.filters[0]), filter_albums(shared.filters[1]),
      filter_artists(shared.filters[2]) {
    // Captures the shared flag rather than the browser. The click only flips the flag; the next
    // draw turns it into the animation's target.
    filter_button.action = [shown = filter_panel_shown](const LabelButton&) {
        *shown = !*shown;
        return GuiActions{};
    };
}

// The index order is also the drawing order here, so the panel and the summary bar must stay
// behind the list. The default case stands for index 6; a further child needs its own case and a
// larger len().
GuiElem& LibraryBrowser::at(std::size_t i) {
    switch (i) {
    case 0:
        return search_artist;
    case 1:
        return search_album;
    case 2:
        return search_song;
    case 3:
        return library_scroll_box;
    case 4:
        return filter_button;
    case 5:
        return filter_panel;
    default:
        return selected_info;
    }
}

// Returns whether the level was refreshed, which tells draw to rebuild the result. Unchanged text
// is skipped unless force is set, as it is when only the case setting changed and the same text
// needs a new pattern.
bool LibraryBrowser::update_search(TextField& field, SearchLevel& level, bool force) {
    if (!force && field.text() == level.text)
        return false;
    level.text = field.text();
    auto compiled = search_regex_new(level.text, !case_sensitive);
    level.regex = compiled.ok() ? std::move(*compiled) : std::nullopt;
    // A pattern that does not compile shows red; nothing passes it.
    field.label_input.content.color = compiled.ok() ? kWhite : kRed;
    return true;
}

void LibraryBrowser::update_summary() {
    const SelectedCounts counts = selected.view();
    if (counts == selected_counts)
        return;
    selected_counts = counts;
    // With nothing selected the bar fades out showing its last text.
    if (counts.any())
        std::get<0>(selected_info.inner().items).content.set_text(selection_summary(counts));
}

// Moves the bar one step per draw and asks for another frame until it rests. Opening from 0 gives
// 0.3, 0.51, 0.657 and so on, and passes 0.99 at the 13th step, where it snaps to 1; without the
// snap it would keep asking for frames long after the movement can be seen.
void LibraryBrowser::slide_summary(DrawInfo& info) {
    float s = selected_info_state;
    if (selected_counts.any() && s != 1) {
        selected_info.config_mut().enabled = true;
        s = 0.7f * s + 0.3f;
        if (s > 0.99f)
            s = 1;
    } else if (!selected_counts.any() && s != 0) {
        s = 0.7f * s;
        if (s < 0.01f) {
            s = 0;
            selected_info.config_mut().enabled = false;
        }
    }
    if (s == selected_info_state)
        return;
    selected_info_state = s;
    // The bar grows up from the bottom edge: at 1 it covers 0.95 to 1, at 0 it has no height.
    selected_info.config_mut().pos = Rect{0, 1 - 0.05f * s, 1, 1};
    if (info.window)
        info.window->request_redraw();
}

void LibraryBrowser::update_rows(DrawInfo& info) {
    const float lh = info.line_height;
    // A reference, so after the rebuild below it already shows the new rows when their heights are
    // computed.
    std::vector<ListElement>& rows = library_scroll_box.inner().rows;
    LibraryRows& list = library_scroll_box.inner();
    list.drop_hidden_texts(kKeptRowTexts);
    if (rows_stale_) {
        rows_stale_ = false;
        list.rebuild(library_filtered, selected);
    } else if (!config_.redraw || lh == rows_line_height_) {
        config_.redraw = false;
        return;
    }
    // A new line height changes the heights only; the rows stay.
    config_.redraw = false;
    rows_line_height_ = lh;
    library_scroll_box.children_heights = row_heights(rows, lh);
    library_scroll_box.config_mut().redraw = true;
}

void LibraryBrowser::draw(DrawInfo& info, Canvas&) {
    // Tasks run before the flags are read, so what they change is taken up in this same draw.
    while (auto task = tasks.try_recv())
        std::move (*task)(*this);

    bool rebuild = false;
    if (*search_settings_changed) {
        *search_settings_changed = false;
        search.prefer_start_matches = *search_prefer_start_matches;
        // Only a change of case sensitivity needs new patterns; the start-match preference is just
        // stored. case_sensitive must be set before the calls below, because update_search
        // compiles with it.
        const bool recompile = *search_is_case_sensitive != case_sensitive;
        case_sensitive = *search_is_case_sensitive;
        update_search(search_artist, search.artist, recompile);
        update_search(search_album, search.album, recompile);
        update_search(search_song, search.song, recompile);
        rebuild = true;
    }
    // The |= evaluates its right side even when rebuild is already true, so all three fields are
    // brought up to date. Joining the calls with || would skip the later ones.
    rebuild |= update_search(search_artist, search.artist, false);
    rebuild |= update_search(search_album, search.album, false);
    rebuild |= update_search(search_song, search.song, false);

    filter_state.target = *filter_panel_shown ? 1.0f : 0.0f;
    if (auto [moved, v] = filter_state.update(info.time, info.low_performance); moved) {
        if (info.window)
            info.window->request_redraw();
        // The list's top follows the panel's bottom edge. Half open, at 0.5, the panel spans 0.1
        // to 0.25 and the list starts at 0.25.
        filter_panel.config_mut().pos = Rect{0, 0.1f, 1, 0.1f + 0.3f * v};
        filter_panel.config_mut().enabled = v > 0;
        library_scroll_box.config_mut().pos = Rect{0, 0.1f + 0.3f * v, 1, 1};
    }

    if (rebuild_library) {
        rebuild_library = false;
        // The scorer is reset with the new order before the build below uses it.
        library_sorted = sort_library(info.database);
        scorer.reset(library_sorted, info.database);
        rebuild = true;
    }
    if (rebuild) {
        // The three locks are held to the end of this block, so the filters stay fixed during the
        // build. LibraryFilters takes them as artists, albums, songs, the reverse of the locking
        // order.
        auto songs = filter_songs->lock();
        auto albums = filter_albums->lock();
        auto artists = filter_artists->lock();
        library_filtered = scorer.build(library_sorted, info.database, search,
                                        LibraryFilters{*artists, *albums, *songs});
        rows_stale_ = true;
    }
    if (rebuild || *selection_changed) {
        *selection_changed = false;
        update_summary();
    }
    slide_summary(info);
    update_rows(info);
}

GuiActions LibraryBrowser::key_watch(Modifiers m, bool down, std::optional<KeyCode> key,
                                     std::uint32_t) {
    // Acts on key presses with Ctrl held, without Alt or the logo key. The select functions work
    // on library_filtered, the result of the last draw that rebuilt it.
    if (!down || !key || !m.ctrl || m.alt || m.logo)
        return {};
    if (*key == 's') {
        if (m.shift)
            select_songs(selected, library_filtered);
        else
            selected.clear();
    } else if (*key == 'a') {
        if (m.shift)
            select_albums(selected, library_filtered);
        else
            select_all(selected, library_filtered);
    }
    return {};
}

} // namespace orvane::client
