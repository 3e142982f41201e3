// What the views' actions carry of the library's and the protocol's types, which the toolkit
// holds only by name: the value a drag carries (Dragging), and the actions that send a command,
// open the song editor and start a drag, made here where those types are complete.
#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "data/ids.hpp"
#include "data/queue.hpp"
#include "data/song.hpp"
#include "proto/command.hpp"
#include "toolkit/gui_types.hpp"

namespace orvane::client {

// What the mouse carries during a drag: rows of the library browser (one artist, album or
// song, or the whole selection as queue nodes) or a row of the queue.
struct Dragging {
    struct Artist {
        data::ArtistId id = 0;
    };
    struct Album {
        data::AlbumId id = 0;
    };
    struct Song {
        data::SongId id = 0;
    };
    struct Queue {
        data::Queue node;
    };
    struct Queues {
        std::vector<data::Queue> nodes;
    };
    std::variant<Artist, Album, Song, Queue, Queues> v;
};

// `value` as the toolkit holds it.
inline Opaque<Dragging> drag_value(Dragging value) {
    return make_opaque<Dragging>(std::move(value));
}

// Writes `command` on the main connection.
inline GuiAction::SendCommand send_command(proto::Command command) {
    return {make_opaque<proto::Command>(std::move(command))};
}

// Opens the song editor for `songs`.
inline GuiAction::EditSongs edit_songs(std::vector<data::Song> songs) {
    return {make_opaque<std::vector<data::Song>>(std::move(songs))};
}

// Starts dragging `value`, drawn by `marker` (the default circle when none).
inline GuiAction::SetDragging set_dragging(Dragging value,
                                           std::optional<DragMarker> marker = std::nullopt) {
    return {DragState{drag_value(std::move(value)), std::move(marker)}};
}

} // namespace orvane::client
