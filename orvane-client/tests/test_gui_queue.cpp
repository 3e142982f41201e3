// The queue view: rows of nested trees, playing times, the rebuild that takes over unchanged
// rows, the command of every drop target, and clicks, drags and moves through the Gui.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "queue_test_support.hpp"
#include "views/queue/gui_queue.hpp"

namespace orvane::client {
namespace {

using C = proto::Command;
using data::IndexPath;
using data::Queue;
using data::QueueContent;
using test::add_song;
using test::sent_commands;

// ===== describing rows =====

std::string describe(const GuiElem& e) {
    // The level is read back from the row's left edge, which is a float, so it is rounded to the
    // nearest whole number of indents rather than cut off.
    const long level = std::lround(e.config().pos.left / kQueueIndentPerLevel);
    const std::string at = " L" + std::to_string(level);
    // The path printed is the full one from the root, so moving a node changes its description
    // even when the row object stays the same. The trailing " *" marks a row on the way to the
    // current song.
    auto node_row = [&](const QueueNodeRow& r, const std::string& what) {
        return what + " " + data::format_index_list(r.path.full()) + at + (r.current ? " *" : "");
    };
    if (const auto* s = e.any<QueueSong>())
        return node_row(*s, "song " + std::to_string(s->song_id()));
    if (const auto* b = e.any<QueueBlockRow>()) {
        // label() is not const, hence the cast; the row is only read here.
        const std::string text = const_cast<QueueBlockRow*>(b)->label().content.text;
        return node_row(*b, "'" + text + "'");
    }
    // An end row is named by its parent's path and the index one behind the block it closes: "end
    // [] 2" closes the block at [1] and is the place to insert at 2 in the root.
    if (const auto* end = e.any<QueueIndentEnd>())
        return "end " + data::format_index_list(end->parent_path()) + " " +
               std::to_string(end->index) + at;
    // A row of some other type becomes "?", so it shows up as a mismatch in the lists compared and
    // is not skipped.
    return "?";
}

std::vector<std::string> describe(const std::vector<ElemBox>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(describe(*r));
    return out;
}

// ===== a view drawn in an off-screen window =====

struct QueueView : ::testing::Test {
    std::unique_ptr<platform::window::Window> window = test::software_window(500, 1000);
    platform::window::Font font = test::system_font();
    data::Database db = data::Database::new_clientside();
    CoverImages covers;
    CustomImages custom;
    std::optional<DragState> dragging;
    // Outside the view, so no row is under the pointer until a test moves it.
    Vec2 mouse{-10, -10};
    QueueViewer view{GuiElemConfig(Rect{0, 0, 1, 1})};

    // Song lengths differ by a second per id, 60 s for song 0, 61 s for song 1 and so on, so that
    // a sum of times tells which songs went into it.
    void SetUp() override {
        ASSERT_NE(window, nullptr);
        for (data::SongId id = 0; id < 30; ++id)
            add_song(db, id, 60000 + id * 1000);
    }

    // Draws one frame as the application would and hands back the actions the view asked for. They
    // are moved out inside the callback because the DrawInfo that holds them ends with it.
    GuiActions draw() {
        GuiActions out;
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) {
            DrawInfo info{Clock::now(), {},       Rect{0, 0, 500, 1000},
                          db,           &font,    mouse,
                          &w,           nullptr,  covers,
                          custom,       false,    true,
                          32.0f,        dragging, nullptr,
                          false};
            view._draw(info, c);
            out = std::move(info.actions);
        });
        return out;
    }
    // The view learns of changes as the client does: from the commands the mirror applies.
    void show(Queue q) {
        // The draw before the command lets the view take in the old queue first, so the new one
        // reaches it as a change to a view already built and not as its first sight of a queue.
        draw();
        apply(C::QueueUpdate{{}, std::move(q)});
    }
    // The mirror is changed before the view is told. With then_draw false no frame follows, so
    // several commands can pile up for a single rebuild.
    void apply(C c, bool then_draw = true) {
        db.apply_command(std::move(c));
        view.updated_queue();
        if (then_draw)
            draw();
    }
    std::vector<std::string> rows() { return describe(view.row_list()); }
    std::vector<std::string> duration_lines() {
        // Each line is made of several items, which are joined here. std::get throws if an item is
        // not text, so an icon among them would fail the test.
        std::vector<std::string> out;
        for (const auto& line : view.durations.content) {
            std::string text;
            for (const auto& item : line)
                text += std::get<AdvancedContent::Text>(item.content.v).content.text;
            out.push_back(text);
        }
        return out;
    }
    // Finds the first row whose description starts with the given text, or null. A text without "
    // *" therefore matches a row whether or not it is marked current. The view owns the row, and a
    // rebuild that drops it leaves the pointer dangling.
    GuiElem* row(const std::string& description) {
        for (auto& r : view.row_list())
            if (describe(*r).rfind(description, 0) == 0)
                return r.get();
        return nullptr;
    }
};

