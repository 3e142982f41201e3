// Queue navigation, edits and the deferred random and shuffle requests, on the tree itself and
// through the queue commands of a server-side and a client-side database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "db/database.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using proto::Command;

namespace {

using Q = Queue;
using Folder = QueueContent::Folder;
using Random = QueueContent::Random;
using Shuffle = QueueContent::Shuffle;
using Loop = QueueContent::Loop;

// Takes the node by value, so the caller's own copy stays enabled and only the returned one is
// switched off.
Queue disabled(Queue q) {
    q.enabled = false;
    return q;
}

// Builds the expected request for one random song at path `p`, so that tests can compare a whole
// `QueueActions` list by value.
QueueAction add_random(IndexPath p) {
    return {QueueAction::AddRandomSong{std::move(p)}};
}
// `partial` set to false stands for a full new order, true for an order of the rest only, as the
// shuffle tests below tell apart.
QueueAction set_shuffle(IndexPath p, bool partial) {
    return {QueueAction::SetShuffle{std::move(p), partial}};
}

// A database with `songs` songs (ids 0..songs-1) whose applied commands are recorded.
struct Db {
    // The recording endpoint is registered after the songs are added, so nothing from that setup
    // can end up in the log.
    explicit Db(bool server_side, std::size_t song_count = 0)
        : db(server_side ? Database::new_empty_in_dir(dir / "db", dir.path())
                         : Database::new_clientside()) {
        for (std::size_t i = 0; i < song_count; ++i) {
            Song s;
            s.title = "song " + std::to_string(i);
            db.add_song_new(std::move(s));
        }
        // The lambda holds its own `shared_ptr` to the log. `seen` is declared after `db` and is
        // destroyed first, but the vector lives on for as long as the endpoint does.
        // `d.seen->clear()` still empties the same vector.
        db.update_endpoints.push_back(
            {UpdateEndpoint::Custom{[log = seen](const Command& c) { log->push_back(c); }}});
    }
    void apply(Command c) { db.apply_command(std::move(c)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : *seen)
            out.push_back(c.name());
        return out;
    }
    // Valid only while the root is a Folder, because the result of `as` is dereferenced unchecked.
    // It is looked up on each call, so it also fits after a test has assigned a new queue.
    Folder& root() { return *db.queue.as<Folder>(); }

    // Must stay ahead of `db`: members are initialised in declaration order and the database is
    // opened with this path. Destruction runs the other way round, so the database goes before its
    // directory.
    TempDir dir;
    Database db;
    std::shared_ptr<std::vector<Command>> seen = std::make_shared<std::vector<Command>>();
};

std::vector<Queue> songs(std::initializer_list<SongId> ids) {
    std::vector<Queue> out;
    for (SongId id : ids)
        out.push_back(Q::song(id));
    return out;
}

// Every entry must be a Song; a nested Folder would make `as` yield no Song to dereference.
// Entries come out oldest first, the order in which they were added.
std::vector<SongId> random_song_ids(const Queue& random) {
    std::vector<SongId> out;
    for (const auto& e : random.as<Random>()->content)
        out.push_back(e.as<QueueContent::Song>()->id);
    return out;
}

} // namespace

// ---------------------------------------------------------------- advancing

TEST(QueueNav, NextSongAtTheLastChildPausesAndRewinds) {
    Db d(true, 3);
    // The third argument is the folder's index, so song 2, the last child, is current. Advancing
    // finds nothing behind it, the folder rewinds to 0, and the finished root leads to a separate
    // Pause command.
    d.db.queue = Q::folder(songs({0, 1, 2}), "", 2);
    d.db.playing = true;
    d.apply(Command::NextSong{});
    EXPECT_EQ(d.root().index, 0u);
    EXPECT_EQ(d.db.queue.get_current_song(), 0u);
    EXPECT_FALSE(d.db.playing);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"NextSong", "Pause"}));
}

