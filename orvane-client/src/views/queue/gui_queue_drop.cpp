/*
 * Turns a drop on the queue view into queue commands and corrects the target when the dropped node
 * is the one being moved. drop_on_queue first asks the tracker for the final place, then hands
 * dragged_add_to_queue a maker that wraps the nodes in the command for that place. The tracker's
 * single pending move sits behind a mutex and advances from start through applied to rows_rebuilt.
 * A drop before that last step has its place shifted past the removed node; a later one is used
 * unchanged, because the rows already carry the new paths.
 */
#include "views/queue/gui_queue_drop.hpp"

#include <algorithm>

#include "util/overload.hpp"

namespace orvane::client {

using data::IndexPath;
using data::Queue;

std::optional<Queue> add_to_queue_album_by_id(data::AlbumId id, const data::Database& db) {
    const data::Album* album = db.albums.get(id);
    if (!album)
        return std::nullopt;
    std::vector<Queue> songs;
    songs.reserve(album->songs.size());
    for (data::SongId s : album->songs)
        songs.push_back(Queue::song(s));
    return Queue::folder(std::move(songs), album->name);
}

std::optional<Queue> add_to_queue_artist_by_id(data::ArtistId id, const data::Database& db) {
    const data::Artist* artist = db.artists.get(id);
    if (!artist)
        return std::nullopt;
    std::vector<Queue> children;
    for (data::SongId s : artist->singles)
        children.push_back(Queue::song(s));
    for (data::AlbumId a : artist->albums)
        if (auto album = add_to_queue_album_by_id(a, db))
            children.push_back(std::move(*album));
    return Queue::folder(std::move(children), artist->name);
}

GuiActions dragged_add_to_queue(Dragging dragging, QueueCommandMaker make_command) {
    GuiActions out;
    auto send = [&](std::vector<Queue> nodes) {
        out.emplace_back(send_command(make_command(std::move(nodes))));
    };
    // Artists and albums become nodes only with the database locked, after the dispatch.
    auto build = [&](auto make_node) {
        // The step runs after this function has returned, so it holds the id and the command maker
        // by value; a reference to either would dangle.
        out.emplace_back(
            GuiAction::Build{[make_node, make_command](data::Database& db) mutable -> GuiActions {
                std::optional<Queue> node = make_node(db);
                GuiActions more;
                if (node) {
                    std::vector<Queue> nodes;
                    nodes.push_back(std::move(*node));
                    more.emplace_back(send_command(make_command(std::move(nodes))));
                }
                return more;
            }});
    };
    // Filled with push_back because an initializer list would copy the node.
    auto send_one = [&](Queue node) {
        std::vector<Queue> nodes;
        nodes.push_back(std::move(node));
        send(std::move(nodes));
    };
    std::visit(Overload{
                   [&](Dragging::Song& d) { send_one(Queue::song(d.id)); },
                   [&](Dragging::Queue& d) { send_one(std::move(d.node)); },
                   [&](Dragging::Queues& d) { send(std::move(d.nodes)); },
                   [&](Dragging::Album& d) {
                       build([id = d.id](const data::Database& db) {
                           return add_to_queue_album_by_id(id, db);
                       });
                   },
                   [&](Dragging::Artist& d) {
                       build([id = d.id](const data::Database& db) {
                           return add_to_queue_artist_by_id(id, db);
                       });
                   },
               },
               dragging.v);
    return out;
}

proto::Command QueueDrop::command(std::vector<Queue> nodes) const {
    if (const auto* a = std::get_if<Append>(&v))
        return proto::Command::QueueAdd{a->path, std::move(nodes)};
    const auto& i = std::get<Insert>(v);
    return proto::Command::QueueInsert{i.path, i.position, std::move(nodes)};
}

namespace {

// The size test must come first: std::equal takes its length from the prefix and would read past
// the end of a shorter path. Equal paths match, and so does an empty prefix.
bool has_prefix(const IndexPath& path, const IndexPath& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace

// With {2, 1} removed, level is 1, gone is 1 and parent is {2}. A target path {2, 4, 0} becomes
// {2, 3, 0}, an Insert into {2} at position 3 goes to position 2, and {3, 1} stays. Position 1
// stays too: before the removed node is the same gap as before its successor.
QueueDrop shift_past_removed(const QueueDrop& place, const IndexPath& removed) {
    if (removed.empty())
        return place; // the root is never removed
    const std::size_t level = removed.size() - 1;
    const std::size_t gone = removed[level];
    const IndexPath parent(removed.begin(), removed.end() - 1);
    const IndexPath& target =
        std::visit([](const auto& p) -> const IndexPath& { return p.path; }, place.v);

    // Dropped onto the moved node itself or into it: there is nowhere else it can go.
    if (has_prefix(target, removed))
        return QueueDrop{QueueDrop::Insert{parent, gone}};

    QueueDrop out = place;
    // A path through a later sibling of the removed node.
    auto shift_path = [&](IndexPath& path) {
        // A path no longer than the parent has no index at this level, so the length is tested
        // before path[level] is read.
        if (path.size() > level && has_prefix(path, parent) && path[level] > gone)
            --path[level];
    };
    std::visit(Overload{
                   [&](QueueDrop::Append& p) { shift_path(p.path); },
                   [&](QueueDrop::Insert& p) {
                       shift_path(p.path);
                       // A position after the removed node in its own parent.
                       if (p.path == parent && p.position > gone)
                           --p.position;
                   },
               },
               out.v);
    return out;
}

// Replaces a move still pending from an earlier drag, with both flags back to false.
void QueueMoveTracker::start(IndexPath path, Queue node) {
    *move_.lock() = Move{std::move(path), std::move(node)};
}

// place_for recognises the moved node by value, so a leftover move could be matched by an equal
// node dragged without a removal.
void QueueMoveTracker::clear() {
    move_.lock()->reset();
}

void QueueMoveTracker::applied(const proto::Command& command) {
    const auto* remove = command.as<proto::Command::QueueRemove>();
    if (!remove)
        return;
    auto move = move_.lock();
    // The path is compared with the one recorded at the start of the drag; removals of other nodes
    // leave the move as it is.
    if (*move && !(*move)->removal_applied && remove->path == (*move)->removed)
        (*move)->removal_applied = true;
}

// A rebuild before the removal is applied changes nothing here: its rows still have the old paths,
// and a drop on them still needs the shift.
void QueueMoveTracker::rows_rebuilt() {
    auto move = move_.lock();
    if (*move && (*move)->removal_applied)
        (*move)->rows_rebuilt = true;
}

QueueDrop QueueMoveTracker::place_for(const QueueDrop& place, const Dragging& dragging) {
    const auto* dropped = std::get_if<Dragging::Queue>(&dragging.v);
    auto move = move_.lock();
    // Any other dragged value keeps its place and leaves the move pending.
    if (!dropped || !*move || !((*move)->node == dropped->node))
        return place;
    QueueDrop out = (*move)->rows_rebuilt ? place : shift_past_removed(place, (*move)->removed);
    move->reset();
    return out;
}

GuiActions drop_on_queue(Dragging dragging, const QueueDrop& place, QueueMoveTracker& moves) {
    // Has to come before dragging is moved from, since the tracker compares the node inside it.
    QueueDrop where = moves.place_for(place, dragging);
    return dragged_add_to_queue(std::move(dragging),
                                [where = std::move(where)](std::vector<Queue> nodes) {
                                    return where.command(std::move(nodes));
                                });
}

} // namespace orvane::client