// ===== rows =====

Queue nested_tree(std::size_t root_index) {
    // One tree with every node kind and the special cases: a song the mirror lacks, a disabled
    // song, a Loop around a Folder and one around a bare song, and a Random with a single entry.
    // root_index picks the root's current child.
    Queue disabled = Queue::song(3);
    disabled.enabled = false;
    return Queue::folder(
        {
            Queue::song(1),
            Queue::folder({Queue::song(2), Queue::song(99), disabled}, "Album"),
            Queue::loop(Queue::folder({Queue::song(4), Queue::song(5)}, "in loop"), 3),
            Queue::random({Queue::song(6)}),
            Queue::random({Queue::song(7), Queue::song(8), Queue::song(9)}),
            Queue::shuffle(Queue::folder({Queue::song(10)})),
            Queue::loop(Queue::song(11), 0),
        },
        {}, root_index);
}

TEST_F(QueueView, RowsOfANestedTree) {
    // The indent does not simply follow the path's length. A Loop adds no level for what it holds,
    // so song 11 at [6, 0] stays at L1 and the songs of the hidden Folder in [2] are at L2. A
    // Shuffle does add one, so song 10, inside a Folder as well, is at L3.
    show(nested_tree(3));
    // No row for the root, for the Folder inside a Loop or a Shuffle, or for song 99, which
    // the mirror does not know; the disabled song keeps its row.
    const std::vector<std::string> expected = {
        "song 1 [0] L1",       "'Album  (3)' [1] L1",
        "song 2 [1, 0] L2",    "song 3 [1, 2] L2",
        "end [] 2 L1",         "'repeat 3 times' [2] L1",
        "song 4 [2, 0, 0] L2", "song 5 [2, 0, 1] L2",
        "end [] 3 L1",         "'random' [3] L1 *",
        "song 6 [3, 0] L2 *", // the only entry is the current one
        "end [] 4 L1",         "'random' [4] L1",
        "song 7 [4, 0] L2",    "song 8 [4, 1] L2",
        "song 9 [4, 2] L2",    "end [] 5 L1",
        "'shuffle' [5] L1",    "song 10 [5, 0, 0] L3",
        "end [] 6 L1",         "'repeat forever' [6] L1",
        "song 11 [6, 0] L1",   "end [] 7 L1",
    };
    EXPECT_EQ(rows(), expected);
    // In terms of the 32 that draw() passes, a song takes 1.75 times that (56), a Random heading
    // the same (32), the other headings 0.8 (25.6) and an end row 0.4 (12.8).
    const std::vector<float> heights = {56,    25.6f, 56, 56,    12.8f, 25.6f, 56,   56,
                                        12.8f, 32,    56, 12.8f, 32,    56,    56,   56,
                                        12.8f, 25.6f, 56, 12.8f, 25.6f, 56,    12.8f};
    // Fatal, because the loop below indexes the view's heights by the length of the expected list.
    ASSERT_EQ(view.rows.children_heights.size(), heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i)
        EXPECT_FLOAT_EQ(view.rows.children_heights[i], heights[i]) << i;

    // With more entries the one before the last is current.
    show(nested_tree(4));
    EXPECT_NE(row("song 8 [4, 1] L2 *"), nullptr);
    EXPECT_NE(row("'random' [4] L1 *"), nullptr);
    // Song 6 still has its row; what must be gone is the mark, so the marked description finds
    // nothing.
    EXPECT_EQ(row("song 6 [3, 0] L2 *"), nullptr);
}