TEST(QueueNav, NextSongMovesToTheNextEnabledChild) {
    Db d(true, 4);
    // From child 0 the disabled child 1 is skipped and child 2 becomes current. Child 3 is
    // disabled as well, so the second NextSong has nowhere to go.
    d.db.queue = Q::folder({Q::song(0), disabled(Q::song(1)), Q::song(2), disabled(Q::song(3))});
    d.db.playing = true;
    d.apply(Command::NextSong{});
    EXPECT_EQ(d.db.queue.get_current_song(), 2u);
    EXPECT_TRUE(d.db.playing);
    EXPECT_EQ(d.names(), std::vector<std::string>{"NextSong"});
    // Only disabled children follow: the folder is finished at once.
    d.apply(Command::NextSong{});
    EXPECT_EQ(d.root().index, 0u);
    EXPECT_FALSE(d.db.playing);
}

TEST(QueueNav, FolderWhoseFollowingChildrenAreDisabledFinishesAtOnce) {
    Queue f = Q::folder({Q::song(1), disabled(Q::song(2)), disabled(Q::folder(songs({3})))}, "", 0);
    QueueActions actions;
    // The first argument is the path of the node itself, needed only to address requested actions.
    // A false result means the node has finished and its parent has to move on.
    EXPECT_FALSE(f.advance_index_inner({}, actions));
    EXPECT_EQ(f.as<Folder>()->index, 0u);
    EXPECT_TRUE(actions.empty());
    // A folder positioned after its last child is finished too and rewinds.
    Queue after = Q::folder(songs({1, 2}), "", 2);
    EXPECT_FALSE(after.advance_index_inner({}, actions));
    EXPECT_EQ(after.as<Folder>()->index, 0u);
}

TEST(QueueNav, LoopPlaysItsInnerNodeTotalTimes) {
    Db d(true, 3);
    // Traced: songs 0 and 1 play with `done` 0, the inner folder finishes and `done` becomes 1,
    // and both play again. The second finish reaches the total of 2, so `done` goes back to 0 and
    // the root moves on to song 2.
    d.db.queue = Q::folder({Q::loop(Q::folder(songs({0, 1})), 2), Q::song(2)});
    auto loop = [&]() -> Loop& { return *d.root().content[0].as<Loop>(); };
    std::vector<std::pair<SongId, std::uint64_t>> seen;
    seen.emplace_back(*d.db.queue.get_current_song(), loop().done);
    for (int i = 0; i < 4; ++i) {
        d.apply(Command::NextSong{});
        seen.emplace_back(*d.db.queue.get_current_song(), loop().done);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<SongId, std::uint64_t>>{
                        {0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}}));

    Queue once = Q::folder({Q::loop(Q::song(5), 1), Q::song(6)});
    QueueActions actions;
    // With a total of 1 the first finish already ends the loop. The advance still returns true
    // because the root has song 6 to move to.
    EXPECT_TRUE(once.advance_index_inner({}, actions));
    EXPECT_EQ(once.get_current_song(), 6u);

    // An endless loop never finishes.
    Queue endless = Q::loop(Q::song(7), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(endless.advance_index_inner({}, actions));
    // A total of 0 means no limit. A lone song finishes at each advance, so five advances count
    // five passes.
    EXPECT_EQ(endless.as<Loop>()->done, 5u);
}

TEST(QueueNav, RandomAddedToAFolderOnTheServerGetsTwoSongsTheFirstCurrent) {
    Db d(true, 5);
    // The empty path addresses the root, so the Random becomes child 0. Initialising an empty
    // Random asks for two songs: one to play and one prepared.
    d.apply(Command::QueueAdd{{}, {Q::random()}});
    const Queue& random = d.root().content.at(0);
    ASSERT_EQ(random.as<Random>()->content.size(), 2u);
    auto ids = random_song_ids(random);
    EXPECT_EQ(d.db.queue.get_current_song(), ids[0]);
    // The first command is the one applied here; the other two are the server answering the two
    // requests, one song each.
    EXPECT_EQ(d.names(), (std::vector<std::string>{"QueueAdd", "QueueAdd", "QueueAdd"}));
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& add = *(*d.seen)[i].as<Command::QueueAdd>();
        // The path names the Random, not the root, so a client applying the same commands fills
        // the same node.
        EXPECT_EQ(add.path, IndexPath{0});
        ASSERT_EQ(add.nodes.size(), 1u);
        EXPECT_EQ(add.nodes[0], Q::song(ids[i - 1]));
        EXPECT_LT(ids[i - 1], 5u);
    }
}

