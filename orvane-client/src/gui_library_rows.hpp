// The rows of the library browser's list: one element per artist, album and song of the
// result, and the container the list's scroll box reaches them through.
//
// Rows are cheap: a row makes its text element only when it is first drawn, so a result of
// 112,000 rows costs little more than its ids, and a resize or a new line height changes only
// the heights, never the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gui_base.hpp"
#include "gui_library_press.hpp"
#include "gui_library_search.hpp"
#include "gui_library_selected.hpp"
#include "gui_press.hpp"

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

// One row: its text element, and while it is selected a highlight under it. A left click
// toggles its id in the selection; a press on an unselected row drags the row, a press on a
// selected row that then leaves it drags the whole selection.
class LibraryRow : public GuiElem {
public:
    // `texts` counts the rows of the list that hold a text element.
    LibraryRow(RowKind kind, Selected selected, std::uint64_t id,
               std::shared_ptr<std::size_t> texts);

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return children_.iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions mouse_down(MouseButton button) override;
    GuiActions mouse_up(MouseButton button) override;

    RowKind kind() const { return kind_; }
    std::uint64_t row_id() const { return id_; }
    bool highlighted() const { return highlighted_; }
    // A left press on the row that is still being followed.
    bool pressed() const { return press_ != nullptr; }
    Vec2 size() const { return size_; }
    bool has_text() const { return !children_.elems.empty(); }
    // Drops the text element (and the highlight); the next draw makes them again.
    void drop_text();

protected:
    virtual ElemBox make_text(const data::Database& db) const = 0;

private:
    void refresh_highlight();

    Selected selected_;
    std::shared_ptr<std::size_t> texts_;
    std::uint64_t id_;
    RowKind kind_;
    Vec2 size_;
    ElemList children_;
    GuiElemConfig config_;
    SharedPointerPress press_;
    bool highlighted_ = false;
    std::uint64_t shown_generation_ = 0; // of the selection when the highlight was refreshed
};

class ListArtist final : public LibraryRow {
public:
    ListArtist(Selected selected, data::ArtistId id, std::shared_ptr<std::size_t> texts)
        : LibraryRow(RowKind::Artist, std::move(selected), id, std::move(texts)) {}

protected:
    ElemBox make_text(const data::Database& db) const override {
        return artist_row_text(row_id(), db);
    }
};

class ListAlbum final : public LibraryRow {
public:
    ListAlbum(Selected selected, data::AlbumId id, std::shared_ptr<std::size_t> texts)
        : LibraryRow(RowKind::Album, std::move(selected), id, std::move(texts)) {}

protected:
    ElemBox make_text(const data::Database& db) const override {
        return album_row_text(row_id(), db);
    }
};

// A right click opens a menu with one entry, "Edit", that opens the song editor.
class ListSong final : public LibraryRow {
public:
    ListSong(Selected selected, data::SongId id, std::shared_ptr<std::size_t> texts)
        : LibraryRow(RowKind::Song, std::move(selected), id, std::move(texts)) {}

    GuiActions mouse_pressed(MouseButton button) override;

protected:
    ElemBox make_text(const data::Database& db) const override {
        return song_row_text(row_id(), db);
    }
};

// One row of the list and its height in line heights (2.5 artist, 1.5 album, 1 song).
struct ListElement {
    std::variant<ListArtist, ListAlbum, ListSong> row;

    GuiElem& elem() {
        return std::visit([](auto& r) -> GuiElem& { return r; }, row);
    }
    LibraryRow& library_row() {
        return std::visit([](auto& r) -> LibraryRow& { return r; }, row);
    }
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

    std::vector<ListElement> rows;
    // How many rows hold a text element; the rows count it.
    std::shared_ptr<std::size_t> texts = std::make_shared<std::size_t>(0);
};

// The rows of a result, sharing `selected` and counting their texts in `texts`.
std::vector<ListElement> build_rows(const LibraryFiltered& result, const Selected& selected,
                                    const std::shared_ptr<std::size_t>& texts);
// Their heights in pixels for a line height.
std::vector<float> row_heights(const std::vector<ListElement>& rows, float line_height);

} // namespace orvane::client