TEST_F(QueueView, SongRowTexts) {
    db.artists.insert_or_assign(1, data::Artist{1, "Ann", {}, {}, {}, {}});
    db.artists.insert_or_assign(2, data::Artist{2, "Bob", {}, {}, {}, {}});
    // Blue belongs to Bob (2), while Gone names an artist (9) who is not in the mirror. Together
    // with the unknown artist 8 and the unknown album 7 they cover each lookup that can fail.
    db.albums.insert_or_assign(5, data::Album{5, "Blue", 2, {}, {}, {}});
    db.albums.insert_or_assign(6, data::Album{6, "Gone", 9, {}, {}, {}});
    struct Case {
        data::ArtistId artist;
        std::optional<data::AlbumId> album;
        std::string text;
    };
    // The song's own artist comes first. If it is unknown, the album's artist stands in, placed
    // after the album: "on Blue by Bob". A name that cannot be found is left out with its "by" or
    // "on", down to an empty text.
    const Case cases[] = {
        {1, 5, "by Ann on Blue"}, {1, std::nullopt, "by Ann"}, {1, 7, "by Ann"},
        {8, 5, "on Blue by Bob"}, {8, 6, "on Gone"},           {8, std::nullopt, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(queue_song_artist_album_text(c.artist, c.album, db), c.text);
    // Minutes are not carried into hours in a row: 4025 s is 67 minutes and 5 seconds. The totals
    // checked in QueueDurations do switch to hours.
    EXPECT_EQ(queue_song_duration_text(4025000), "  67:05");
    EXPECT_EQ(queue_song_duration_text(5000), "  0:05");
    EXPECT_EQ(queue_loop_text(1), "repeat 1 time");
}

TEST_F(QueueView, EmptyQueueHasNoRowsAndZeroTimes) {
    // First the queue a new client database starts with, before any command, then an empty root
    // that arrives by a command; both must look the same.
    draw();
    EXPECT_TRUE(view.row_list().empty());
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: 00:00", "Remaining: 00:00"}));
    show(Queue::new_root());
    EXPECT_TRUE(view.row_list().empty());
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: 00:00", "Remaining: 00:00"}));
}

TEST_F(QueueView, TheFirstDrawShowsTheTimesOfTheQueueAlreadyThere) {
    // Applied before anything told the view, as the initial state is before the GUI exists.
    db.apply_command(C::QueueUpdate{{}, Queue::folder({Queue::song(1), Queue::song(2)}, {}, 1)});
    draw();
    EXPECT_EQ(rows(), (std::vector<std::string>{"song 1 [0] L1", "song 2 [1] L1 *"}));
    // Songs 1 and 2 last 61 s and 62 s, so the total is 123 s. Song 2 is current and counts as
    // remaining in full, which gives 62 s.
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: 02:03", "Remaining: 01:02"}));
}

// ===== durations =====

TEST(QueueDurations, Texts) {
    struct Case {
        data::QueueDuration d;
        std::string text;
    };
    // Hours appear from 3600 s on and are not padded, while minutes are. A zero length is dropped
    // if there are random songs to name, but is written "00:00" when it stands alone. The last
    // flag, for an endless queue, overrides both numbers.
    const Case cases[] = {
        {{205000, 0, false, false}, "03:25"},
        {{3723000, 0, false, false}, "1:02:03"},
        {{3600000, 0, false, false}, "1:00:00"},
        {{0, 0, false, false}, "00:00"},
        {{0, 5, false, false}, "5 random songs"},
        {{205000, 2, false, false}, "03:25 + 2 random songs"},
        {{36000000, 1, false, false}, "10:00:00 + 1 random songs"},
        {{205000, 2, false, true}, "\u221E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt_dur(c.d), c.text);
}

TEST_F(QueueView, LoopInItsSecondPassOnItsSecondSong) {
    // Replaces the lengths from SetUp with an even minute each, so the sums below are plain counts
    // of songs.
    add_song(db, 1, 60000);
    add_song(db, 2, 60000);
    // Three passes over two songs of a minute, in the second pass, on the second song.
    Queue loop = Queue::loop(Queue::folder({Queue::song(1), Queue::song(2)}, "in loop", 1), 3, 1);
    show(Queue::folder({loop}));
    // Total: 3 passes of 2 minutes. Gone by are the whole first pass, since the 1 given to the
    // loop counts passes finished, and the first song of the second: 3 minutes, which leaves 3.
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: 06:00", "Remaining: 03:00"}));

    // An endless loop anywhere counted, and random songs multiplied by the passes around them.
    show(Queue::folder({Queue::song(1), Queue::loop(Queue::song(2), 0)}, {}, 0));
    // A loop total of 0 means endless. The time remaining is endless too, although the current
    // song is still the one before the loop.
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: \u221E", "Remaining: \u221E"}));
    show(Queue::folder({Queue::song(1), Queue::loop(Queue::random({Queue::song(2)}), 4)}, {}, 1));
    // The Random gives one song per pass, so four passes make four random songs of unknown length.
    // The root's index 1 is already past song 1, whose minute is therefore missing from the
    // remaining time.
    EXPECT_EQ(duration_lines(), (std::vector<std::string>{"Total: 01:00 + 4 random songs",
                                                          "Remaining: 4 random songs"}));
}

// ===== the rebuild =====

// A random tree of every node kind; ids 28 and 29 are removed from the mirror by the test.
Queue random_node(std::mt19937& rng, int depth) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Queue q;
    // From depth 3 on every node is a song, which ends the recursion. Above that, three kinds in
    // seven are songs, and the rest are one in seven each.
    const int kind = depth >= 3 ? 0 : pick(7);
    if (kind <= 2) {
        // Ids 20 to 29, so about one song in five is 28 or 29, which the mirror does not know.
        q = Queue::song(static_cast<data::SongId>(20 + pick(10)));
    } else if (kind == 3) {
        std::vector<Queue> children;
        for (int i = pick(5); i > 0; --i)
            children.push_back(random_node(rng, depth + 1));
        // The index runs from 0 up to and including the number of children, so a folder may also
        // stand past its end, and an empty one has the valid index 0.
        const std::size_t index =
            static_cast<std::size_t>(pick(static_cast<int>(children.size()) + 1));
        q = Queue::folder(std::move(children), pick(2) ? "A" : "B", index);
    } else if (kind == 4) {
        // 0 to 3, where 0 is endless. The passes done are drawn on their own below and may be as
        // many as the total or more.
        const auto total = static_cast<std::uint64_t>(pick(4));
        q = Queue::loop(random_node(rng, depth + 1), total, static_cast<std::uint64_t>(pick(4)));
    } else if (kind == 5) {
        std::deque<Queue> entries;
        for (int i = pick(4); i > 0; --i)
            entries.push_back(Queue::song(static_cast<data::SongId>(20 + pick(10))));
        q = Queue::random(std::move(entries));
    } else {
        q = Queue::shuffle(random_node(rng, depth + 1));
    }
    // Nodes of every kind, not just songs, are disabled one time in six.
    q.enabled = pick(6) != 0;
    return q;
}

// Lists the path of every node, parents before children. `at` is shared scratch space: each step
// down pushes an index and pops it again, so it leaves as it came. The root's own path is always
// added, so the result is never empty. The single child of a Loop or Shuffle has index 0.
void all_paths(const Queue& q, IndexPath& at, std::vector<IndexPath>& out) {
    out.push_back(at);
    auto down = [&](const Queue& child, std::size_t i) {
        at.push_back(i);
        all_paths(child, at, out);
        at.pop_back();
    };
    if (const auto* f = q.as<QueueContent::Folder>())
        for (std::size_t i = 0; i < f->content.size(); ++i)
            down(f->content[i], i);
    if (const auto* r = q.as<QueueContent::Random>())
        for (std::size_t i = 0; i < r->content.size(); ++i)
            down(r->content[i], i);
    if (const auto* l = q.as<QueueContent::Loop>())
        down(*l->inner, 0);
    if (const auto* s = q.as<QueueContent::Shuffle>())
        down(*s->inner, 0);
}

TEST_F(QueueView, RebuildsAfterEditsMatchFreshBuildsAndTheQueueSums) {
    db.songs.erase(28);
    db.songs.erase(29);
    // Unknown songs count as no time at all, which is the rule the view's sums are held to.
    auto lookup = [this](data::SongId id) {
        const data::Song* s = db.get_song(id);
        return s ? s->duration_millis : 0;
    };
    for (unsigned seed = 1; seed <= 8; ++seed) {
        // A new generator for each seed, so the seed and step printed with a failure are enough to
        // come back to the same case in the same build.
        std::mt19937 rng(seed);
        Queue root = random_node(rng, 0);
        // The root must be a Folder; other trees are thrown away until one comes up.
        while (!root.as<QueueContent::Folder>())
            root = random_node(rng, 0);
        show(std::move(root));
        for (int step = 0; step < 60; ++step) {
            // One command between two frames, sometimes a few.
            const int commands = rng() % 4 == 0 ? 2 + static_cast<int>(rng() % 2) : 1;
            for (int n = 1; n <= commands; ++n) {
                // Collected anew for each command, since the one before may have removed or moved
                // nodes. The list has at least the root's path, so the modulo below never divides
                // by zero.
                std::vector<IndexPath> paths;
                IndexPath at;
                all_paths(db.queue, at, paths);
                const IndexPath& p = paths[rng() % paths.size()];
                // Only the last command of a step draws. After the earlier ones the view has been
                // told of changes but has not rebuilt, so the rebuild has to make up for several
                // at once.
                const bool last = n == commands;
                switch (rng() % 9) {
                case 0:
                    apply(C::QueueGoto{p}, last);
                    break;
                case 1:
                case 2:
                    apply(C::NextSong{}, last);
                    break;
                case 3:
                    apply(C::QueueRemove{p}, last);
                    break;
                case 4:
                    // The path may name a node of any kind and the position may lie past its end,
                    // so commands that do not fit their target are tried as well.
                    apply(C::QueueInsert{p, rng() % 3, {random_node(rng, 1)}}, last);
                    break;
                case 5:
                    apply(C::QueueAdd{p, {random_node(rng, 1), random_node(rng, 2)}}, last);
                    break;
                case 6:
                    apply(C::QueueUpdate{p, random_node(rng, 1)}, last);
                    break;
                // The ids drawn are 20 to 27: 28 and 29 were erased above, and at() would throw
                // for them. The library change goes in before the command, so the rebuild that
                // follows has both to deal with.
                case 7:
                    // A library change: the next rebuild must see the new length and title.
                    db.songs.at(20 + rng() % 8).duration_millis = 1000 * (rng() % 500);
                    view.updated_library();
                    apply(C::QueueGoto{p}, last);
                    break;
                default:
                    apply(C::QueueUpdate{{}, db.queue}, last); // the whole queue, unchanged
                    break;
                }
            }
            // A builder without history makes every row from nothing, and its result is the
            // measure for the view's rows, which have been patched since the seed began. The
            // context is declared first so that it outlives the builder pointing to it.
            QueueRowContext context;
            QueueRowBuilder fresh(&context);
            auto built = fresh.rebuild(db.queue, db, 32.0f, {}, {}, {});
            ASSERT_EQ(rows(), describe(built.rows)) << "seed " << seed << " step " << step;
            ASSERT_EQ(view.rows.children_heights, built.heights);
            const auto total = db.queue.duration_total(lookup);
            const auto remaining = db.queue.duration_remaining(lookup);
            // The sums the builder keeps up to date across rebuilds, checked against the queue's
            // own, which are counted from scratch here.
            const NodeDurations& d = view.builder().durations();
            ASSERT_EQ(d.total.millis, total.millis) << seed << " " << step;
            ASSERT_EQ(d.total.random_counter, total.random_counter);
            ASSERT_EQ(d.total.infinite, total.infinite);
            ASSERT_EQ(d.remaining.millis, remaining.millis) << seed << " " << step;
            ASSERT_EQ(d.remaining.random_counter, remaining.random_counter);
            ASSERT_EQ(d.remaining.infinite, remaining.infinite);
            ASSERT_EQ(duration_lines(),
                      (std::vector<std::string>{"Total: " + fmt_dur(total),
                                                "Remaining: " + fmt_dur(remaining)}));
        }
    }
}

TEST_F(QueueView, RebuildTakesOverTheRowsOfUnchangedNodes) {
    std::vector<Queue> albums;
    for (data::SongId a = 0; a < 10; ++a) {
        std::vector<Queue> songs;
        for (data::SongId s = 0; s < 10; ++s)
            songs.push_back(Queue::song(s));
        albums.push_back(Queue::folder(std::move(songs), "Album " + std::to_string(a)));
    }
    show(Queue::folder(std::move(albums)));
    // Each album has a heading, ten songs and an end row, and the root has no row of its own: 10
    // times 12.
    EXPECT_EQ(view.builder().rows_made(), 10u * 12u);
    // Kept to compare addresses: finding the same object under a new description shows that the
    // row was taken over and not made again.
    GuiElem* song_row = row("song 4 [6, 4] L2");
    ASSERT_NE(song_row, nullptr);

    // The current song moves on: every row is taken over, two of them change their mark, and
    // the rebuild looks only along the old and the new position.
    apply(C::QueueGoto{{6, 4}});
    EXPECT_EQ(view.builder().rows_made(), 0u);
    EXPECT_EQ(row("song 4 [6, 4] L2 *"), song_row);
    apply(C::NextSong{});
    EXPECT_EQ(view.builder().rows_made(), 0u);
    // The old position [6, 4] and the new [6, 5] share the root and the album, so four nodes lie
    // along them, out of more than a hundred in the tree.
    EXPECT_LE(view.builder().nodes_visited(), 5u);
    EXPECT_EQ(row("song 4 [6, 4] L2"), song_row);
    EXPECT_NE(row("song 5 [6, 5] L2 *"), nullptr);
    apply(C::QueueGoto{{9, 0}});
    // From [6, 5] to [9, 0] the paths share only the root: two albums and two songs besides, five
    // nodes.
    EXPECT_LE(view.builder().nodes_visited(), 8u);
    EXPECT_NE(row("song 0 [9, 0] L2 *"), nullptr);

    // Removing an album moves the later rows up without making them again; the songs of the
    // albums that moved are not even looked at.
    apply(C::QueueRemove{{2}});
    EXPECT_EQ(view.builder().rows_made(), 0u);
    // The root and the seven albums behind the removed one, each looked at once without going down
    // to its songs.
    EXPECT_LE(view.builder().nodes_visited(), 1u + 7u);
    EXPECT_EQ(row("song 4 [5, 4] L2"), song_row);

    // Only what was added is made.
    apply(C::QueueInsert{{1}, 3, {Queue::song(20), Queue::song(21)}});
    // The songs go to 3 and 4 in album 1. The ones behind them get new paths but keep their rows.
    EXPECT_EQ(view.builder().rows_made(), 2u);
    EXPECT_EQ(row("song 4 [5, 4] L2"), song_row);

    // After a library change the next rebuild looks at every song again, but keeps the rows;
    // those in view show the new title.
    db.songs.at(0).title = "Renamed";
    view.updated_library();
    apply(C::QueueGoto{{0, 0}});
    EXPECT_EQ(view.builder().rows_made(), 0u);
    auto* renamed = row("song 0 [0, 0] L2 *");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->any<QueueSong>()->title(), "Renamed");
    // A song gone from the library loses its row.
    db.songs.erase(1);
    view.updated_library();
    apply(C::QueueGoto{{0, 0}});
    // Song 2 keeps the path [0, 2]. The missing song loses its row but not its place in the queue,
    // so the indices sent to the server still fit.
    EXPECT_EQ(row("song 1 [0, 1] L2"), nullptr);
    EXPECT_NE(row("song 2 [0, 2] L2"), nullptr);
}

TEST_F(QueueView, RowsThatOnlyChangeTheirMarkKeepTheirSlots) {
    show(Queue::folder({Queue::song(1), Queue::song(2), Queue::song(3)}));
    apply(C::NextSong{});
    apply(C::NextSong{});
    // The scroll box did not lay the rows out again, and needed not.
    std::vector<float> tops;
    for (auto& r : view.row_list()) {
        EXPECT_FLOAT_EQ(r->config().pixel_pos.height(), 56);
        tops.push_back(r->config().pixel_pos.top);
    }
    EXPECT_EQ(tops, (std::vector<float>{0, 56, 112}));
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"song 1 [0] L1", "song 2 [1] L1", "song 3 [2] L1 *"}));
}