TEST(QueueNav, RootHoldingOnlyARandomPausesAfterEverySong) {
    Db d(true, 4);
    d.apply(Command::QueueAdd{{}, {Q::random()}});
    for (int round = 0; round < 3; ++round) {
        auto before = random_song_ids(d.root().content[0]);
        ASSERT_EQ(before.size(), 2u);
        // Has to be set again each round, since the round before ended in a pause.
        d.db.playing = true;
        d.seen->clear();
        // The Random drops its oldest entry and reports itself finished even though it has a next
        // song. The root has no other child, so it rewinds to the Random and pauses. The refill is
        // sent after that.
        d.apply(Command::NextSong{});
        auto after = random_song_ids(d.root().content[0]);
        // The oldest entry went, the prepared one is current, one new song came from the server.
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], before[1]);
        EXPECT_EQ(d.db.queue.get_current_song(), before[1]);
        EXPECT_FALSE(d.db.playing);
        EXPECT_EQ(d.names(), (std::vector<std::string>{"NextSong", "Pause", "QueueAdd"}));
        EXPECT_EQ((*d.seen)[2].as<Command::QueueAdd>()->nodes,
                  std::vector<Queue>{Q::song(after[1])});
    }
}

TEST(QueueNav, RandomAdvanceDropsOldestAndPreparesNext) {
    Queue r = Q::random({Q::song(1), Q::song(2), Q::song(3)});
    QueueActions actions;
    // The current entry is the last but one; the last is the prepared song. Here that makes song 2
    // current and song 3 prepared.
    EXPECT_EQ(r.get_current_song(), 2u);
    // After the drop the list is [2, 3]. Only when the requested song x is appended, giving [2, 3,
    // x], does song 3 become the last but one and so current.
    EXPECT_FALSE(r.advance_index_inner({4}, actions));
    EXPECT_EQ(random_song_ids(r), (std::vector<SongId>{2, 3}));
    EXPECT_EQ(actions, QueueActions{add_random({4})});
    // With one entry nothing is dropped; an empty Random just asks for a song.
    Queue one = Q::random({Q::song(1)});
    // Cleared once for both following cases, so the check at the end sees one request from each.
    actions.clear();
    EXPECT_FALSE(one.advance_index_inner({}, actions));
    EXPECT_EQ(random_song_ids(one), std::vector<SongId>{1});
    Queue empty = Q::random();
    EXPECT_FALSE(empty.advance_index_inner({}, actions));
    EXPECT_EQ(actions, (QueueActions{add_random({}), add_random({})}));
    // An entry that moves on by itself keeps the Random where it is.
    Queue nested = Q::random({Q::folder(songs({1, 2})), Q::song(3)});
    actions.clear();
    // Entry 0 of two is current. Its folder can step from song 1 to song 2, so the Random returns
    // true, drops nothing and asks for nothing.
    EXPECT_TRUE(nested.advance_index_inner({0}, actions));
    EXPECT_EQ(nested.get_current_song(), 2u);
    EXPECT_TRUE(actions.empty());
}

TEST(QueueNav, ClientSideDatabaseDoesNotCarryOutActions) {
    // The client has songs of its own, so an empty Random here shows that the requests were not
    // carried out, not that there was nothing to choose.
    Db d(false, 4);
    d.apply(Command::QueueAdd{{}, {Q::random()}});
    EXPECT_TRUE(d.root().content.at(0).as<Random>()->content.empty());
    EXPECT_EQ(d.names(), std::vector<std::string>{"QueueAdd"});
    // The server's QueueAdd commands fill it when they arrive.
    d.apply(Command::QueueAdd{{0}, {Q::song(3)}});
    // The second song makes the first one the last but one, so song 3 is current and song 1 is
    // prepared.
    d.apply(Command::QueueAdd{{0}, {Q::song(1)}});
    EXPECT_EQ(d.db.queue.get_current_song(), 3u);
}

TEST(QueueNav, WithNoSongsARandomGetsNothing) {
    Db d(true, 0);
    d.apply(Command::QueueAdd{{}, {Q::random()}});
    EXPECT_TRUE(d.root().content.at(0).as<Random>()->content.empty());
    // The requests find no song to pick, so no QueueAdd follows the one applied here.
    EXPECT_EQ(d.names(), std::vector<std::string>{"QueueAdd"});
}

