// Drops on the queue view: the nodes each dragged value becomes, the shift of a drop place past
// a moved node, and the tracking of a move from the drag start to the drop.
#include <gtest/gtest.h>

#include "queue_test_support.hpp"
#include "views/queue/gui_queue_drop.hpp"

namespace orvane::client {
namespace {

using C = proto::Command;
using data::IndexPath;
using data::Queue;
using test::sent_commands;

QueueDrop append(IndexPath p) {
    return QueueDrop{QueueDrop::Append{std::move(p)}};
}
QueueDrop insert(IndexPath p, std::size_t position) {
    return QueueDrop{QueueDrop::Insert{std::move(p), position}};
}

struct Library {
    data::Database db = data::Database::new_clientside();
    Library() {
        db.artists.insert_or_assign(1, data::Artist{1, "Artist", {10, 11}, {5, 6}, {}, {}});
        db.albums.insert_or_assign(10, data::Album{10, "First", 1, {1, 2}, {}, {}});
        // Album 11 is not in the mirror.
    }
};

TEST(QueueDrop, EachDraggedKindBecomesNodes) {
    Library lib;
    const QueueDrop place = insert({}, 2);
    struct Case {
        Dragging dragging;
        std::vector<Queue> nodes; // empty: nothing is sent
    };
    const Queue album = Queue::folder({Queue::song(1), Queue::song(2)}, "First");
    const Case cases[] = {
        {Dragging{Dragging::Song{77}}, {Queue::song(77)}}, // not looked up
        {Dragging{Dragging::Queue{Queue::loop(Queue::song(3), 2)}},
         {Queue::loop(Queue::song(3), 2)}},
        {Dragging{Dragging::Queues{{Queue::song(4), album}}}, {Queue::song(4), album}},
        {Dragging{Dragging::Album{10}}, {album}},
        {Dragging{Dragging::Album{11}}, {}},
        // Singles first, then the albums the mirror knows.
        {Dragging{Dragging::Artist{1}},
         {Queue::folder({Queue::song(5), Queue::song(6), album}, "Artist")}},
        {Dragging{Dragging::Artist{2}}, {}},
    };
    for (const Case& c : cases) {
        QueueMoveTracker moves;
        auto cmds = sent_commands(drop_on_queue(c.dragging, place, moves), lib.db);
        if (c.nodes.empty()) {
            EXPECT_TRUE(cmds.empty());
            continue;
        }
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0], C(C::QueueInsert{{}, 2, c.nodes}));
    }
}

TEST(QueueDrop, ArtistsAndAlbumsAreLookedUpWhenTheStepRuns) {
    Library lib;
    QueueMoveTracker moves;
    GuiActions actions = drop_on_queue(Dragging{Dragging::Album{10}}, append({}), moves);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(actions[0].is<GuiAction::Build>());
    lib.db.albums.erase(10); // gone before the GUI runs the step
    EXPECT_TRUE(sent_commands(std::move(actions), lib.db).empty());
}

TEST(QueueDrop, PlacesBecomeAddOrInsert) {
    EXPECT_EQ(append({2, 0}).command({Queue::song(1)}), C(C::QueueAdd{{2, 0}, {Queue::song(1)}}));
    EXPECT_EQ(insert({1}, 3).command({Queue::song(1)}),
              C(C::QueueInsert{{1}, 3, {Queue::song(1)}}));
}