// ===== drops =====

// Where the pointer is over a row: its upper or lower quarter.
Vec2 upper(const GuiElem& r) {
    // Both helpers use the position from the last frame, so the row must have been drawn. A
    // quarter of the height stays well clear of the middle, where a drop changes its meaning.
    const Rect& p = r.config().pixel_pos;
    return {p.left + 5, p.top + 0.25f * p.height()};
}
Vec2 lower(const GuiElem& r) {
    const Rect& p = r.config().pixel_pos;
    return {p.left + 5, p.top + 0.75f * p.height()};
}

struct DropCase {
    std::string row; // the start of a row's description, or "" for the empty space
    bool lower_half;
    std::vector<C> sent;
};

TEST_F(QueueView, EveryDropTargetSendsItsCommand) {
    db.albums.insert_or_assign(3, data::Album{3, "Third", 0, {7, 8}, {}, {}});
    // What the dragged album has to turn into: a Folder with the album's title and its songs in
    // order.
    const Queue album = Queue::folder({Queue::song(7), Queue::song(8)}, "Third");
    // Shows the tree once and tries each drop on it. The commands are compared but not applied, so
    // every case starts from the same rows.
    auto for_all = [&](const Queue& tree, const std::vector<DropCase>& cases) {
        show(tree);
        for (const DropCase& c : cases) {
            Vec2 at{250, 940}; // below every row
            if (!c.row.empty()) {
                GuiElem* r = row(c.row);
                ASSERT_NE(r, nullptr) << c.row;
                at = c.lower_half ? lower(*r) : upper(*r);
            }
            mouse = at;
            dragging = DragState{drag_value(Dragging{Dragging::Album{3}}), std::nullopt};
            draw(); // the row notes which half the pointer is in
            // A new value for each case, since a target that accepts the drop empties it.
            Opaque<Dragging> value = drag_value(Dragging{Dragging::Album{3}});
            auto actions = view._release_drag(value, at);
            ASSERT_TRUE(actions.has_value()) << c.row;
            EXPECT_EQ(sent_commands(std::move(*actions), db), c.sent) << c.row << c.lower_half;
        }
    };
    // The half decides the side: on song 3 at [2] the lower one inserts at 3, behind it, and the
    // upper one at 2, before it. In the empty space the album is added to the root.
    for_all(Queue::folder({Queue::song(1), Queue::song(2), Queue::song(3)}),
            {
                {"song 3 [2]", true, {C::QueueInsert{{}, 3, {album}}}},
                {"song 3 [2]", false, {C::QueueInsert{{}, 2, {album}}}},
                {"song 1 [0]", false, {C::QueueInsert{{}, 0, {album}}}},
                {"", false, {C::QueueAdd{{}, {album}}}},
            });
    // A Folder's heading inserts before the Folder in the upper half and adds to it in the lower.
    // Headings of a Loop or Shuffle pass the drop on to the Folder inside, at [2, 0] and [3, 0],
    // and a Random takes it itself.
    for_all(Queue::folder({
                Queue::folder({Queue::song(10), Queue::song(11), Queue::song(12), Queue::song(13),
                               Queue::loop(Queue::song(14), 2)},
                              "F0"),
                Queue::folder({Queue::song(15)}, "F1"),
                Queue::loop(Queue::folder({Queue::song(16)}), 3),
                Queue::shuffle(Queue::folder({Queue::song(17)})),
                Queue::random({Queue::song(18)}),
            }),
            {
                {"end [] 2", false, {C::QueueInsert{{}, 2, {album}}}},   // after the Folder [1]
                {"end [0] 5", false, {C::QueueInsert{{0}, 5, {album}}}}, // after the Loop [0, 4]
                {"'F1  (1)' [1]", false, {C::QueueInsert{{}, 1, {album}}}},
                {"'F1  (1)' [1]", true, {C::QueueAdd{{1}, {album}}}},
                {"'repeat 3 times' [2]", false, {C::QueueAdd{{2, 0}, {album}}}},
                {"'shuffle' [3]", true, {C::QueueAdd{{3, 0}, {album}}}},
                {"'random' [4]", false, {C::QueueAdd{{4}, {album}}}},
                {"song 14 [0, 4, 0]", true, {C::QueueInsert{{0, 4}, 1, {album}}}},
            });
}