// ---------------------------------------------------------------- edits

TEST(QueueNav, RemovingKeepsTheCurrentChildOrMovesToTheNext) {
    Db d(false);
    d.db.queue = Q::folder(songs({10, 11, 12, 13}), "", 2);
    // Traced: [10, 11, 12, 13] at index 2 becomes [11, 12, 13] at index 1, so song 12 stays
    // current.
    d.apply(Command::QueueRemove{{0}}); // before the current one
    EXPECT_EQ(d.root().index, 1u);
    EXPECT_EQ(d.db.queue.get_current_song(), 12u);
    // The index stays 1 while the list shrinks to [11, 13], which makes the following song current
    // without an advance.
    d.apply(Command::QueueRemove{{1}}); // the current one
    EXPECT_EQ(d.db.queue.get_current_song(), 13u);
    // Leaves [11] with index 1, one past the end. The index is not pulled back to song 11.
    d.apply(Command::QueueRemove{{1}}); // the current and last: no current song
    EXPECT_EQ(d.db.queue.get_current_song(), std::nullopt);
    d.apply(Command::QueueRemove{{5}}); // out of range
    d.apply(Command::QueueRemove{{}});  // the root is never removed
    EXPECT_EQ(d.db.queue, Q::folder(songs({11}), "", 1));
}

TEST(QueueNav, RemoveByIndexThroughEachKind) {
    Queue tree = Q::folder({
        Q::random({Q::song(1), Q::song(2), Q::song(3)}),
        Q::loop(Q::folder(songs({4, 5})), 2),
        Q::shuffle(Q::folder(songs({6, 7}))),
        Q::song(8),
    });
    // A Random gives up its entry whether or not the path goes on.
    auto r = tree.remove_by_index({0, 1, 7, 7}, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Q::song(2));
    // The inner node of a Loop or a Shuffle cannot be removed; what is inside it can.
    EXPECT_FALSE(tree.remove_by_index({1, 0}, 0).has_value());
    // The 0 steps into the Loop's inner folder and the 1 picks song 5 there.
    EXPECT_EQ(tree.remove_by_index({1, 0, 1}, 0), std::optional<Queue>(Q::song(5)));
    EXPECT_FALSE(tree.remove_by_index({2, 0}, 0).has_value());
    // The 9 is no child number: whatever value stands there steps into the Shuffle's inner node,
    // and the 0 then picks song 6.
    EXPECT_EQ(tree.remove_by_index({2, 9, 0}, 0), std::optional<Queue>(Q::song(6)));
    // The remaining cases are a path below a Song, a root child that does not exist, and the empty
    // path. None of them changes the tree.
    EXPECT_FALSE(tree.remove_by_index({3, 0}, 0).has_value());
    EXPECT_FALSE(tree.remove_by_index({9, 0}, 0).has_value());
    EXPECT_FALSE(tree.remove_by_index({}, 0).has_value());
    EXPECT_EQ(tree, Q::folder({
                        Q::random({Q::song(1), Q::song(3)}),
                        Q::loop(Q::folder(songs({4})), 2),
                        Q::shuffle(Q::folder(songs({7}))),
                        Q::song(8),
                    }));
}

TEST(QueueNav, InsertingAtOrBeforeTheCurrentPositionShiftsTheIndex) {
    Db d(false);
    d.db.queue = Q::folder(songs({10, 11, 12}), "", 1);
    // Inserting exactly at the current position puts the new nodes in front of it. Two nodes move
    // the index from 1 to 3, so song 11 stays current.
    d.apply(Command::QueueInsert{{}, 1, songs({20, 21})});
    EXPECT_EQ(d.root().index, 3u);
    EXPECT_EQ(d.db.queue.get_current_song(), 11u);
    d.apply(Command::QueueInsert{{}, 4, songs({30})}); // after the current one
    EXPECT_EQ(d.root().index, 3u);
    d.apply(Command::QueueInsert{{}, 9, songs({40})}); // beyond the end: dropped
    EXPECT_EQ(d.db.queue, Q::folder(songs({10, 20, 21, 11, 30, 12}), "", 3));
    // Only Folders take inserts.
    Queue r = Q::random({Q::song(1)});
    QueueActions actions;
    // The refusal shows in the return value, and the Random is left as it was.
    EXPECT_FALSE(r.insert(songs({2}), 0, {}, actions));
    EXPECT_EQ(r, Q::random({Q::song(1)}));
}

