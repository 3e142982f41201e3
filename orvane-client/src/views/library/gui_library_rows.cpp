/*
 * Turns a filtered library result into a flat list of rows that hold little more than a kind and
 * an id until they are drawn. Drawing a row creates its text from the database and counts it in a
 * counter shared by the list; once too many texts exist, those of hidden rows are dropped and made
 * again when needed. Rows notice selection changes by comparing the selection's generation with
 * the one they last showed. Mouse handlers return actions for work that needs the Gui or the
 * database, and toggle the selection directly.
 */
#include "views/library/gui_library_rows.hpp"

#include <cstdio>
#include <limits>

#include "app/gui.hpp" // upward: the selection's drag is made from the Gui's browser and database
#include "db/database.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"
#include "views/gui_actions.hpp"

namespace orvane::client {

// ===== row texts =====

std::string keep_leading_space(std::string text) {
    // Only the first character is replaced: "  3:05" becomes a no-break space, an ordinary space
    // and "3:05".
    if (!text.empty() && text.front() == ' ')
        text.replace(0, 1, "\u00A0");
    return text;
}

namespace {

// The remainder keeps the output to two digits, so it fits the buffer with its terminator; 5 gives
// "05".
std::string two_digits(std::uint64_t n) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(n % 100));
    return buf;
}

const Color kGrey{0.5f, 0.5f, 0.5f, 1};

ElemBox label_row(std::string text, Color color) {
    return std::make_unique<Label>(GuiElemConfig(Rect{0, 0, 1, 1}),
                                   keep_leading_space(std::move(text)), color, std::nullopt,
                                   Vec2{0, 0.5f});
}

AdvancedItem text_item(std::string text, Color color, float scale) {
    return AdvancedItem{
        AdvancedContent{AdvancedContent::Text{Content(keep_leading_space(std::move(text)), color)}},
        scale, 1.0f};
}

// A name and its duration on one line, the duration smaller and grey.
ElemBox name_and_duration(std::string name, Color color, std::string duration,
                          float duration_scale) {
    AdvancedLabel::Lines lines(1);
    lines[0].push_back(text_item(std::move(name), color, 1.0f));
    lines[0].push_back(text_item(std::move(duration), kGrey, duration_scale));
    return std::make_unique<AdvancedLabel>(GuiElemConfig(Rect{0, 0, 1, 1}), Vec2{0, 0.5f},
                                           std::move(lines));
}

} // namespace