TEST_F(QueueView, TemplatesTakeDropsAndWheelTurns) {
    show(Queue::new_root());
    // The templates sit in a tuple, so these names follow its order and the binding needs changing
    // if a template is added.
    auto& [forever, twice, random, shuffle] = view.templates.inner().items;
    Opaque<Dragging> value = drag_value(Dragging{Dragging::Song{1}});
    auto actions = view._release_drag(value, upper(random));
    ASSERT_TRUE(actions.has_value()); // taken, and nothing is sent
    EXPECT_TRUE(actions->empty());
    // Emptied, so the same drag cannot be accepted a second time by another target.
    EXPECT_FALSE(value);

    EXPECT_EQ(twice.label().content.text, "repeat 2 times");
    // Forever is stored as 0 passes, as in the queue's loops. Turning down from there stays at 0,
    // and one step up gives 1.
    forever.mouse_wheel(-1);
    EXPECT_EQ(forever.label().content.text, "repeat forever");
    forever.mouse_wheel(1);
    EXPECT_EQ(forever.label().content.text, "repeat 1 time");
    forever.mouse_wheel(1);
    EXPECT_EQ(forever.label().content.text, "repeat 2 times");
    shuffle.mouse_wheel(1); // only loops count passes
    EXPECT_EQ(shuffle.label().content.text, "shuffle");
    EXPECT_TRUE(forever.config().scroll_events);
    EXPECT_FALSE(random.config().scroll_events);
}

