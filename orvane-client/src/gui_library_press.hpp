// What a left press on a library row turns into: a click that toggles the row's selection, a
// drag of the row itself, or a drag of the whole selection.
//
// The pointer's leaving the row is decided from every position the window reports while the
// button is held: each motion event, the release, and each frame. Frames alone are not
// enough, since the window layer handles all queued input before it draws, so a press, a move
// out of the row and the release can arrive between two frames.
#pragma once

#include <optional>

#include "data/database.hpp"
#include "gui_library_search.hpp"
#include "gui_library_selected.hpp"
#include "gui_types.hpp"

namespace orvane::client {

enum class RowKind : std::uint8_t { Artist, Album, Song };

// One row's press, from the left button going down on it to the release or until the pointer
// leaves it.
class RowPress {
public:
    // Left button down on the row. A row that is not highlighted is dragged at once (its own
    // value, see row_dragging); true then.
    bool down(bool highlighted);
    // The pointer is at `pos` and the row at `rect`. True exactly once per press: when the
    // pointer has just left the row; the caller then drags the selection if the row is
    // highlighted. Inside means left <= x < right and top <= y < bottom.
    bool pointer_at(Vec2 pos, Rect rect);
    // Left release: true when it completes a click (the pointer never left the row).
    bool up();

    bool pressed() const { return pressed_; }

private:
    bool pressed_ = false;
};

// The drag value of one row: Dragging::Artist, Dragging::Album or Dragging::Song of its id.
Dragging row_dragging(RowKind kind, std::uint64_t id);

// The drag value of the whole selection: Dragging::Queues of Selected::as_queue.
Dragging selection_dragging(const Selected& selected, const LibrarySorted& sorted,
                            const data::Database& db);

// Toggles the row's id in the selection: removed when the row shows as selected, else added.
void toggle_row(Selected& selected, RowKind kind, std::uint64_t id, bool highlighted);

// Whether the row's id is selected.
bool row_selected(const Selected& selected, RowKind kind, std::uint64_t id);

} // namespace orvane::client
