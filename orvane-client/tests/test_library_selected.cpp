// The library selection: its operations, the bulk selections over the listed result, the
// summary text, the queue nodes of a dragged selection, and the values rows use.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "views/library/gui_library_press.hpp"
#include "views/library/gui_library_selected.hpp"

namespace orvane::client {
namespace {

using data::Queue;
using test::LibraryFixture;

// Insert and remove return whether the set really changed, while the shared flag is a separate
// signal that something touched the selection. The test resets the flag by hand before a step, so
// that a later true can only come from that step.
TEST(Selected, OperationsReportAndFlagEveryChange) {
    SharedFlag changed = new_shared_flag();
    Selected selected(changed);
    Selected copy = selected; // copies share the sets
    EXPECT_EQ(selected.view(), (SelectedCounts{0, 0, 0}));
    // Only growth of the generation is checked, never by how much, so an operation may advance it
    // by more than one.
    const auto g0 = selected.generation();

    EXPECT_TRUE(selected.insert_artist(1));
    EXPECT_TRUE(*changed);
    *changed = false;
    EXPECT_FALSE(copy.insert_artist(1)); // already there, still a change
    EXPECT_TRUE(*changed);
    EXPECT_TRUE(copy.insert_album(2));
    EXPECT_TRUE(copy.insert_song(3));
    EXPECT_TRUE(selected.insert_song(4));
    EXPECT_TRUE(selected.contains_artist(1));
    EXPECT_FALSE(selected.contains_album(1)); // sets are separate
    EXPECT_TRUE(selected.contains_album(2));
    EXPECT_TRUE(copy.contains_song(4));
    // SelectedCounts lists artists, albums, songs. Artist 1, album 2 and songs 3 and 4 give {1, 1,
    // 2}, although the inserts were split between the two handles.
    EXPECT_EQ(copy.view(), (SelectedCounts{1, 1, 2}));
    EXPECT_GT(selected.generation(), g0);

    *changed = false;
    EXPECT_TRUE(selected.remove_song(3));
    EXPECT_TRUE(*changed);
    // Removing an id a second time, or one that was never inserted such as artist 9, returns false
    // and leaves the counts as they were.
    EXPECT_FALSE(selected.remove_song(3));
    EXPECT_FALSE(selected.remove_artist(9));
    EXPECT_TRUE(selected.remove_album(2));
    // Song 4 and artist 1 remain: song 3 and album 2 were the only ids taken out.
    EXPECT_EQ(selected.view(), (SelectedCounts{1, 0, 1}));

    *changed = false;
    const auto g1 = selected.generation();
    // The callback edits the sets directly and returns nothing about what it did, yet the flag and
    // the generation must still move, or views that watch them would miss the edit.
    selected.view_mut([](SelectedSets& s) { s.albums.insert(5); });
    EXPECT_TRUE(*changed);
    EXPECT_GT(selected.generation(), g1);
    EXPECT_TRUE(copy.contains_album(5));

    *changed = false;
    selected.clear();
    EXPECT_TRUE(*changed);
    // Clearing through one handle empties the other too, because both look at the same sets.
    EXPECT_FALSE(copy.view().any());
}

TEST(Selected, SummaryTextForEveryCombination) {
    struct Case {
        // The columns follow the order of the sentence, songs first, which is the reverse of
        // SelectedCounts; the loop below swaps them back.
        std::size_t songs, albums, artists;
        const char* text;
    };
    // Each kind picks singular or plural on its own, and a kind with a count of zero is dropped.
    // Two parts are joined by "and"; three take a comma after the first, so {4, 1, 5} reads "4
    // songs, 1 album and 5 artists selected".
    const std::vector<Case> cases = {
        {1, 0, 0, "1 song selected"},
        {4, 0, 0, "4 songs selected"},
        {0, 1, 0, "1 album selected"},
        {0, 4, 0, "4 albums selected"},
        {0, 0, 1, "1 artist selected"},
        {0, 0, 4, "4 artists selected"},
        {1, 1, 0, "1 song and 1 album selected"},
        {4, 1, 0, "4 songs and 1 album selected"},
        {1, 4, 0, "1 song and 4 albums selected"},
        {4, 5, 0, "4 songs and 5 albums selected"},
        {1, 0, 1, "1 song and 1 artist selected"},
        {4, 0, 1, "4 songs and 1 artist selected"},
        {1, 0, 4, "1 song and 4 artists selected"},
        {4, 0, 5, "4 songs and 5 artists selected"},
        {0, 1, 1, "1 album and 1 artist selected"},
        {0, 4, 1, "4 albums and 1 artist selected"},
        {0, 1, 4, "1 album and 4 artists selected"},
        {0, 4, 5, "4 albums and 5 artists selected"},
        {1, 1, 1, "1 song, 1 album and 1 artist selected"},
        {4, 1, 1, "4 songs, 1 album and 1 artist selected"},
        {1, 4, 1, "1 song, 4 albums and 1 artist selected"},
        {1, 1, 4, "1 song, 1 album and 4 artists selected"},
        {4, 5, 1, "4 songs, 5 albums and 1 artist selected"},
        {4, 1, 5, "4 songs, 1 album and 5 artists selected"},
        {1, 4, 5, "1 song, 4 albums and 5 artists selected"},
        {3, 2, 2, "3 songs, 2 albums and 2 artists selected"},
        {1, 2, 2, "1 song, 2 albums and 2 artists selected"},
        {12, 100, 2, "12 songs, 100 albums and 2 artists selected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selection_summary(SelectedCounts{c.artists, c.albums, c.songs}), c.text);
    // With nothing selected the text is empty, without even the word "selected".
    EXPECT_EQ(selection_summary(SelectedCounts{}), "");
}

// Two artists by name: "A" with singles s1, s2 and albums X (x1, x2) and Y (y1); "B" with
// album Z (z1).
struct TwoArtists {
    LibraryFixture f;
    data::ArtistId a, b;
    data::AlbumId x, y, z;
    data::SongId s1, s2, x1, x2, y1, z1;
    TwoArtists() {
        // B is created before A, so creation order and name order differ. Tests that expect A's
        // entries first therefore depend on sorting by name.
        b = f.artist("B");
        a = f.artist("A");
        s1 = f.single(a, "s1");
        s2 = f.single(a, "s2");
        x = f.album(a, "X");
        x1 = f.song(x, "x1");
        x2 = f.song(x, "x2");
        y = f.album(a, "Y");
        y1 = f.song(y, "y1");
        z = f.album(b, "Z");
        z1 = f.song(z, "z1");
    }
};

// The listed result of the fixture with every score 1 and the song x2 left out, as a song
// search would leave it.
LibraryFiltered listed_without_x2(const TwoArtists& t) {
    // An artist entry holds its singles, its album entries, its id and its score; an album entry
    // holds its songs, its id and its score. B has no singles, hence the empty first list.
    return {
        {{{t.s1, 1}, {t.s2, 1}}, {{{{t.x1, 1}}, t.x, 1}, {{{t.y1, 1}}, t.y, 1}}, t.a, 1},
        {{}, {{{{t.z1, 1}}, t.z, 1}}, t.b, 1},
    };
}

TEST(Selected, BulkSelectionsAddOnlyWhatIsListed) {
    TwoArtists t;
    const LibraryFiltered listed = listed_without_x2(t);
    {
        Selected s(new_shared_flag());
        select_all(s, listed);
        // Two artists, albums X, Y and Z, and five songs: s1, s2, x1, y1 and z1. Selecting album X
        // does not pull in x2, since the songs come from the listed result.
        EXPECT_EQ(s.view(), (SelectedCounts{2, 3, 5}));
        EXPECT_FALSE(s.contains_song(t.x2));
        EXPECT_TRUE(s.contains_artist(t.b));
    }
    {
        Selected s(new_shared_flag());
        select_albums(s, listed);
        // The three songs are x1, y1 and z1, one for each listed album, and no artist is selected
        // along with them.
        EXPECT_EQ(s.view(), (SelectedCounts{0, 3, 3}));
        EXPECT_FALSE(s.contains_song(t.s1)); // no singles
    }
    {
        Selected s(new_shared_flag());
        s.insert_artist(99); // bulk selections never remove
        select_songs(s, listed);
        // The one artist is 99 from before; the five songs include the singles as well as the
        // album songs.
        EXPECT_EQ(s.view(), (SelectedCounts{1, 0, 5}));
        EXPECT_TRUE(s.contains_song(t.s2));
        EXPECT_TRUE(s.contains_artist(99));
    }
}

TEST(SelectedAsQueue, EverythingSelectedGivesOneFolderPerArtist) {
    TwoArtists t;
    auto db = t.f.database();
    const LibrarySorted sorted = sort_library(db);
    Selected s(new_shared_flag());
    // All that is listed with empty searches: the whole library.
    LibraryScorer scorer;
    // The scorer is loaded from the same sorted library and database that build is given next, so
    // ids and names agree.
    scorer.reset(sorted, db);
    LibrarySearch search;
    Filter none;
    select_all(s, scorer.build(sorted, db, search, LibraryFilters{none, none, none}));

    // Within an artist's folder the singles come first, then one folder per album. B has no
    // singles, so its folder holds just the folder of Z.
    const std::vector<Queue> expected = {
        Queue::folder({Queue::song(t.s1), Queue::song(t.s2),
                       Queue::folder({Queue::song(t.x1), Queue::song(t.x2)}, "X"),
                       Queue::folder({Queue::song(t.y1)}, "Y")},
                      "A"),
        Queue::folder({Queue::folder({Queue::song(t.z1)}, "Z")}, "B"),
    };
    EXPECT_EQ(s.as_queue(sorted, db), expected);
}

TEST(SelectedAsQueue, UnselectedLevelsAreFlatAndSelectedOnesHoldOnlySelectedSongs) {
    TwoArtists t;
    auto db = t.f.database();
    const LibrarySorted sorted = sort_library(db);
    Selected s(new_shared_flag());
    // An album alone gives an empty folder named after it.
    s.insert_album(t.y);
    // Artist A is not selected, so Y stands at the top level, and y1 is left out because selecting
    // an album does not select its songs.
    EXPECT_EQ(s.as_queue(sorted, db), (std::vector<Queue>{Queue::folder({}, "Y")}));

    // Songs of an unselected album and artist are listed flat, in name and stored order.
    s.insert_song(t.z1);
    // The songs go in as z1, x2, s2 but come out as s2, x2, z1: the order is that of the sorted
    // library, not of selection. Likewise x2 precedes the folder of Y because X sorts before Y.
    s.insert_song(t.x2);
    s.insert_song(t.s2);
    EXPECT_EQ(s.as_queue(sorted, db),
              (std::vector<Queue>{Queue::song(t.s2), Queue::song(t.x2), Queue::folder({}, "Y"),
                                  Queue::song(t.z1)}));

    // A selected artist gathers what is selected below it.
    s.insert_artist(t.b);
    // y1 joins the folder of Y, which was selected earlier. z1 goes straight into B's folder, as
    // its album Z is not selected and adds no level of its own.
    s.insert_song(t.y1);
    EXPECT_EQ(s.as_queue(sorted, db),
              (std::vector<Queue>{Queue::song(t.s2), Queue::song(t.x2),
                                  Queue::folder({Queue::song(t.y1)}, "Y"),
                                  Queue::folder({Queue::song(t.z1)}, "B")}));

    // Ids that are not in the sorted library give nothing.
    Selected other(new_shared_flag());
    other.insert_song(500);
    other.insert_album(500);
    other.insert_artist(500);
    EXPECT_TRUE(other.as_queue(sorted, db).empty());
}

TEST(SelectedAsQueue, RecordsGoneFromTheDatabaseGetPlaceholderNames) {
    TwoArtists t;
    auto db = t.f.database();
    const LibrarySorted sorted = sort_library(db);
    // The records are erased after sorting, so the sorted library still lists both ids and the
    // nesting survives. Just the names, which are looked up in the database, fall back to
    // placeholders.
    db.albums.erase(t.z);
    db.artists.erase(t.b);
    Selected s(new_shared_flag());
    s.insert_artist(t.b);
    s.insert_album(t.z);
    s.insert_song(t.z1);
    EXPECT_EQ(
        s.as_queue(sorted, db),
        (std::vector<Queue>{Queue::folder({Queue::folder({Queue::song(t.z1)}, "< unknown album >")},
                                          "< unknown artist >")}));
}

// ===== what rows do with the selection =====

TEST(RowValues, ToggleAndDragValues) {
    Selected selected(new_shared_flag());
    for (RowKind kind : {RowKind::Artist, RowKind::Album, RowKind::Song}) {
        EXPECT_FALSE(row_selected(selected, kind, 3));
        // The last argument is the row's present state: false selects the row, true deselects it.
        // Using id 3 for all three kinds also shows that each kind has its own set.
        toggle_row(selected, kind, 3, false);
        EXPECT_TRUE(row_selected(selected, kind, 3));
        toggle_row(selected, kind, 3, true);
        EXPECT_FALSE(row_selected(selected, kind, 3));
    }
    // Dragging a single row carries its id in the alternative for its kind, with no queue nodes
    // built and no library needed.
    EXPECT_EQ(std::get<Dragging::Artist>(row_dragging(RowKind::Artist, 5).v).id, 5u);
    EXPECT_EQ(std::get<Dragging::Song>(row_dragging(RowKind::Song, 6).v).id, 6u);

    TwoArtists t;
    auto db = t.f.database();
    const LibrarySorted sorted = sort_library(db);
    // The loop above deselected each row again, so the selection starts empty here and the nodes
    // below come from X and x1 alone.
    selected.insert_album(t.x);
    selected.insert_song(t.x1);
    // Dragging the selection yields finished queue nodes, nested as as_queue nests them: the
    // folder of X holds x1 but not the unselected x2.
    const Dragging all = selection_dragging(selected, sorted, db);
    ASSERT_TRUE(std::holds_alternative<Dragging::Queues>(all.v));
    EXPECT_EQ(std::get<Dragging::Queues>(all.v).nodes,
              (std::vector<Queue>{Queue::folder({Queue::song(t.x1)}, "X")}));
}

} // namespace
} // namespace orvane::client
