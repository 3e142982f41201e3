// What a drop on the queue view sends: the queue nodes a dragged value becomes, the place in
// the queue a drop target stands for, and the tracking of a queue row that is being moved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "data/queue.hpp"
#include "db/database.hpp"
#include "proto/command.hpp"
#include "toolkit/gui_base.hpp"
#include "util/mutex.hpp"
#include "views/gui_actions.hpp"

namespace orvane::client {

// A Folder named after the album holding one Song node per song of the album, in album order;
// none when the mirror does not know the album. Song ids are not looked up.
std::optional<data::Queue> add_to_queue_album_by_id(data::AlbumId id, const data::Database& db);
// A Folder named after the artist: the artist's singles, then one album folder per album the
// mirror knows; none when the mirror does not know the artist.
std::optional<data::Queue> add_to_queue_artist_by_id(data::ArtistId id, const data::Database& db);

// Turns the nodes of a drop into the one command that places them.
using QueueCommandMaker = std::function<proto::Command(std::vector<data::Queue>)>;

// The action of a drop: songs and queue nodes are sent at once; artists and albums become
// nodes in a step that runs with the database locked, and send nothing when the mirror no
// longer knows them.
GuiActions dragged_add_to_queue(Dragging dragging, QueueCommandMaker make_command);

// A place in the queue that a drop target stands for.
struct QueueDrop {
    // Append inside the node at `path` (QueueAdd).
    struct Append {
        data::IndexPath path;
        bool operator==(const Append&) const = default;
    };
    // Insert into the Folder at `path` before `position` (QueueInsert).
    struct Insert {
        data::IndexPath path;
        std::size_t position = 0;
        bool operator==(const Insert&) const = default;
    };
    std::variant<Append, Insert> v;

    bool operator==(const QueueDrop&) const = default;
    proto::Command command(std::vector<data::Queue> nodes) const;
};

// The same place in the queue once the node at `removed` is gone: later siblings of the
// removed node and everything below them move up by one. A place at or inside the removed node
// no longer exists; the drop then puts the node back where it was.
QueueDrop shift_past_removed(const QueueDrop& place, const data::IndexPath& removed);

// A queue row that is being moved. Its QueueRemove is sent when the drag starts, but the rows
// on screen keep the paths of the queue before the removal until the mirror has applied the
// server's echo of it and the view has rebuilt its rows. A drop on such an older row is moved
// past the removed node, so that the node lands where the user saw the target.
class QueueMoveTracker {
public:
    // A row starts moving `node` from `path`; its QueueRemove goes out after this frame.
    void start(data::IndexPath path, data::Queue node);
    // A drag from the queue that removes nothing starts.
    void clear();
    // Every command the mirror applies (receiver thread, with the database locked).
    void applied(const proto::Command& command);
    // The view rebuilt its rows from the mirror (GUI thread, with the database locked).
    void rows_rebuilt();
    // Where a drop of `dragging` on a target standing for `place` lands. The drop of the moved
    // node ends the move.
    QueueDrop place_for(const QueueDrop& place, const Dragging& dragging);

private:
    struct Move {
        data::IndexPath removed;
        data::Queue node;
        bool removal_applied = false; // the mirror has applied the QueueRemove
        bool rows_rebuilt = false;    // and the rows on screen were built after that
    };
    Mutex<std::optional<Move>> move_;
};

using SharedQueueMoveTracker = std::shared_ptr<QueueMoveTracker>;

// The actions of a drop on a queue target standing for `place`.
GuiActions drop_on_queue(Dragging dragging, const QueueDrop& place, QueueMoveTracker& moves);

} // namespace orvane::client