// ===== clicks, drags and moves through the Gui =====

struct FakeWindow final : WindowControl {
    void request_redraw() override {}
    void set_cursor_visible(bool) override {}
    void end_loop() override {}
};

struct QueueGui : ::testing::Test {
    // The Gui's sink writes into this buffer, so it is declared before the Gui and outlives it.
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::unique_ptr<Gui> gui;
    std::unique_ptr<platform::window::Window> window = test::software_window(400, 600);
    FakeWindow fake;
    QueueViewer* view = nullptr;

    void SetUp() override {
        ASSERT_NE(window, nullptr);
        gui = std::make_unique<Gui>(test::system_font(), db, std::make_unique<load::VecSink>(sent));
        view = &gui->screen.queue_viewer(); // the right half of the main view
        {
            // The inner scope gives the lock back before apply() takes it again.
            auto d = db->lock();
            for (data::SongId id = 0; id < 10; ++id)
                add_song(*d, id);
        }
        apply(C::QueueUpdate{{}, Queue::folder({Queue::song(0), Queue::song(1), Queue::song(2)})});
    }

    // Runs the Gui's own drawing, after which the rows' pixel positions are up to date for
    // centre_of().
    void frame() {
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui->on_draw(w, c); });
    }
    // The mirror applies a command from the server and the GUI hears of it.
    void apply(C c) {
        db->lock()->apply_command(std::move(c));
        gui->on_user_event(fake, static_cast<std::uint32_t>(GuiEvent::UpdatedQueue));
        frame();
    }
    // Empties the buffer after decoding, so each call returns just the commands sent since the
    // last one.
    std::vector<C> take_sent() {
        std::vector<C> out = test::decode_commands(sent);
        sent.clear();
        return out;
    }
    // What the server would make of the commands.
    Queue server_after(const std::vector<C>& cmds) {
        // Works on a copy of the mirror's queue with no songs in it. The mirror itself stays as it
        // is until apply(), as it would while the server's answer is on its way.
        data::Database copy = data::Database::new_clientside();
        copy.queue = db->lock()->queue;
        for (const C& c : cmds)
            copy.apply_command(c);
        return copy.queue;
    }
    Vec2 centre_of(data::SongId id) {
        for (auto& r : view->row_list())
            if (auto* s = r->any<QueueSong>(); s && s->song_id() == id) {
                const Rect& p = r->config().pixel_pos;
                return {p.left + 0.5f * p.width(), p.top + 0.5f * p.height()};
            }
        ADD_FAILURE() << "no row for song " << id;
        return {};
    }
    // None of these three draws, so a test decides whether a frame falls between two events.
    void move(Vec2 p) { gui->on_mouse_move(fake, p); }
    void press() { gui->on_mouse_button_down(fake, MouseButton::left()); }
    void release() { gui->on_mouse_button_up(fake, MouseButton::left()); }
    const Vec2 below_rows{300, 480};
};

