// What a batch of applied commands tells the queue view's rebuild: its kind, the marks of the
// edits (moving with later edits), and where the children of an edited list went.
#include <gtest/gtest.h>

#include "views/queue/gui_queue_changes.hpp"

namespace orvane::client {
namespace {

using C = proto::Command;
using Kind = QueueChanges::Batch::Kind;
using data::Queue;

QueueChanges::Batch batch_of(const std::vector<C>& commands) {
    QueueChanges changes;
    for (const C& c : commands)
        changes.applied(c);
    return changes.take();
}

TEST(QueueChanges, KindsOfBatches) {
    const C next(C::NextSong{});
    const C add(C::QueueAdd{{1}, {Queue::song(1)}});
    const C remove(C::QueueRemove{{2}});
    struct Case {
        std::vector<C> commands;
        Kind kind;
        bool library;
    };
    const Case cases[] = {
        {{}, Kind::None, false},
        {{C(C::Pause{}), next}, Kind::NextSong, false},
        {{next, next}, Kind::Everything, false}, // the positions in between are not known
        {{C(C::QueueGoto{{3}})}, Kind::Goto, false},
        {{add, remove, add}, Kind::Edits, false},
        {{add, next}, Kind::Everything, false},
        {{C(C::QueueRemove{{}})}, Kind::Everything, false},
        {{C(C::SetSongDuration{1, 5}), next}, Kind::NextSong, true},
    };
    for (const Case& c : cases) {
        const auto b = batch_of(c.commands);
        EXPECT_EQ(b.kind, c.kind) << c.commands.size();
        EXPECT_EQ(b.library, c.library);
    }
    // A window that draws nothing for long: the edits are not kept one by one.
    QueueChanges flood;
    for (std::size_t i = 0; i <= QueueChanges::kMaxEdits; ++i)
        flood.applied(C::QueueAdd{{i % 7, i}, {Queue::song(1)}});
    const auto b = flood.take();
    EXPECT_EQ(b.kind, Kind::Everything);
    EXPECT_TRUE(b.root.children.empty());
    EXPECT_EQ(flood.take().kind, Kind::None); // taken: the next batch starts afresh
}

TEST(QueueChanges, MarksMoveWithLaterEditsOfTheListAbove) {
    // An edit inside the first child, then two new children before it: its mark follows it.
    auto b =
        batch_of({C::QueueRemove{{0, 3}}, C::QueueInsert{{}, 0, {Queue::song(1), Queue::song(2)}}});
    ASSERT_EQ(b.kind, Kind::Edits);
    EXPECT_EQ(b.root.child(0), nullptr);
    const auto* moved = b.root.child(2);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->edits.size(), 1u);
    EXPECT_EQ(moved->edits[0].position, 3u);
    EXPECT_EQ(moved->edits[0].removed, 1u);
    ASSERT_EQ(b.root.edits.size(), 1u);
    EXPECT_EQ(b.root.edits[0].inserted, 2u);

    // Removing a child that carries a mark: the whole list is looked at instead (the queue
    // may have refused the removal).
    b = batch_of({C::QueueAdd{{1, 0}, {Queue::song(1)}}, C::QueueRemove{{1}}});
    EXPECT_TRUE(b.root.all);
    // Replacing a node covers everything below it; later edits there add nothing.
    b = batch_of({C::QueueUpdate{{4}, Queue::song(1)}, C::QueueAdd{{4, 2}, {Queue::song(1)}}});
    ASSERT_NE(b.root.child(4), nullptr);
    EXPECT_TRUE(b.root.child(4)->all);
    EXPECT_TRUE(b.root.child(4)->children.empty());
}

TEST(QueueChanges, ChildrenFollowTheEdits) {
    using E = QueueChanges::ListEdit;
    constexpr std::size_t gone = static_cast<std::size_t>(-1);
    struct Case {
        std::vector<E> edits;
        std::size_t old_count, new_count;
        bool fits;
        std::vector<std::size_t> where;
    };
    const Case cases[] = {
        {{E{1, 1, 0}}, 4, 3, true, {0, gone, 1, 2}},
        {{E{0, 0, 2}}, 2, 4, true, {2, 3}},
        {{E{E::kAtEnd, 0, 3}}, 2, 5, true, {0, 1}},
        // A move inside one list: out at 0, back in at 2.
        {{E{0, 1, 0}, E{2, 0, 1}}, 4, 4, true, {gone, 0, 1, 3}},
        // What the queue refuses, or what was not recorded, does not fit.
        {{E{5, 0, 1}}, 4, 5, false, {}},
        {{E{3, 2, 0}}, 4, 2, false, {}},
        {{E{0, 0, 1}}, 4, 4, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> where;
        ASSERT_EQ(QueueChanges::map_children(c.edits, c.old_count, c.new_count, where), c.fits);
        if (c.fits) {
            EXPECT_EQ(where, c.where);
        }
    }
}

} // namespace
} // namespace orvane::client