TEST(QueueNav, NewNodesAreInitialisedWithTheirOwnPaths) {
    Queue root = Q::folder(songs({1, 2}));
    QueueActions actions;
    // Carries a position from earlier use; initialising must rewind it from 1 to 0.
    Queue stale = Q::folder({Q::random(), Q::song(3)}, "", 1);
    // The two nodes land at positions 2 and 3 below the base path {7}. The empty Random is child 0
    // of the second one, so its two requests carry {7, 3, 0}.
    EXPECT_TRUE(root.add_to_end({Q::song(4), stale}, {7}, actions));
    const auto& f = *root.as<Folder>();
    ASSERT_EQ(f.content.size(), 4u);
    EXPECT_EQ(f.content[3].as<Folder>()->index, 0u);
    EXPECT_EQ(actions, (QueueActions{add_random({7, 3, 0}), add_random({7, 3, 0})}));

    actions.clear();
    // Inserted at 1, the Shuffle gets path {1} and the Random {2}. Paths must count from the
    // insert position, or the answers would go to the wrong nodes.
    EXPECT_TRUE(root.insert({Q::shuffle(Q::folder(songs({5, 6}))), Q::random()}, 1, {}, actions));
    EXPECT_EQ(actions, (QueueActions{set_shuffle({1}, false), add_random({2}), add_random({2})}));

    actions.clear();
    Queue random = Q::random({Q::song(1)});
    // A Random takes new entries too. The added one becomes entry 1, hence {2, 1}.
    EXPECT_TRUE(random.add_to_end({Q::random()}, {2}, actions));
    EXPECT_EQ(actions, (QueueActions{add_random({2, 1}), add_random({2, 1})}));
}

TEST(QueueNav, AddToEndOnlyOnFoldersAndRandoms) {
    QueueActions actions;
    for (Queue q : {Q::loop(Q::folder({}), 2), Q::shuffle(Q::folder({})), Q::song(1)}) {
        Queue before = q;
        EXPECT_FALSE(q.add_to_end({Q::song(9), Q::random()}, {}, actions));
        EXPECT_EQ(q, before);
    }
    // The rejected list held an empty Random, which asks for songs once initialised. No action
    // means that refused nodes are not initialised at all.
    EXPECT_TRUE(actions.empty());
}

TEST(QueueNav, EditsAtAMissingPathDropTheNodesButHandleTheActions) {
    Db d(true, 3);
    d.db.queue = Q::folder({Q::shuffle(Q::folder(songs({0, 1, 2})), ShuffleState::NotShuffled)});
    // The path passes through a Shuffle that has no order yet and then ends nowhere.
    d.apply(Command::QueueAdd{{0, 0, 9}, songs({1})});
    EXPECT_EQ(d.names(), (std::vector<std::string>{"QueueAdd", "QueueSetShuffle"}));
    EXPECT_EQ(d.root().content[0].as<Shuffle>()->state, ShuffleState::Shuffled);
    EXPECT_EQ(d.root().content[0].len(), 3u);

    // The Shuffle now has an order, so paths through it ask for nothing more and each edit below
    // logs only itself.
    d.seen->clear();
    d.apply(Command::QueueInsert{{3}, 0, songs({1})});
    d.apply(Command::QueueUpdate{{0, 0, 5}, Q::song(1)});
    d.apply(Command::QueueAdd{{0, 0, 1, 0}, songs({1})}); // below a Song
    EXPECT_EQ(d.root().content[0].len(), 3u);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"QueueInsert", "QueueUpdate", "QueueAdd"}));
}

TEST(QueueNav, QueueUpdateStoresTheNodeAsItCame) {
    Db d(true, 3);
    d.db.queue = Q::folder(songs({0, 1}));
    // An empty Random and an index of 1 would both show an initialisation: the first through
    // QueueAdd commands, the second by going back to 0. The database is server-side, so requests
    // would be carried out.
    Queue node = Q::folder({Q::random(), Q::song(2)}, "x", 1);
    d.apply(Command::QueueUpdate{{1}, node});
    EXPECT_EQ(d.root().content[1], node);
    EXPECT_EQ(d.names(), std::vector<std::string>{"QueueUpdate"});
    // The empty path replaces the root.
    d.apply(Command::QueueUpdate{{}, Q::folder(songs({2}))});
    EXPECT_EQ(d.db.queue, Q::folder(songs({2})));
}