// Hours appear from 3,600,000 ms on: 3,599,999 gives "59:59" and 3,725,000 gives "1:02:05" (3725 s
// is 1 h, 62 % 60 = 2 min, 5 s), each after two spaces that set it off from the name. Parts of a
// second are cut off, not rounded.
std::string album_duration_text(std::uint64_t millis) {
    const std::uint64_t s = millis / 1000;
    if (millis < 3'600'000)
        return "  " + std::to_string(s / 60) + ":" + two_digits(s % 60);
    return "  " + std::to_string(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" +
           two_digits(s % 60);
}

// Has no hours part, unlike the album text: 3,725,000 ms gives "62:05".
std::string song_duration_text(std::uint64_t millis) {
    const std::uint64_t s = millis / 1000;
    return "  " + std::to_string(s / 60) + ":" + two_digits(s % 60);
}

// Ids without a song in the database are skipped, so they add nothing to the total.
std::uint64_t album_duration_millis(const data::Album& album, const data::Database& db) {
    std::uint64_t total = 0;
    for (data::SongId id : album.songs) {
        if (const data::Song* song = db.songs.get(id)) {
            // Tests for overflow by subtracting, as the sum itself would wrap around; a total that
            // does not fit is reported as the largest value.
            if (total > std::numeric_limits<std::uint64_t>::max() - song->duration_millis)
                return std::numeric_limits<std::uint64_t>::max();
            total += song->duration_millis;
        }
    }
    return total;
}

ElemBox artist_row_text(data::ArtistId id, const data::Database& db) {
    const data::Artist* artist = db.artists.get(id);
    return label_row(artist ? artist->name : "[ Artist #" + std::to_string(id) + " ]",
                     Color{81.0f / 255, 24.0f / 255, 125.0f / 255, 1});
}

ElemBox album_row_text(data::AlbumId id, const data::Database& db) {
    const Color color{8.0f / 255, 61.0f / 255, 47.0f / 255, 1};
    if (const data::Album* album = db.albums.get(id))
        return name_and_duration(album->name, color,
                                 album_duration_text(album_duration_millis(*album, db)), 0.5f);
    // An id the database does not know still gets a row, showing the id and an empty duration.
    return name_and_duration("[ Album #" + std::to_string(id) + " ]", color, "", 0.5f);
}

ElemBox song_row_text(data::SongId id, const data::Database& db) {
    const Color color{175.0f / 255, 175.0f / 255, 175.0f / 255, 1};
    if (const data::Song* song = db.songs.get(id))
        return name_and_duration(song->title, color, song_duration_text(song->duration_millis),
                                 0.6f);
    return name_and_duration("[ Song #" + std::to_string(id) + " ]", color, "", 0.6f);
}

// ===== rows =====

LibraryRow::LibraryRow(RowKind kind, std::uint64_t id, std::shared_ptr<LibraryRowShared> shared)
    : Element(GuiElemConfig(Rect{0, 0, 1, 1}).with_mouse_events()), id_(id),
      shared_(std::move(shared)), kind_(kind) {
    config_.redraw = true;
}

// Created on first use, so a row that has never been drawn or pressed carries no drawing state.
LibraryRow::Drawn& LibraryRow::drawn() {
    if (!drawn_)
        drawn_ = std::make_unique<Drawn>();
    return *drawn_;
}

ElemBox LibraryRow::make_text(const data::Database& db) const {
    switch (kind_) {
    case RowKind::Artist:
        return artist_row_text(id_, db);
    case RowKind::Album:
        return album_row_text(id_, db);
    case RowKind::Song:
        break;
    }
    return song_row_text(id_, db);
}

void LibraryRow::refresh_highlight() {
    Drawn& d = drawn();
    // Noted before the early return below. Otherwise a row whose own state did not change would
    // look the selection up again at every draw after a change elsewhere.
    d.shown_generation = shared_->selected.generation();
    const bool selected = row_selected(shared_->selected, kind_, id_);
    if (selected == d.highlighted)
        return;
    d.highlighted = selected;
    // The text is element 0 and the translucent overlay element 1. The size check on removal keeps
    // the text from being popped when there is no overlay.
    if (selected)
        d.children.elems.push_back(std::make_unique<Panel<>>(GuiElemConfig(Rect{0, 0, 1, 1}),
                                                             ElemList(), Color{1, 1, 1, 0.2f}));
    else if (d.children.elems.size() > 1)
        d.children.elems.pop_back();
}

void LibraryRow::drop_text() {
    if (!has_text())
        return;
    config_.redraw = true;
    // The count is unsigned, so it must not go below 0.
    if (shared_->texts > 0)
        --shared_->texts;
    // A press still followed keeps its part; otherwise the row is back to its ids.
    if (drawn_->press) {
        drawn_->children.elems.clear();
        // The overlay went with the text, so the flag must say so; left at true, the next refresh
        // would see no difference and add no overlay.
        drawn_->highlighted = false;
    } else {
        drawn_.reset();
    }
}

void LibraryRow::draw(DrawInfo& info, Canvas&) {
    Drawn& d = drawn();
    // The text has to exist before the highlight is refreshed, because the overlay is appended
    // behind it. The count raised here is lowered again in `drop_text`.
    if (d.children.elems.empty()) {
        d.children.elems.push_back(make_text(info.database));
        d.highlighted = false;
        config_.redraw = true;
        ++shared_->texts;
    }
    // The selection's generation tells a row whether anything was selected or deselected
    // since it last looked, so a selection change needs no new rows.
    if (config_.redraw || d.shown_generation != shared_->selected.generation()) {
        config_.redraw = false;
        refresh_highlight();
    }
    // The Gui sees the pointer leave from motion and release events; this catches the row
    // moving away under a pointer that stands still (the list scrolled).
    if (d.press && !info.pos.contains(info.mouse_pos))
        append_actions(info.actions, d.press->leave());
    d.size = info.pos.size();
}

namespace {

// Drags the whole selection, as queue nodes made with the database locked.
GuiActions drag_selection() {
    // The drag value is made when this action runs, so it holds the selection as it is then and
    // not as it was at the press.
    GuiActions out;
    out.emplace_back(GuiAction::Do{[](Gui& gui) {
        // Declared outside the block so that the database lock is released before the Gui executes
        // the drag action.
        std::optional<Dragging> value;
        {
            auto db = gui.database->lock();
            const LibraryBrowser& browser = gui.screen.library_browser();
            value = selection_dragging(browser.selected, browser.library_sorted, *db);
        }
        gui.exec_gui_action(set_dragging(std::move(*value)));
    }});
    return out;
}

} // namespace

GuiActions LibraryRow::mouse_down(MouseButton button) {
    if (button.kind != MouseButton::Kind::Left)
        return {};
    auto [press, track] = track_pointer_press(config_.pixel_pos);
    GuiActions out;
    out.push_back(std::move(track));
    // A highlighted row drags the whole selection, but only once the pointer leaves it. Any other
    // row sets itself as the drag value right at the press; releasing inside the row still counts
    // as a click.
    if (highlighted())
        press->on_leave = [] { return drag_selection(); };
    else
        out.emplace_back(set_dragging(row_dragging(kind_, id_)));
    // Kept so that `draw` can report a leave and `mouse_up` can tell a click from a drag.
    drawn().press = std::move(press);
    return out;
}

// A release without a press that began on this row is ignored.
GuiActions LibraryRow::mouse_up(MouseButton button) {
    if (button.kind != MouseButton::Kind::Left || !pressed())
        return {};
    // A click only while the pointer has not left the row since the press.
    const bool click = !drawn_->press->left;
    // `left` is read before this, since the row gives up its press here.
    drawn_->press.reset();
    if (click) {
        config_.redraw = true;
        toggle_row(shared_->selected, kind_, id_, drawn_->highlighted);
    }
    return {};
}

// Only songs have a context menu, opened with the right button.
GuiActions LibraryRow::mouse_pressed(MouseButton button) {
    if (kind_ != RowKind::Song || button.kind != MouseButton::Kind::Right)
        return {};
    GuiActions out;
    // Captures the id and not the row, which may be gone when the action runs. The song is looked
    // up then, and if it no longer exists no menu opens.
    out.emplace_back(GuiAction::Build{[id = row_id()](data::Database& db) {
        GuiActions menu;
        const data::Song* song = db.songs.get(id);
        if (!song)
            return menu;
        std::vector<ElemBox> rows;
        // The button keeps its own copy of the song, because the menu stays open after the
        // database reference has ended.
        rows.push_back(std::make_unique<Button<ElemTuple<Label>>>(
            GuiElemConfig(Rect{0, 0, 1, 1}),
            [copy = *song](const auto&) {
                GuiActions edit;
                edit.emplace_back(edit_songs({copy}));
                return edit;
            },
            ElemTuple<Label>(Label(GuiElemConfig(Rect{0, 0, 1, 1}), "Edit", Color{1, 1, 1, 1},
                                   std::nullopt, Vec2{0, 0.5f}))));
        menu.emplace_back(GuiAction::ContextMenu{std::move(rows)});
        return menu;
    }});
    return out;
}

// ===== the list =====

float ListElement::lines() const {
    switch (row.kind()) {
    case RowKind::Artist:
        return 2.5f;
    case RowKind::Album:
        return 1.5f;
    case RowKind::Song:
        break;
    }
    return 1.0f;
}

// `keep` is a threshold, not the number left over: once it is exceeded, each disabled row loses
// its text. With 300 texts, 50 of them in enabled rows, and `keep` at 200, 50 remain.
void LibraryRows::drop_hidden_texts(std::size_t keep) {
    if (*texts <= keep)
        return;
    for (ListElement& row : rows) {
        LibraryRow& r = row.library_row();
        if (!r.config().enabled && r.has_text())
            r.drop_text();
    }
}

void LibraryRows::rebuild(const LibraryFiltered& result, const Selected& selected) {
    // New rows get a new shared block whose count starts at 0, as none of them has a text yet.
    auto shared = std::make_shared<LibraryRowShared>(LibraryRowShared{selected, 0});
    rows = build_rows(result, shared);
    // Points at the counter but shares ownership of the whole block, so the counter stays valid
    // even if `rows` is emptied.
    texts = std::shared_ptr<std::size_t>(shared, &shared->texts);
}

std::vector<ListElement> build_rows(const LibraryFiltered& result,
                                    const std::shared_ptr<LibraryRowShared>& shared) {
    // Counts first so that the vector is allocated once: an artist with 2 singles and one album of
    // 10 songs adds 1 + 2 + 1 = 4, then 10, so 14 rows.
    std::size_t n = 0;
    for (const FilteredArtist& artist : result) {
        n += 1 + artist.singles.size() + artist.albums.size();
        for (const FilteredAlbum& album : artist.albums)
            n += album.songs.size();
    }
    std::vector<ListElement> rows;
    rows.reserve(n);
    auto add = [&](RowKind kind, std::uint64_t id) {
        rows.push_back(ListElement{LibraryRow(kind, id, shared)});
    };
    // Fixes the display order: the artist, the singles, then each album directly followed by its
    // songs.
    for (const FilteredArtist& artist : result) {
        add(RowKind::Artist, artist.id);
        for (const ScoredSong& song : artist.singles)
            add(RowKind::Song, song.id);
        for (const FilteredAlbum& album : artist.albums) {
            add(RowKind::Album, album.id);
            for (const ScoredSong& song : album.songs)
                add(RowKind::Song, song.id);
        }
    }
    return rows;
}

// One height per row in the same order; with a line height of 20, an artist, an album and a song
// give 50, 30 and 20.
std::vector<float> row_heights(const std::vector<ListElement>& rows, float line_height) {
    std::vector<float> heights;
    heights.reserve(rows.size());
    for (const ListElement& row : rows)
        heights.push_back(row.lines() * line_height);
    return heights;
}

} // namespace orvane::client
