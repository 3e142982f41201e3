// What a left press on a library row turns into: a click that toggles the row's selection, a
// drag of the row itself, or a drag of the whole selection. The rows follow their presses with
// PointerPress (gui_press.hpp), so that leaving the row is seen from motion and release events
// too, not only at the next frame.
#pragma once

#include <optional>

#include "db/database.hpp"
#include "views/gui_actions.hpp"
#include "views/library/gui_library_search.hpp"
#include "views/library/gui_library_selected.hpp"

namespace orvane::client {

enum class RowKind : std::uint8_t { Artist, Album, Song };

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