TEST(QueueNav, GetItemAtIndexSteppingRules) {
    Queue tree =
        Q::folder({Q::random({Q::song(1), Q::song(2)}), Q::loop(Q::song(3), 2), Q::song(4)});
    QueueActions actions;
    // The result points into the tree itself and is no copy, so a change made through it changes
    // the queue.
    EXPECT_EQ(tree.get_item_at_index_mut({}, 0, actions), &tree);
    ASSERT_NE(tree.get_item_at_index_mut({0, 1}, 0, actions), nullptr);
    EXPECT_EQ(*tree.get_item_at_index_mut({0, 1}, 0, actions), Q::song(2));
    // A missing entry gives a null pointer, which is why the lookups that are dereferenced on
    // their own are asserted first.
    EXPECT_EQ(tree.get_item_at_index_mut({0, 2}, 0, actions), nullptr);
    // Any value steps into a Loop's inner node.
    ASSERT_NE(tree.get_item_at_index_mut({1, 42}, 0, actions), nullptr);
    EXPECT_EQ(*tree.get_item_at_index_mut({1, 42}, 0, actions), Q::song(3));
    EXPECT_EQ(tree.get_item_at_index_mut({2, 0}, 0, actions), nullptr);
    EXPECT_EQ(tree.get_item_at_index_mut({3}, 0, actions), nullptr);
    // A starting depth skips the first entries of the path.
    EXPECT_EQ(*tree.get_item_at_index_mut({9, 2}, 1, actions), Q::song(4));
    EXPECT_TRUE(actions.empty());
}

// ---------------------------------------------------------------- goto

TEST(QueueNav, GotoRewindsEverythingAndDescendsToTheTarget) {
    Db d(false);
    // The Loop starts with two of three passes done and the last folder at index 1, so the rewind
    // can be seen both on the target path and beside it.
    d.db.queue = Q::folder(
        {Q::song(1), Q::loop(Q::folder(songs({2, 3})), 3, 2), Q::folder(songs({4, 5}), "", 1)});
    // Root child 1, then a step into the Loop, then child 1 of its folder: song 3.
    d.apply(Command::QueueGoto{{1, 0, 1}});
    EXPECT_EQ(d.db.queue.get_current_song(), 3u);
    EXPECT_EQ(d.root().index, 1u);
    EXPECT_EQ(d.root().content[1].as<Loop>()->done, 0u);
    EXPECT_EQ(d.root().content[2].as<Folder>()->index, 0u);

    // A path past the end of a folder leaves it without a current song.
    d.apply(Command::QueueGoto{{7}});
    // The index is stored as given, although there are only three children.
    EXPECT_EQ(d.root().index, 7u);
    EXPECT_EQ(d.db.queue.get_current_song(), std::nullopt);

    // No position inside a Random can be chosen.
    d.db.queue = Q::folder({Q::song(1), Q::random({Q::song(2), Q::song(3), Q::song(4)})});
    // Asking for entry 0 is ignored: the last but one of the three entries, song 3, stays current.
    d.apply(Command::QueueGoto{{1, 0}});
    EXPECT_EQ(d.db.queue.get_current_song(), 3u);
}

TEST(QueueNav, GotoIntoAnUnshuffledShuffleAsksForAnOrder) {
    Db d(true, 3);
    d.db.queue = Q::folder({Q::song(0), Q::shuffle(Q::folder(songs({0, 1, 2})))});
    // The path ends at the Shuffle itself. Starting it there is enough to ask for an order, and
    // the database answers with a command for the same path {1}.
    d.apply(Command::QueueGoto{{1}});
    EXPECT_EQ(d.names(), (std::vector<std::string>{"QueueGoto", "QueueSetShuffle"}));
    EXPECT_EQ((*d.seen)[1].as<Command::QueueSetShuffle>()->path, IndexPath{1});
    EXPECT_EQ(d.root().content[1].as<Shuffle>()->state, ShuffleState::Shuffled);
}

// ---------------------------------------------------------------- shuffle states