TEST(QueueDrop, ShiftPastARemovedNode) {
    struct Case {
        IndexPath removed;
        QueueDrop place;
        QueueDrop shifted;
    };
    const Case cases[] = {
        // Later siblings move up; earlier ones and other branches stay.
        {{1}, insert({}, 4), insert({}, 3)},
        {{1}, insert({}, 1), insert({}, 1)},
        {{1}, insert({}, 2), insert({}, 1)},
        {{3}, insert({}, 2), insert({}, 2)},
        {{1}, append({2}), append({1})},
        {{1}, append({2, 0, 5}), append({1, 0, 5})},
        {{1}, insert({3, 0}, 1), insert({2, 0}, 1)},
        {{1}, append({0, 4}), append({0, 4})},
        {{2, 3}, insert({2}, 5), insert({2}, 4)},
        {{2, 3}, append({2, 4}), append({2, 3})},
        {{2, 3}, insert({}, 5), insert({}, 5)},
        {{2, 3}, append({1, 7}), append({1, 7})},
        {{2, 0, 1}, insert({2, 0}, 3), insert({2, 0}, 2)},
        {{}, insert({}, 1), insert({}, 1)},
        // Onto the moved node or into it: back where it was.
        {{1}, append({1}), insert({}, 1)},
        {{1}, insert({1}, 0), insert({}, 1)},
        {{2, 3}, append({2, 3, 0}), insert({2}, 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shift_past_removed(c.place, c.removed), c.shifted)
            << data::format_index_list(c.removed);
}

// The queue a drop leaves behind when the server applies the move's commands in order.
Queue after(Queue queue, const std::vector<C>& cmds) {
    data::Database db = data::Database::new_clientside();
    db.queue = std::move(queue);
    for (const C& c : cmds)
        db.apply_command(c);
    return db.queue;
}

TEST(QueueMoveTracker, ADropBeforeTheEchoLandsWhereTheUserSawIt) {
    const Queue songs =
        Queue::folder({Queue::song(0), Queue::song(1), Queue::song(2), Queue::song(3)});
    const Queue moved = Queue::song(1);
    const C remove(C::QueueRemove{{1}});

    // Moving song 1 behind song 3: the rows still show [0 1 2 3]; "after song 3" is position 4
    // there, 3 once the removal is applied.
    struct Case {
        bool echo_applied;
        bool rows_rebuilt;
        QueueDrop target; // as the row on screen stands for it
    };
    const Case cases[] = {
        {false, false, insert({}, 4)},
        {true, false, insert({}, 4)}, // applied, but the rows on screen are the old ones
        {true, true, insert({}, 3)},  // the rows were rebuilt without the moved node
    };
    for (const Case& c : cases) {
        QueueMoveTracker moves;
        moves.start({1}, moved);
        if (c.echo_applied)
            moves.applied(remove);
        if (c.rows_rebuilt)
            moves.rows_rebuilt();
        Library lib;
        auto cmds =
            sent_commands(drop_on_queue(Dragging{Dragging::Queue{moved}}, c.target, moves), lib.db);
        cmds.insert(cmds.begin(), remove);
        EXPECT_EQ(after(songs, cmds),
                  Queue::folder({Queue::song(0), Queue::song(2), Queue::song(3), Queue::song(1)}));
    }
}

TEST(QueueMoveTracker, AStaleDropIntoAFolderStillFindsIt) {
    // [s0, s1, F[s2]]: s1 dragged onto the lower half of F's row, whose path on screen is [2].
    const Queue q =
        Queue::folder({Queue::song(0), Queue::song(1), Queue::folder({Queue::song(2)}, "F")});
    QueueMoveTracker moves;
    moves.start({1}, Queue::song(1));
    Library lib;
    auto cmds = sent_commands(
        drop_on_queue(Dragging{Dragging::Queue{Queue::song(1)}}, append({2}), moves), lib.db);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], C(C::QueueAdd{{1}, {Queue::song(1)}}));
    cmds.insert(cmds.begin(), C(C::QueueRemove{{1}}));
    EXPECT_EQ(
        after(q, cmds),
        Queue::folder({Queue::song(0), Queue::folder({Queue::song(2), Queue::song(1)}, "F")}));
}

TEST(QueueMoveTracker, OnlyTheMovedNodeIsShiftedAndOnlyOnce) {
    Library lib;
    QueueMoveTracker moves;
    moves.start({0}, Queue::song(9));
    // Another echo, or a removal elsewhere, does not count as this one.
    moves.applied(C(C::QueueRemove{{2}}));
    moves.applied(C(C::NextSong{}));
    moves.rows_rebuilt();
    // A song from the library is no moved node.
    auto from_library =
        sent_commands(drop_on_queue(Dragging{Dragging::Song{9}}, insert({}, 3), moves), lib.db);
    EXPECT_EQ(from_library[0], C(C::QueueInsert{{}, 3, {Queue::song(9)}}));
    auto moved = sent_commands(
        drop_on_queue(Dragging{Dragging::Queue{Queue::song(9)}}, insert({}, 3), moves), lib.db);
    EXPECT_EQ(moved[0], C(C::QueueInsert{{}, 2, {Queue::song(9)}}));
    // The drop ended the move.
    auto again = sent_commands(
        drop_on_queue(Dragging{Dragging::Queue{Queue::song(9)}}, insert({}, 3), moves), lib.db);
    EXPECT_EQ(again[0], C(C::QueueInsert{{}, 3, {Queue::song(9)}}));

    moves.start({0}, Queue::song(9));
    moves.clear(); // a copy-drag started instead
    auto copy = sent_commands(
        drop_on_queue(Dragging{Dragging::Queue{Queue::song(9)}}, insert({}, 3), moves), lib.db);
    EXPECT_EQ(copy[0], C(C::QueueInsert{{}, 3, {Queue::song(9)}}));
}

} // namespace
} // namespace orvane::client