TEST_F(QueueGui, AClickGoesToTheRow) {
    move(centre_of(1));
    press();
    // A frame with the button held and the pointer at rest must not turn the press into a drag.
    frame();
    release();
    EXPECT_EQ(take_sent(), std::vector<C>{C::QueueGoto{{1}}});
}

TEST_F(QueueGui, AQuickDragIsADragEvenWithoutAFrame) {
    // Press, out and back in, release: all before the next frame.
    const Vec2 start = centre_of(1);
    move(start);
    press();
    move(below_rows);
    move(start);
    release();
    auto cmds = take_sent();
    // The pointer has left the row and come back, so the release over the pressed row must no
    // longer count as a click.
    for (const C& c : cmds)
        EXPECT_FALSE(c.is<C::QueueGoto>());
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0], C(C::QueueRemove{{1}}));
    // Dropped where it was picked up: the queue stays as it was.
    EXPECT_EQ(server_after(cmds), Queue::folder({Queue::song(0), Queue::song(1), Queue::song(2)}));
    EXPECT_FALSE(gui->dragging.has_value());

    // Press, out, release below the rows: moved to the end.
    move(centre_of(0));
    // The mirror was not told of the first drag's commands, so the rows are still 0, 1 and 2 and
    // song 0 is at [0].
    press();
    move(below_rows);
    release();
    cmds = take_sent();
    EXPECT_EQ(cmds, (std::vector<C>{C::QueueRemove{{0}}, C::QueueAdd{{}, {Queue::song(0)}}}));
}