TEST(QueueNav, ShuffleStateTransitions) {
    QueueActions actions;
    // init with no songs inside
    Queue empty = Q::shuffle(Q::folder({disabled(Q::song(1))}), ShuffleState::Shuffled);
    // The only song is disabled and does not count, so there is nothing to order: the state falls
    // back to NotShuffled and no request is made.
    empty.init({3}, actions);
    EXPECT_EQ(empty.as<Shuffle>()->state, ShuffleState::NotShuffled);
    EXPECT_TRUE(actions.empty());

    // init with songs: a full order from NotShuffled, the rest of the order from Modified
    Queue fresh = Q::shuffle(Q::folder(songs({1, 2})), ShuffleState::NotShuffled);
    fresh.init({3}, actions);
    Queue modified = Q::shuffle(Q::folder(songs({1, 2})), ShuffleState::Modified);
    modified.init({4}, actions);
    Queue done = Q::shuffle(Q::folder(songs({1, 2})), ShuffleState::Shuffled);
    done.init({5}, actions);
    EXPECT_EQ(actions, (QueueActions{set_shuffle({3}, false), set_shuffle({4}, true)}));
    // There is no database here to deliver an order. The state turns to Shuffled as soon as the
    // request is queued, which keeps later paths from asking again.
    EXPECT_EQ(fresh.as<Shuffle>()->state, ShuffleState::Shuffled);
    EXPECT_EQ(modified.as<Shuffle>()->state, ShuffleState::Shuffled);

    // index paths: ending at the inner node of a shuffled Shuffle asks for the rest of the order
    Queue root =
        Q::folder({Q::song(0), Q::shuffle(Q::folder(songs({1, 2})), ShuffleState::Shuffled)});
    actions.clear();
    // Ending at the inner node is what an edit of the children does, so their order may need
    // renewing even though the state says Shuffled.
    ASSERT_NE(root.get_item_at_index_mut({1, 0}, 0, actions), nullptr);
    EXPECT_EQ(actions, QueueActions{set_shuffle({1}, true)});
    EXPECT_EQ(root.as<Folder>()->content[1].as<Shuffle>()->state, ShuffleState::Shuffled);
    // ... passing through a shuffled one asks for nothing
    actions.clear();
    ASSERT_NE(root.get_item_at_index_mut({1, 0, 1}, 0, actions), nullptr);
    EXPECT_TRUE(actions.empty());
    // ... passing through one without an order asks for a full one
    root.as<Folder>()->content[1].as<Shuffle>()->state = ShuffleState::NotShuffled;
    ASSERT_NE(root.get_item_at_index_mut({1, 0, 1}, 0, actions), nullptr);
    EXPECT_EQ(actions, QueueActions{set_shuffle({1}, false)});
    root.as<Folder>()->content[1].as<Shuffle>()->state = ShuffleState::Modified;
    actions.clear();
    // Modified differs from NotShuffled only in asking for the rest of the order instead of a full
    // one.
    ASSERT_NE(root.get_item_at_index_mut({1, 0, 0}, 0, actions), nullptr);
    EXPECT_EQ(actions, QueueActions{set_shuffle({1}, true)});

    // the inner node finishing asks for a full new order
    Queue playing = Q::shuffle(Q::folder(songs({1, 2}), "", 1), ShuffleState::Modified);
    actions.clear();
    // The folder is on its last child, so it finishes. Modified alone would lead to a partial
    // order, but a finished pass always gets a full one.
    EXPECT_FALSE(playing.advance_index_inner({2}, actions));
    EXPECT_EQ(playing.as<Shuffle>()->state, ShuffleState::Shuffled);
    EXPECT_EQ(actions, QueueActions{set_shuffle({2}, false)});
}

TEST(QueueNav, RandomInitRequestsOrInitialisesItsCurrentEntry) {
    QueueActions actions;
    Queue r = Q::random({Q::folder(songs({1, 2}), "", 1), Q::song(3)});
    // Entry 0 of two is the current one, so its folder rewinds. With two entries present no song
    // is requested, as the final check of `actions` also shows.
    r.init({0, 4}, actions);
    EXPECT_EQ(r.as<Random>()->content[0].as<Folder>()->index, 0u);
    Queue with_shuffle = Q::random({Q::song(1), Q::shuffle(Q::folder(songs({1}))), Q::song(2)});
    // Of three entries the middle one is current and only that is initialised, hence the path {6,
    // 1}.
    with_shuffle.init({6}, actions);
    EXPECT_EQ(actions, QueueActions{set_shuffle({6, 1}, false)});
}

