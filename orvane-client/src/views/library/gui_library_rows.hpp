// The rows of the library browser's list: one element per artist, album and song of the
// result, and the container the list's scroll box reaches them through.
//
// Rows are cheap: a row makes its text element only when it is first drawn, so a result of
// 112,000 rows costs little more than its ids and layouts, and a resize or a new line height
// changes only the heights, never the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_press.hpp"
#include "views/library/gui_library_press.hpp"
#include "views/library/gui_library_search.hpp"
#include "views/library/gui_library_selected.hpp"

namespace orvane::client {

// ===== row texts =====

// A text that begins with a space gets a no-break space in its place, which the text layout
// keeps.
std::string keep_leading_space(std::string text);
// "  m:ss" below an hour, "  h:mm:ss" from an hour on.
std::string album_duration_text(std::uint64_t millis);
// "  m:ss", the minutes not split into hours.
std::string song_duration_text(std::uint64_t millis);
// The sum of the durations of the album's songs that the database knows, saturating.
std::uint64_t album_duration_millis(const data::Album& album, const data::Database& db);

// The text elements of the rows, at (0, 0)-(1, 1) of the row, left-aligned and vertically
// centred; records the database does not know read "[ Artist #<id> ]" and so on.
ElemBox artist_row_text(data::ArtistId id, const data::Database& db);
ElemBox album_row_text(data::AlbumId id, const data::Database& db);
ElemBox song_row_text(data::SongId id, const data::Database& db);

// ===== rows =====

// What every row of one list shares: the selection and the count of rows that hold a text
// element.
struct LibraryRowShared {
    Selected selected;
    std::size_t texts = 0;
};

// One row: its text element, and while it is selected a highlight under it. A left click
// toggles its id in the selection; a press on an unselected row drags the row, a press on a
// selected row that then leaves it drags the whole selection. A right click on a song row
// opens a menu with one entry, "Edit", that opens the song editor.
//
// A row that was never drawn holds only its kind, its id and its layout; the text, the
// highlight and a followed press live in a part made at the first draw or press.
class LibraryRow final : public Element {
public:
    LibraryRow(RowKind kind, std::uint64_t id, std::shared_ptr<LibraryRowShared> shared);

    ChildRange children() override { return drawn_ ? drawn_->children.iter() : ChildRange(); }
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions mouse_down(MouseButton button) override;
    GuiActions mouse_up(MouseButton button) override;
    GuiActions mouse_pressed(MouseButton button) override;

    RowKind kind() const { return kind_; }
    std::uint64_t row_id() const { return id_; }
    bool highlighted() const { return drawn_ && drawn_->highlighted; }
    // A left press on the row that is still being followed.
    bool pressed() const { return drawn_ && drawn_->press != nullptr; }
    Vec2 size() const { return drawn_ ? drawn_->size : Vec2{}; }
    bool has_text() const { return drawn_ && !drawn_->children.elems.empty(); }
    // Drops the text element (and the highlight); the next draw makes them again.
    void drop_text();

private:
    struct Drawn {
        ElemList children; // the text, then the highlight while selected
        SharedPointerPress press;
        Vec2 size;
        bool highlighted = false;
        std::uint64_t shown_generation = 0; // of the selection when the highlight was refreshed
    };

    Drawn& drawn();
    ElemBox make_text(const data::Database& db) const;
    void refresh_highlight();

    std::uint64_t id_;
    std::shared_ptr<LibraryRowShared> shared_;
    std::unique_ptr<Drawn> drawn_;
    RowKind kind_;
};

// One row of the list and its height in line heights (2.5 artist, 1.5 album, 1 song).
struct ListElement {
    LibraryRow row;

    GuiElem& elem() { return row; }
    LibraryRow& library_row() { return row; }
    float lines() const;
};

// The list's rows in result order: each artist, its singles, then each album and its songs.
class LibraryRows final : public GuiElemChildren {
public:
    std::size_t len() override { return rows.size(); }
    GuiElem& at(std::size_t i) override { return rows[i].elem(); }

    // Drops the texts of rows out of view once more than `keep` rows hold one: a text holds
    // its rendered pixels, and scrolling through a large library would otherwise keep them
    // all.
    void drop_hidden_texts(std::size_t keep);

    // Replaces the rows with those of a result, sharing `selected`.
    void rebuild(const LibraryFiltered& result, const Selected& selected);

    std::vector<ListElement> rows;
    // How many rows hold a text element; the rows count it.
    std::shared_ptr<std::size_t> texts = std::make_shared<std::size_t>(0);
};

// The rows of a result, sharing `shared`.
std::vector<ListElement> build_rows(const LibraryFiltered& result,
                                    const std::shared_ptr<LibraryRowShared>& shared);
// Their heights in pixels for a line height.
std::vector<float> row_heights(const std::vector<ListElement>& rows, float line_height);

} // namespace orvane::client