TEST_F(QueueGui, AMoveDroppedBeforeTheEchoLandsWhereTheUserSawIt) {
    move(centre_of(0));
    press();
    move(below_rows);
    frame(); // the drag starts: QueueRemove [0] goes out
    ASSERT_TRUE(gui->dragging.has_value());
    auto cmds = take_sent();
    ASSERT_EQ(cmds, std::vector<C>{C::QueueRemove{{0}}});
    // Onto the lower half of song 2, whose row still says [2]: the server, which applies the
    // removal first, must insert at 2, behind song 2.
    const Vec2 c2 = centre_of(2);
    // Ten pixels under the centre is in the lower half, which asks for a place behind song 2.
    move({c2.x, c2.y + 10});
    frame();
    release();
    auto drop = take_sent();
    ASSERT_EQ(drop.size(), 1u);
    cmds.push_back(drop[0]);
    // By the row's old path, behind [2] would be 3. With [0] already removed it has to be 2: 0 1 2
    // becomes 1 2, then 1 2 0.
    EXPECT_EQ(server_after(cmds), Queue::folder({Queue::song(1), Queue::song(2), Queue::song(0)}));
}

TEST_F(QueueGui, CtrlHeldAtThePressCopies) {
    // Ctrl went down before this row existed: the queue changed after the key event.
    gui->on_modifiers_changed(fake, Modifiers{true, false, false, false});
    apply(C::QueueAdd{{}, {Queue::song(5)}});
    move(centre_of(5));
    press();
    gui->on_modifiers_changed(fake, Modifiers{}); // released while dragging: still a copy
    move(below_rows);
    frame();
    EXPECT_TRUE(take_sent().empty()); // nothing is removed
    ASSERT_TRUE(gui->dragging.has_value());
    release();
    EXPECT_EQ(take_sent(), (std::vector<C>{C::QueueAdd{{}, {Queue::song(5)}}}));

    // Without Ctrl the same drag is a move.
    move(centre_of(5));
    // The copy's QueueAdd was not applied to the mirror either, so song 5 still has a single row,
    // at [3].
    press();
    move(below_rows);
    frame();
    EXPECT_EQ(take_sent(), std::vector<C>{C::QueueRemove{{3}}});
    release();
}

TEST_F(QueueGui, TemplatesAreCopiedAndNeverClicked) {
    frame();
    auto& forever = std::get<0>(view->templates.inner().items);
    const Rect& r = forever.config().pixel_pos;
    move({r.left + 3, r.top + 3});
    press();
    frame();
    release();
    EXPECT_TRUE(take_sent().empty());
    move({r.left + 3, r.top + 3});
    press();
    move(below_rows);
    frame();
    // A row would have sent its QueueRemove by now. A template is not in the queue, so there is
    // nothing to take out when its drag starts.
    EXPECT_TRUE(take_sent().empty());
    release();
    EXPECT_EQ(take_sent(),
              (std::vector<C>{C::QueueAdd{{}, {Queue::loop(Queue::folder({}, "in loop"), 0)}}}));
}

TEST_F(QueueGui, AMoveReleasedOutsideEveryTargetRemovesTheNode) {
    move(centre_of(2));
    press();
    move(below_rows);
    // The drag starts here and the removal goes out, before the pointer leaves the view.
    frame();
    move({-5, -5}); // off the view
    frame();
    release();
    // Nothing follows the removal: the release finds no target, and the node is not put back.
    EXPECT_EQ(take_sent(), std::vector<C>{C::QueueRemove{{2}}});
}

} // namespace
} // namespace orvane::client
