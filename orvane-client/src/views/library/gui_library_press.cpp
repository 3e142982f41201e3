/*
 * Maps a row's kind and id onto the matching drag value or selection call, so that the row code
 * needs no switch of its own for these. Nothing is stored here; the state lives in the `Selected`
 * passed in.
 */
#include "views/library/gui_library_press.hpp"

namespace orvane::client {

Dragging row_dragging(RowKind kind, std::uint64_t id) {
    switch (kind) {
    case RowKind::Artist:
        return Dragging{Dragging::Artist{id}};
    case RowKind::Album:
        return Dragging{Dragging::Album{id}};
    case RowKind::Song:
        // Songs are handled after the switch, which gives the function a return on every path.
        break;
    }
    return Dragging{Dragging::Song{id}};
}

Dragging selection_dragging(const Selected& selected, const LibrarySorted& sorted,
                            const data::Database& db) {
    return Dragging{Dragging::Queues{selected.as_queue(sorted, db)}};
}

// Trusts `highlighted`, the state the caller passes, and does not ask the selection itself. The
// results of insert and remove are dropped on purpose.
void toggle_row(Selected& selected, RowKind kind, std::uint64_t id, bool highlighted) {
    switch (kind) {
    case RowKind::Artist:
        (void)(highlighted ? selected.remove_artist(id) : selected.insert_artist(id));
        return;
    case RowKind::Album:
        (void)(highlighted ? selected.remove_album(id) : selected.insert_album(id));
        return;
    case RowKind::Song:
        (void)(highlighted ? selected.remove_song(id) : selected.insert_song(id));
        return;
    }
}

bool row_selected(const Selected& selected, RowKind kind, std::uint64_t id) {
    switch (kind) {
    case RowKind::Artist:
        return selected.contains_artist(id);
    case RowKind::Album:
        return selected.contains_album(id);
    case RowKind::Song:
        break;
    }
    return selected.contains_song(id);
}

} // namespace orvane::client