namespace {

// Orders a server makes for a Shuffle of `n` songs whose folder is at `index`, requested by an
// edit that ends at the folder (a request for the rest of the order).
std::vector<std::vector<std::size_t>> partial_orders(std::size_t n, std::size_t index, int trials) {
    std::vector<std::vector<std::size_t>> orders;
    Db d(true, n);
    std::vector<Queue> children;
    for (std::size_t i = 0; i < n; ++i)
        children.push_back(Q::song(i));
    for (int t = 0; t < trials; ++t) {
        // Rebuilt for every trial, so each order starts from the children in sequence and does not
        // build on the one before.
        d.db.queue =
            Q::folder({Q::shuffle(Q::folder(children, "", index), ShuffleState::Shuffled)});
        d.seen->clear();
        // An add without nodes: the path {0, 0} ends at the inner folder and triggers the request,
        // while the children stay the same.
        d.apply(Command::QueueAdd{{0, 0}, {}});
        for (const auto& c : *d.seen)
            if (const auto* s = c.as<Command::QueueSetShuffle>())
                orders.push_back(s->order);
        // The folder's own position is not moved by the reorder.
        EXPECT_EQ(d.root().content[0].as<Shuffle>()->inner->as<Folder>()->index, index);
    }
    return orders;
}

// Sorts its own copy, so the caller's order survives for the checks that follow. {2, 0, 1} sorts
// to {0, 1, 2} and passes for n = 3.
bool is_permutation_of_iota(std::vector<std::size_t> order, std::size_t n) {
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != i)
            return false;
    // Needed besides the loop: {0, 1} passes the loop but is too short for n = 3.
    return order.size() == n;
}

} // namespace

TEST(QueueNav, PartialShuffleKeepsTheCurrentAndEarlierChildren) {
    // With index 2 of six, positions 0 to 2 stay fixed and 3 to 5 can take six arrangements. 200
    // equal orders in a row are practically impossible if they are drawn at random.
    auto orders = partial_orders(6, 2, 200);
    ASSERT_EQ(orders.size(), 200u);
    std::set<std::vector<std::size_t>> distinct;
    for (const auto& o : orders) {
        ASSERT_TRUE(is_permutation_of_iota(o, 6));
        EXPECT_EQ(o[0], 0u);
        EXPECT_EQ(o[1], 1u);
        EXPECT_EQ(o[2], 2u);
        distinct.insert(o);
    }
    EXPECT_GT(distinct.size(), 1u);
}

TEST(QueueNav, PartialShuffleWithTheLastChildCurrentShufflesEverything) {
    // Nothing follows index 5, so there is no rest to order and the current child is shuffled
    // along with the others.
    auto orders = partial_orders(6, 5, 200);
    ASSERT_EQ(orders.size(), 200u);
    int first_moved = 0, last_moved = 0;
    for (const auto& o : orders) {
        ASSERT_TRUE(is_permutation_of_iota(o, 6));
        // Each comparison adds 0 or 1, counting the orders in which that child left its place.
        first_moved += o[0] != 0;
        last_moved += o[5] != 5;
    }
    EXPECT_GT(first_moved, 0);
    EXPECT_GT(last_moved, 0);
}

TEST(QueueNav, FullShuffleIsUniform) {
    // 6000 orders of three children: each of the six orders about 1000 times.
    auto orders = partial_orders(3, 2, 6000);
    // The last of three children is current, so the partial request shuffles everything. An order
    // that never came up would have no key, which the size check of 6 catches.
    std::map<std::vector<std::size_t>, int> counts;
    for (const auto& o : orders)
        counts[o]++;
    ASSERT_EQ(counts.size(), 6u);
    for (const auto& [order, count] : counts) {
        // The spread for 6000 draws at one in six is about 29, so the limits lie roughly seven
        // spreads from 1000 and a fair shuffle hardly ever misses them.
        EXPECT_GT(count, 800);
        EXPECT_LT(count, 1200);
    }
}
