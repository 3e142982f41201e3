// Database::apply_command: the effect of each command, which of them mark the database
// modified, the tag rules, the shuffle reorder with its warnings, and the follow-ups.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "db/database.hpp"
#include "log_prefixes.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using proto::Command;
using namespace std::chrono_literals;

namespace {

using Q = Queue;
using Tags = std::vector<std::string>;

// A server-side library: artist 0, album 0 (artist 0, songs 0 and 1), songs 0 and 1 on the
// album, song 2 a single; song 0 tagged. Nothing is written to disk unless a test saves.
struct Library {
    // The setup goes straight to the database's add functions rather than through commands. With
    // `server_side` false the same records are built in a client-side database, which takes
    // neither of the two paths.
    explicit Library(bool server_side = true)
        : db(server_side ? Database::new_empty_in_dir(dir / "db", dir.path())
                         : Database::new_clientside()) {
        db.add_artist_new(Artist{0, "Artist", {}, {}, std::nullopt, {{"a1"}}});
        db.add_album_new(Album{0, "Album", 0, {}, std::nullopt, {{"b1"}}});
        for (int i = 0; i < 3; ++i) {
            Song s;
            s.title = "song " + std::to_string(i);
            s.location = s.title + ".mp3";
            if (i < 2)
                s.album = 0;
            // All three songs get the same two tags, so a command that edits the wrong song, or
            // one song too many, shows up in a comparison of the whole map.
            s.general.tags = {"Year=1999", "Genre=Rock"};
            db.add_song_new(std::move(s));
        }
        // Clears whatever mark the setup left, so that a mark found later comes from the command
        // under test.
        db.modified.reset();
        // Registered after the records are added, so `seen` starts empty. The lambda holds its own
        // copy of the shared pointer: `seen` is declared after `db` and so destroyed before it,
        // yet the log stays valid for as long as the endpoint exists.
        db.update_endpoints.push_back(
            {UpdateEndpoint::Custom{[log = seen](const Command& c) { log->push_back(c); }}});
    }
    void apply(Command c) { db.apply_command(std::move(c)); }
    // Gives the stored tags by reference, so a test can lay down a starting state without sending
    // a command. `at` throws when the id is not there, which ends the test instead of creating a
    // record.
    data::TagList& song_tags(SongId id) { return db.songs.at(id).general.tags; }

    // Must stay declared before `db`: members are built in declaration order and the constructor
    // reads this path to build the database. Destruction runs the other way, so the directory
    // outlives the database.
    TempDir dir;
    Database db;
    std::shared_ptr<std::vector<Command>> seen = std::make_shared<std::vector<Command>>();
};

// The modify commands find their target by the id inside the record they carry, so it has to be
// set here; the add commands pick an id of their own.
Song song_with_id(SongId id, std::string title) {
    Song s;
    s.id = id;
    s.title = std::move(title);
    return s;
}

} // namespace

// Runs each command on its own library and compares the modified mark with the table. Playback,
// queue and informational commands leave it unset, while modify and remove commands set it only
// when their record exists.
TEST(ApplyCommand, WhichCommandsMarkTheDatabaseModified) {
    // The library holds ids 0 to 2 at most, so 50 is absent from the song, album and artist maps
    // alike.
    constexpr SongId kMissing = 50;
    struct Case {
        Command cmd;
        bool marks;
    };
    std::vector<Case> cases = {
        {Command::Resume{}, false},
        {Command::Pause{}, false},
        {Command::Stop{}, false},
        {Command::NextSong{}, false},
        {Command::SyncDatabase{{}, {}, {}}, true},
        {Command::QueueUpdate{{}, Q::folder({Q::song(1)})}, false},
        {Command::QueueAdd{{}, {Q::song(1)}}, false},
        {Command::QueueInsert{{}, 0, {Q::song(1)}}, false},
        {Command::QueueRemove{{0}}, false},
        {Command::QueueGoto{{0}}, false},
        {Command::QueueSetShuffle{{}, {0}}, false},
        {Command::AddSong{Song{}}, true},
        {Command::AddAlbum{Album{}}, true},
        {Command::AddArtist{Artist{}}, true},
        {Command::AddCover{Cover{"c.jpg"}}, true},
        {Command::ModifySong{song_with_id(1, "x")}, true},
        {Command::ModifySong{song_with_id(kMissing, "x")}, false},
        {Command::ModifyAlbum{Album{0, "x", 0, {}, std::nullopt, {}}}, true},
        {Command::ModifyAlbum{Album{kMissing, "x", 0, {}, std::nullopt, {}}}, false},
        {Command::ModifyArtist{Artist{0, "x", {}, {}, std::nullopt, {}}}, true},
        {Command::ModifyArtist{Artist{kMissing, "x", {}, {}, std::nullopt, {}}}, false},
        {Command::RemoveSong{1}, true},
        {Command::RemoveSong{kMissing}, false},
        {Command::RemoveAlbum{0}, true},
        {Command::RemoveAlbum{kMissing}, false},
        {Command::RemoveArtist{0}, true},
        {Command::RemoveArtist{kMissing}, false},
        // The song commands below mark always, also for a song that does not exist.
        {Command::SetSongDuration{1, 5}, true},
        {Command::SetSongDuration{kMissing, 5}, true},
        {Command::TagSongFlagSet{1, "f"}, true},
        {Command::TagSongFlagSet{kMissing, "f"}, true},
        {Command::TagSongFlagUnset{1, "f"}, true},
        {Command::TagSongFlagUnset{kMissing, "f"}, true},
        {Command::TagSongPropertySet{1, "k=", "v"}, true},
        {Command::TagSongPropertySet{kMissing, "k=", "v"}, true},
        {Command::TagSongPropertyUnset{1, "k="}, true},
        {Command::TagSongPropertyUnset{kMissing, "k="}, true},
        // Album and artist tags mark always too, so their edits reach the dbfile.
        {Command::TagAlbumFlagSet{0, "f"}, true},
        {Command::TagAlbumFlagSet{kMissing, "f"}, true},
        {Command::TagAlbumFlagUnset{0, "b1"}, true},
        {Command::TagArtistFlagSet{0, "f"}, true},
        {Command::TagArtistFlagUnset{0, "a1"}, true},
        {Command::TagAlbumPropertySet{0, "k=", "v"}, true},
        {Command::TagAlbumPropertyUnset{0, "b"}, true},
        {Command::TagArtistPropertySet{0, "k=", "v"}, true},
        {Command::TagArtistPropertyUnset{kMissing, "a"}, true},
        {Command::TagAlbumPropertySet{kMissing, "k=", "v"}, true},
        {Command::TagArtistFlagSet{kMissing, "f"}, true},
        {Command::InitComplete{}, false},
        {Command::ErrorInfo{"t", "x"}, false},
    };
    for (auto& c : cases) {
        // A new library for each case: a mark or a removed record from one command would otherwise
        // decide the result of the next.
        Library lib;
        // Taken before the move below, since the command may be empty of its contents afterwards
        // and the name is needed for the failure message.
        const std::string name = c.cmd.name();
        lib.apply(std::move(c.cmd));
        EXPECT_EQ(lib.db.modified.has_value(), c.marks) << name;
    }
}

// Complements the marking table: some of these commands set the mark even though no record
// matches, but the three maps must come out the same as those of a library that received no
// command.
TEST(ApplyCommand, CommandsOnMissingRecordsChangeNothingElse) {
    // Several of these carry values that would have an effect on an existing record: "Year=1999"
    // is a tag every song has, and an empty key matches any tag. A command that fell back to some
    // other record would therefore be noticed.
    std::vector<Command> cmds = {
        Command::ModifySong{song_with_id(9, "x")},
        Command::ModifyAlbum{Album{9, "x", 0, {}, std::nullopt, {}}},
        Command::ModifyArtist{Artist{9, "x", {}, {}, std::nullopt, {}}},
        Command::RemoveSong{9},
        Command::RemoveAlbum{9},
        Command::RemoveArtist{9},
        Command::SetSongDuration{9, 1},
        Command::TagSongFlagSet{9, "t"},
        Command::TagSongFlagUnset{9, "Year=1999"},
        Command::TagSongPropertySet{9, "Year=", "1"},
        Command::TagSongPropertyUnset{9, "Year="},
        Command::TagAlbumFlagSet{9, "t"},
        Command::TagAlbumPropertyUnset{9, ""},
        Command::TagArtistFlagSet{9, "t"},
        Command::TagArtistPropertySet{9, "", "x"},
    };
    for (auto& cmd : cmds) {
        Library lib;
        // Built by the same constructor and never given a command, so it serves as the expected
        // state.
        Library reference;
        const std::string name = cmd.name();
        lib.apply(std::move(cmd));
        EXPECT_EQ(lib.db.songs, reference.db.songs) << name;
        EXPECT_EQ(lib.db.albums, reference.db.albums) << name;
        EXPECT_EQ(lib.db.artists, reference.db.artists) << name;
    }
}

TEST(ApplyCommand, PlaybackFlags) {
    Library lib;
    lib.apply(Command::Resume{});
    EXPECT_TRUE(lib.db.playing);
    lib.apply(Command::Pause{});
    EXPECT_FALSE(lib.db.playing);
    // Pause has already cleared the flag, so it is raised again; otherwise the check after Stop
    // would pass even if Stop did nothing.
    lib.apply(Command::Resume{});
    lib.apply(Command::Stop{});
    EXPECT_FALSE(lib.db.playing);
}

TEST(ApplyCommand, FlagTagRules) {
    Library lib;
    // Setting a flag the song has leaves the tags as they were (and still marks).
    lib.song_tags(0) = {"a", "b"};
    lib.apply(Command::TagSongFlagSet{0, "a"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"a", "b"}));
    EXPECT_TRUE(lib.db.modified.has_value());
    // A flag the song lacks goes to the end: {a, b} becomes {a, b, c}, with the existing order
    // kept.
    lib.apply(Command::TagSongFlagSet{0, "c"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"a", "b", "c"}));
    // Comparison is on the bytes: a decomposed e-acute is another tag.
    lib.apply(Command::TagSongFlagSet{0, "\xC3\xA9"});
    // The line before adds the single code point U+00E9 and this one a plain e followed by U+0301.
    // They look alike on screen but are not normalised, so both are kept beside a, b and c, which
    // makes five tags.
    lib.apply(Command::TagSongFlagSet{0, "e\xCC\x81"});
    EXPECT_EQ(lib.song_tags(0).size(), 5u);
    // Only the first of equal tags goes.
    lib.song_tags(0) = {"a", "b", "a"};
    lib.apply(Command::TagSongFlagUnset{0, "a"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"b", "a"}));
    // Unsetting a flag that is not there is no error and leaves the list alone.
    lib.apply(Command::TagSongFlagUnset{0, "zzz"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"b", "a"}));

    // Album and artist tags follow the same rules, and mark too.
    lib.db.modified.reset();
    // "new" is appended to the existing b1, and the b1 sent next is already present, so the list
    // ends as {b1, new} without a duplicate.
    lib.apply(Command::TagAlbumFlagSet{0, "new"});
    lib.apply(Command::TagAlbumFlagSet{0, "b1"});
    EXPECT_EQ(lib.db.albums.at(0).general.tags, (Tags{"b1", "new"}));
    EXPECT_TRUE(lib.db.modified.has_value());
    // Reset again so that the artist command has to set the mark itself and cannot pass on the one
    // left by the album commands.
    lib.db.modified.reset();
    lib.apply(Command::TagArtistFlagUnset{0, "a1"});
    EXPECT_TRUE(lib.db.artists.at(0).general.tags.empty());
    EXPECT_TRUE(lib.db.modified.has_value());
}

// A property is stored as one string, key followed directly by value, and is found by asking
// whether a tag begins with the key. Setting replaces the first match in place or appends when
// there is none; unsetting removes every match.
TEST(ApplyCommand, PropertyTagRules) {
    Library lib;
    lib.apply(Command::TagSongPropertySet{0, "Year=", "2001"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"Year=2001", "Genre=Rock"}));
    lib.song_tags(0) = {"Genre=Rock"};
    // No tag begins with "Year=" now, so the property goes to the end, whereas the call before it
    // kept the position of the tag it replaced.
    lib.apply(Command::TagSongPropertySet{0, "Year=", "2001"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"Genre=Rock", "Year=2001"}));
    // Only the first tag with the key is replaced; no separator is added.
    lib.song_tags(0) = {"x", "Year=1", "Year=2"};
    // The key comes without "=", and "Year=1" still begins with it. The whole tag gives way to key
    // plus value, "Year" + "3", so the old separator disappears; "Year=2" matches as well but is
    // left because a match was already replaced.
    lib.apply(Command::TagSongPropertySet{0, "Year", "3"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"x", "Year3", "Year=2"}));
    lib.song_tags(0) = {"Year=1", "x", "Year=2"};
    // Unlike setting, this does not stop at the first match: both Year tags go and the x between
    // them stays.
    lib.apply(Command::TagSongPropertyUnset{0, "Year="});
    EXPECT_EQ(lib.song_tags(0), (Tags{"x"}));
    // The empty key begins every tag.
    lib.song_tags(0) = {"p", "q"};
    // With an empty key the first tag, p, counts as the match and is overwritten by the bare value
    // v; q is not touched.
    lib.apply(Command::TagSongPropertySet{0, "", "v"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"v", "q"}));
    lib.song_tags(0).clear();
    // Even the empty key needs a tag to match. In an empty list there is none, so the value is
    // appended.
    lib.apply(Command::TagSongPropertySet{0, "", "v"});
    EXPECT_EQ(lib.song_tags(0), (Tags{"v"}));
    lib.song_tags(0) = {"p", "q", "r"};
    // Every tag begins with the empty key, so unsetting it clears the whole list.
    lib.apply(Command::TagSongPropertyUnset{0, ""});
    EXPECT_TRUE(lib.song_tags(0).empty());

    lib.apply(Command::TagAlbumPropertySet{0, "Genre=", "Jazz"});
    // The first call appended "Genre=Jazz" after b1; this one finds it by its key and replaces it,
    // so the album ends with one Genre tag.
    lib.apply(Command::TagAlbumPropertySet{0, "Genre=", "Pop"});
    EXPECT_EQ(lib.db.albums.at(0).general.tags, (Tags{"b1", "Genre=Pop"}));
    // The key may be shorter than the one used for setting: "Genre" is a prefix of "Genre=Pop",
    // which is enough to remove it.
    lib.apply(Command::TagAlbumPropertyUnset{0, "Genre"});
    EXPECT_EQ(lib.db.albums.at(0).general.tags, (Tags{"b1"}));
    lib.apply(Command::TagArtistPropertySet{0, "ImageExt=", "png"});
    EXPECT_EQ(lib.db.artists.at(0).general.tags, (Tags{"a1", "ImageExt=png"}));
    lib.apply(Command::TagArtistPropertyUnset{0, "ImageExt="});
    EXPECT_EQ(lib.db.artists.at(0).general.tags, (Tags{"a1"}));
}

// Each Tag command changes the tags of one song, album or artist: its own kind, and no other.
TEST(ApplyCommand, EachTagCommandChangesOnlyItsOwnKindOfRecord) {
    enum class Kind { Song, Album, Artist };
    // One command, the kind of record it should change, and that record's tags afterwards.
    struct Case {
        Command cmd;
        Kind kind;
        Tags after;
    };
    // Holds one flag and one property, so each of the set and unset commands has something to add
    // to, replace or remove and leaves a result different from the start.
    const Tags before = {"f", "K=1"};
    std::vector<Case> cases = {
        {Command::TagSongFlagSet{0, "g"}, Kind::Song, {"f", "K=1", "g"}},
        {Command::TagSongFlagUnset{0, "f"}, Kind::Song, {"K=1"}},
        {Command::TagSongPropertySet{0, "K=", "2"}, Kind::Song, {"f", "K=2"}},
        {Command::TagSongPropertyUnset{0, "K="}, Kind::Song, {"f"}},
        {Command::TagAlbumFlagSet{0, "g"}, Kind::Album, {"f", "K=1", "g"}},
        {Command::TagAlbumFlagUnset{0, "f"}, Kind::Album, {"K=1"}},
        {Command::TagAlbumPropertySet{0, "K=", "2"}, Kind::Album, {"f", "K=2"}},
        {Command::TagAlbumPropertyUnset{0, "K="}, Kind::Album, {"f"}},
        {Command::TagArtistFlagSet{0, "g"}, Kind::Artist, {"f", "K=1", "g"}},
        {Command::TagArtistFlagUnset{0, "f"}, Kind::Artist, {"K=1"}},
        {Command::TagArtistPropertySet{0, "K=", "2"}, Kind::Artist, {"f", "K=2"}},
        {Command::TagArtistPropertyUnset{0, "K="}, Kind::Artist, {"f"}},
    };
    for (auto& c : cases) {
        Library lib;
        // The song, the album and the artist share id 0 and start with equal tags. A command sent
        // to the wrong map would thus find a valid target there and change it, which the three
        // checks below catch.
        lib.song_tags(0) = before;
        lib.db.albums.at(0).general.tags = before;
        lib.db.artists.at(0).general.tags = before;
        const std::string name = c.cmd.name();
        lib.apply(std::move(c.cmd));
        EXPECT_EQ(lib.song_tags(0), c.kind == Kind::Song ? c.after : before) << name;
        EXPECT_EQ(lib.db.albums.at(0).general.tags, c.kind == Kind::Album ? c.after : before)
            << name;
        EXPECT_EQ(lib.db.artists.at(0).general.tags, c.kind == Kind::Artist ? c.after : before)
            << name;
    }
}

TEST(ApplyCommand, SetSongDuration) {
    Library lib;
    lib.apply(Command::SetSongDuration{2, 183000});
    EXPECT_EQ(lib.db.songs.at(2).duration_millis, 183000u);
}

TEST(ApplyCommand, RemovalsTouchOneMapOnly) {
    Library lib;
    // Queued before anything is removed, so that the queue refers to a song which later
    // disappears.
    lib.apply(Command::QueueAdd{{}, {Q::song(0), Q::song(1)}});
    lib.apply(Command::RemoveAlbum{0});
    EXPECT_FALSE(lib.db.albums.contains(0));
    EXPECT_TRUE(lib.db.songs.contains(0));
    // The artist keeps listing album 0 after the album is gone: a removal does not clean up
    // references held by other records, so code that follows such ids must expect to find nothing.
    EXPECT_EQ(lib.db.artists.at(0).albums, std::vector<AlbumId>{0});
    lib.apply(Command::RemoveSong{0});
    EXPECT_FALSE(lib.db.songs.contains(0));
    EXPECT_EQ(lib.db.queue.get_current_song(), 0u) << "queue entries stay dangling";
    lib.apply(Command::RemoveArtist{0});
    EXPECT_TRUE(lib.db.artists.empty());
    // Songs 1 and 2 remain; removing their album and artist did not take them along.
    EXPECT_EQ(lib.db.songs.size(), 2u);
    // The freed ids are handed out again.
    lib.apply(Command::AddSong{Song{}});
    // Songs 1 and 2 hold their ids, so 0 is the smallest free one. The queue entry left over from
    // the removed song now refers to this new song.
    EXPECT_TRUE(lib.db.songs.contains(0));
    lib.apply(Command::AddAlbum{Album{}});
    EXPECT_TRUE(lib.db.albums.contains(0));
}

TEST(ApplyCommand, ModificationsStoreWhatTheyCarry) {
    Library lib;
    // A weak pointer watches the slot without keeping it alive, which lets the test see whether
    // the last owner has let go.
    std::weak_ptr<SongDataSlot> old_slot = lib.db.songs.at(1).data_cache;
    // Puts bytes in the old slot first. The later check that the stored song has no cached data
    // then shows that the slot was exchanged and not merely empty from the beginning.
    lib.db.songs.at(1).data_cache->state =
        SongDataSlot::Loaded{std::make_shared<const load::Bytes>(3, 1)};
    Song replacement = song_with_id(1, "new title");
    // The same artist twice, and one the library does not have: the list must be stored as it
    // came, neither checked nor rid of duplicates.
    replacement.more_artists = {4, 4};
    auto new_slot = replacement.data_cache;
    // Passes a copy, because `replacement` is compared with the stored song below. The copy shares
    // the slot with the original, hence the pointer check against `new_slot`.
    lib.apply(Command::ModifySong{replacement});
    const Song& stored = lib.db.songs.at(1);
    EXPECT_EQ(stored, replacement);
    EXPECT_EQ(stored.data_cache, new_slot);
    EXPECT_FALSE(stored.cached_data().has_value());
    // Nothing holds the old slot any more: its cached bytes are gone with it.
    EXPECT_TRUE(old_slot.expired());

    // Artist 7, song 9 and the value 3 refer to nothing in this library, and they are stored all
    // the same. The whole record is replaced, so the old tag b1 is gone too.
    lib.apply(Command::ModifyAlbum{Album{0, "Renamed", 7, {2, 9}, 3, {{"x"}}}});
    EXPECT_EQ(lib.db.albums.at(0), (Album{0, "Renamed", 7, {2, 9}, 3, {{"x"}}}));
    lib.apply(Command::ModifyArtist{Artist{0, "Other", {5}, {}, std::nullopt, {}}});
    EXPECT_EQ(lib.db.artists.at(0), (Artist{0, "Other", {5}, {}, std::nullopt, {}}));
}

TEST(ApplyCommand, AddersThroughCommands) {
    Library lib;
    // The song names album 0: it joins the album, not the artist's singles.
    Song s;
    // This id is ignored: ids 0 to 2 are taken, so the song is stored as 3 and its own `id` field
    // is rewritten to match.
    s.id = 77;
    s.album = 0;
    lib.apply(Command::AddSong{s});
    EXPECT_EQ(lib.db.songs.at(3).id, 3u);
    EXPECT_EQ(lib.db.albums.at(0).songs, (std::vector<SongId>{0, 1, 3}));
    EXPECT_EQ(lib.db.artists.at(0).singles, (std::vector<SongId>{2}));
    // The id 5 gives way to the next free one, 1. The song list {8} is kept although there is no
    // song 8, and the new album is appended to its artist's albums.
    lib.apply(Command::AddAlbum{Album{5, "Second", 0, {8}, std::nullopt, {}}});
    EXPECT_EQ(lib.db.albums.at(1).songs, std::vector<SongId>{8});
    EXPECT_EQ(lib.db.artists.at(0).albums, (std::vector<AlbumId>{0, 1}));
    lib.apply(Command::AddArtist{Artist{}});
    EXPECT_TRUE(lib.db.artists.contains(1));
    lib.apply(Command::AddCover{Cover{"x.jpg"}});
    lib.apply(Command::AddCover{Cover{"y.jpg"}});
    EXPECT_EQ(lib.db.covers.at(1).location, "y.jpg");
}

// Client and server each choose the id of an added song for themselves, so they stay in step only
// if both start from the same set of ids and choose by the same rule.
TEST(ApplyCommand, AddSongOnAMirrorGivesTheServersId) {
    Library server;
    Database client = Database::new_clientside();
    // Leaves a gap, songs 0 and 2, so that a rule of simply counting upwards would give other ids
    // than filling the smallest free one.
    server.apply(Command::RemoveSong{1});
    std::vector<Artist> artists;
    for (auto& [id, a] : server.db.artists)
        artists.push_back(a);
    std::vector<Album> albums;
    for (auto& [id, a] : server.db.albums)
        albums.push_back(a);
    std::vector<Song> songs;
    for (auto& [id, s] : server.db.songs)
        songs.push_back(s);
    // The command carries plain lists; each record brings its own id, and that is how the gap at 1
    // reaches the client.
    client.apply_command(Command::SyncDatabase{artists, albums, songs});
    // Three additions go past the gap: with 0 and 2 taken the ids are 1, 3 and 4 on both sides.
    for (int i = 0; i < 3; ++i) {
        server.apply(Command::AddSong{Song{}});
        client.apply_command(Command::AddSong{Song{}});
    }
    EXPECT_EQ(client.songs, server.db.songs);
    EXPECT_TRUE(client.songs.contains(1));
    EXPECT_TRUE(client.songs.contains(4));
}

TEST(ApplyCommand, SyncDatabaseReplacesTheLibraryButNotTheCovers) {
    Library lib;
    lib.db.add_cover_new(Cover{"c.jpg"});
    lib.db.modified.reset();
    // Two songs share id 4 and the list is not sorted. The later entry wins, so "second" is stored
    // and two songs remain out of three.
    Song a = song_with_id(4, "first");
    Song b = song_with_id(4, "second");
    Song c = song_with_id(0, "zero");
    lib.apply(Command::SyncDatabase{{Artist{3, "A", {}, {}, std::nullopt, {}}}, {}, {a, c, b}});
    EXPECT_TRUE(lib.db.modified.has_value());
    EXPECT_EQ(lib.db.covers.size(), 1u);
    // The sync carried no albums, so the old one is dropped: the maps are replaced, not merged.
    EXPECT_TRUE(lib.db.albums.empty());
    ASSERT_EQ(lib.db.artists.size(), 1u);
    EXPECT_EQ(lib.db.artists.at(3).name, "A");
    ASSERT_EQ(lib.db.songs.size(), 2u);
    EXPECT_EQ(lib.db.songs.at(4).title, "second");
    // Ids after a sync are still the smallest free ones.
    lib.apply(Command::AddSong{Song{}});
    // Ids 0 and 4 are in use after the sync, so the new song fills the gap at 1 instead of
    // following the highest id.
    EXPECT_TRUE(lib.db.songs.contains(1));
}

TEST(ApplyCommand, ErrorInfoTitleIsEmptiedOnTheServerOnly) {
    Library server(true);
    server.apply(Command::ErrorInfo{"NoSongData", "song 3 is missing"});
    ASSERT_EQ(server.seen->size(), 1u);
    // The endpoint already sees the empty title, so the server clears it before handing the
    // command on; the message text passes unchanged.
    EXPECT_EQ(server.seen->at(0), Command(Command::ErrorInfo{"", "song 3 is missing"}));
    Library client(false);
    client.apply(Command::ErrorInfo{"NoSongData", "song 3 is missing"});
    EXPECT_EQ(client.seen->at(0), Command(Command::ErrorInfo{"NoSongData", "song 3 is missing"}));
}

TEST(ApplyCommand, InitCompleteSetsTheFlagAndReachesNobody) {
    Library lib(false);
    lib.apply(Command::InitComplete{});
    EXPECT_TRUE(lib.db.client_init);
    // Unlike the ErrorInfo above, which an endpoint receives on a client too, this command is used
    // up locally.
    EXPECT_TRUE(lib.seen->empty());
}

TEST(ApplyCommand, NextSongAtTheEndPausesAfterHandingOnNextSong) {
    Library lib;
    // The index 1 puts the queue on its last song, so the next step runs off the end.
    lib.db.queue = Q::folder({Q::song(0), Q::song(1)}, "", 1);
    lib.db.playing = true;
    lib.apply(Command::NextSong{});
    ASSERT_EQ(lib.seen->size(), 2u);
    // The order matters to whoever replays these commands: NextSong goes out first, then the Pause
    // that reaching the end brings about.
    EXPECT_TRUE(lib.seen->at(0).is<Command::NextSong>());
    EXPECT_TRUE(lib.seen->at(1).is<Command::Pause>());
    EXPECT_FALSE(lib.db.playing);
    // The queue has wrapped round to its first song, so playback resumed later starts from the
    // beginning.
    EXPECT_EQ(lib.db.queue.get_current_song(), 0u);
    EXPECT_FALSE(lib.db.modified.has_value());
}

TEST(ApplyCommand, SaveOnAClientDoesNothing) {
    Library lib(false);
    // Set by hand so there is something a save would clear; finding it still set shows that the
    // client skipped the save.
    lib.db.mark_modified();
    testing::internal::CaptureStderr();
    lib.apply(Command::Save{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lib.db.modified.has_value());
}

TEST(ApplyCommand, SaveWritesTheFileAndClearsModified) {
    Library lib;
    fs::create_directories(lib.db.dir);
    lib.db.mark_modified();
    testing::internal::CaptureStderr();
    lib.apply(Command::Save{});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lib.db.modified.has_value());
    EXPECT_TRUE(fs::exists(lib.db.db_file));
    // Looks for the failure text alone, so other lines a successful save may print do not break
    // the test.
    EXPECT_EQ(err.find("Couldn't save"), std::string::npos) << err;
    auto loaded = Database::load_database_from_dir(lib.db.dir, lib.db.lib_directory);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->songs, lib.db.songs);
}

TEST(ApplyCommand, FailedSavePrintsItsLineAndKeepsModified) {
    Library lib;
    fs::create_directories(lib.db.dir);
    // Leaves a database file in place, so the second save has something to back up and fails at
    // that step.
    ASSERT_TRUE(lib.db.save_database().ok());
    // Backups go to `dir`; a directory that is gone makes the backup, and so the save, fail.
    lib.db.dir = lib.dir / "gone";
    lib.db.mark_modified();
    testing::internal::CaptureStderr();
    lib.apply(Command::Save{});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lib.db.modified.has_value());
    std::string expected_tail = kRed + "Couldn't save: " + Error::from_errno(ENOENT).message + "\n";
    // Guards the subtraction below: with shorter output the unsigned difference would wrap round
    // and `substr` would throw.
    ASSERT_GE(err.size(), expected_tail.size());
    EXPECT_EQ(err.substr(err.size() - expected_tail.size()), expected_tail) << err;
}

TEST(ApplyCommand, QueueSetShuffleReordersTheFolder) {
    Library lib(false);
    lib.db.queue = Q::folder({Q::shuffle(Q::folder({Q::song(10), Q::song(11), Q::song(12)}, "", 1),
                                         ShuffleState::Modified)});
    testing::internal::CaptureStderr();
    // The path {0} names the Shuffle, the root's first child. The order lists old positions in
    // their new sequence: 2 gives song 12 and 0 gives song 10. Position 1 is not named, so song 11
    // is dropped, without a warning.
    lib.apply(Command::QueueSetShuffle{{0}, {2, 0}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto& sh =
        *lib.db.queue.as<QueueContent::Folder>()->content[0].as<QueueContent::Shuffle>();
    EXPECT_EQ(sh.state, ShuffleState::Shuffled);
    // The folder's index stays 1 as a number and does not follow a song: it pointed at song 11
    // before and points at song 10 now.
    EXPECT_EQ(*sh.inner, Q::folder({Q::song(12), Q::song(10)}, "", 1));
}

TEST(ApplyCommand, QueueSetShuffleWarnsAboutPositionsItCannotPlace) {
    Library lib(false);
    lib.db.queue = Q::folder({Q::shuffle(Q::folder({Q::song(10), Q::song(11), Q::song(12)}))});
    testing::internal::CaptureStderr();
    // The first 0 places song 10 and leaves its position empty, so the second 0 finds nothing; 5
    // lies past the end. Positions thus refer to the folder as it was before the reorder.
    lib.apply(Command::QueueSetShuffle{{0}, {0, 0, 5}});
    std::string err = testing::internal::GetCapturedStderr();
    const std::string tail =
        ". Index may be out of bounds or used twice. Len: 1, Order: [0, 0, 5].\n";
    // The Len in the text counts the elements placed so far, not the size of the old folder, which
    // had three. The whole order is repeated in each warning.
    EXPECT_EQ(
        err,
        kWarn + "Can't properly apply requested order to Queue/Shuffle: no element at index 0" +
            tail + kWarn +
            "Can't properly apply requested order to Queue/Shuffle: no element at index 5" + tail);
    const auto& sh =
        *lib.db.queue.as<QueueContent::Folder>()->content[0].as<QueueContent::Shuffle>();
    EXPECT_EQ(*sh.inner, Q::folder({Q::song(10)}));
    EXPECT_EQ(sh.state, ShuffleState::Shuffled);
}

TEST(ApplyCommand, QueueSetShuffleWarnsAboutTheFirstThreeUnplacedPositionsThenCountsTheRest) {
    Library lib(false);
    lib.db.queue = Q::folder({Q::shuffle(Q::folder({Q::song(10), Q::song(11)}))});
    // Position 1 is placed once; the other six positions cannot be placed.
    std::vector<std::size_t> order = {9, 1, 9, 1, 1, 7, 1};
    testing::internal::CaptureStderr();
    lib.apply(Command::QueueSetShuffle{{0}, order});
    std::string err = testing::internal::GetCapturedStderr();
    const std::string head = kWarn + "Can't properly apply requested order to Queue/Shuffle: ";
    const std::string order_text = "Order: [9, 1, 9, 1, 1, 7, 1].\n";
    // The warnings cover 9, 9 and the second 1; the 1, 7 and 1 after them make up the count of
    // three. Len goes from 0 to 1 between the first two because position 1 was placed in between.
    EXPECT_EQ(err, head +
                       "no element at index 9. Index may be out of bounds or used twice. Len: 0, " +
                       order_text + head +
                       "no element at index 9. Index may be out of bounds or used twice. Len: 1, " +
                       order_text + head +
                       "no element at index 1. Index may be out of bounds or used twice. Len: 1, " +
                       order_text + head + "3 more positions could not be placed.\n");
    const auto& sh =
        *lib.db.queue.as<QueueContent::Folder>()->content[0].as<QueueContent::Shuffle>();
    EXPECT_EQ(*sh.inner, Q::folder({Q::song(11)}));
}

// A peer can send a path or an order of millions of positions: its warnings show the first
// few dozen of them and count the rest.
TEST(ApplyCommand, QueueSetShuffleWarningsCutLongPathsAndOrders) {
    Library lib(false);
    // A Shuffle 40 folders deep, and a song beside it at each level.
    Queue shuffle = Q::shuffle(Q::folder({Q::song(0), Q::song(1)}));
    for (int i = 0; i < 40; ++i)
        shuffle = Q::folder({std::move(shuffle), Q::song(2)});
    lib.db.queue = std::move(shuffle);
    // Each wrapping put the deeper queue at position 0, so forty zeros lead to the Shuffle.
    // Changing the last step to 1 leads to the song beside it.
    IndexPath to_shuffle(40, 0);
    IndexPath to_song = to_shuffle;
    to_song.back() = 1;
    // Fails at the very first step, as the root has two children; the length matters only for the
    // text of the warning.
    IndexPath missing(1000000, 7);
    // The largest value makes each printed entry as long as it can be. The first entry is set to
    // 1, a valid position, so one song is placed and the warnings show Len 1.
    std::vector<std::size_t> order(1000000, std::numeric_limits<std::size_t>::max());
    order[0] = 1;
    const std::string zeros = [] {
        std::string s;
        for (int i = 0; i < 32; ++i)
            s += i ? ", 0" : "0";
        return s;
    }();
    const std::string sevens = [] {
        std::string s;
        for (int i = 0; i < 32; ++i)
            s += i ? ", 7" : "7";
        return s;
    }();
    const std::string huge = std::to_string(std::numeric_limits<std::size_t>::max());
    std::string order_shown = "1";
    for (int i = 1; i < 32; ++i)
        order_shown += ", " + huge;
    // 32 entries are written out, the leading 1 and 31 large ones, which leaves 1000000 - 32 =
    // 999968 to be counted.
    order_shown = "[" + order_shown + ", ... 999968 more]";
    struct Case {
        IndexPath path;
        std::vector<std::size_t> order;
        std::string err;
    };
    // The valid order comes last because it rebuilds the folder; the two before it are refused and
    // leave the queue as it was.
    std::vector<Case> cases = {
        {missing,
         {1, 0},
         kWarn + "can't QueueSetShuffle - no element at path [" + sevens + ", ... 999968 more]\n"},
        {to_song,
         {1, 0},
         "[warn] can't QueueSetShuffle - element at path [" + zeros +
             ", ... 8 more] isn't "
             "Shuffle\n"},
        {to_shuffle, order, ""},
    };
    const std::string head = kWarn + "Can't properly apply requested order to Queue/Shuffle: ";
    for (int i = 0; i < 3; ++i)
        cases[2].err +=
            head + "no element at index " + huge +
            ". Index may be out of bounds or used twice. Len: 1, Order: " + order_shown + ".\n";
    // Of the million positions one was placed and three got a warning of their own, so 999996
    // remain.
    cases[2].err += head + "999996 more positions could not be placed.\n";
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        lib.apply(Command::QueueSetShuffle{c.path, c.order});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST(ApplyCommand, QueueSetShuffleOnWhatIsNoShuffledFolder) {
    Library lib(false);
    lib.db.queue =
        Q::folder({Q::song(1), Q::shuffle(Q::loop(Q::song(2), 2), ShuffleState::NotShuffled)});
    struct Case {
        IndexPath path;
        std::string err;
    };
    // The two refusals begin differently, with kWarn for a missing element and the plain text
    // "[warn]" for one of another type, and the comparison is exact. {0, 5} counts as missing
    // because a song has no children; {} is the root itself, a Folder.
    std::vector<Case> cases = {
        {{0, 5}, kWarn + "can't QueueSetShuffle - no element at path [0, 5]\n"},
        {{7}, kWarn + "can't QueueSetShuffle - no element at path [7]\n"},
        {{0}, "[warn] can't QueueSetShuffle - element at path [0] isn't Shuffle\n"},
        {{}, "[warn] can't QueueSetShuffle - element at path [] isn't Shuffle\n"},
        // A Shuffle around something other than a Folder only becomes Shuffled.
        {{1}, ""},
    };
    Queue before = lib.db.queue;
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        lib.apply(Command::QueueSetShuffle{c.path, {1, 0}});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // Turns the earlier copy into the expected queue by changing the state alone, so the
    // comparison also shows that the Loop inside was not reordered and the refused paths changed
    // nothing.
    auto& content = before.as<QueueContent::Folder>()->content;
    content[1].as<QueueContent::Shuffle>()->state = ShuffleState::Shuffled;
    EXPECT_EQ(lib.db.queue, before);
}

TEST(ApplyCommand, QueueEditsThatWouldNestTooDeeplyAreDropped) {
    // Builds a queue of exactly `depth` levels, the song being the innermost: chain(3) is a folder
    // in a folder around a song, and chain(1) is the bare song.
    auto chain = [](std::size_t depth) {
        Queue q = Q::song(1);
        for (std::size_t i = 1; i < depth; ++i)
            q = Q::folder({std::move(q)});
        return q;
    };
    const std::size_t limit = load::kMaxNesting;
    // A root replaced by a tree of the greatest depth a reader accepts is kept ...
    Library lib(false);
    lib.apply(Command::QueueUpdate{{}, chain(limit)});
    EXPECT_EQ(lib.db.queue.depth(), limit);
    // ... and every copy of it can be read back, as a new connection's initial state would be.
    load::Bytes bytes = load::to_bytes_vec(lib.db.queue);
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    EXPECT_TRUE(Queue::from_bytes(r).ok());
    // One level more is dropped.
    lib.db.queue = Q::new_root();
    lib.apply(Command::QueueUpdate{{}, chain(limit + 1)});
    EXPECT_EQ(lib.db.queue, Q::new_root());

    // Adding below the root: the root is one level.
    lib.apply(Command::QueueAdd{{}, {chain(limit - 1)}});
    EXPECT_EQ(lib.db.queue.depth(), limit);
    lib.db.queue = Q::new_root();
    // Song 1 would fit by itself, but the chain would reach limit + 1 below the root, and the
    // command is dropped as a whole, not in part.
    lib.apply(Command::QueueAdd{{}, {Q::song(1), chain(limit)}});
    EXPECT_EQ(lib.db.queue, Q::new_root());
    lib.apply(Command::QueueInsert{{}, 0, {chain(limit)}});
    EXPECT_EQ(lib.db.queue, Q::new_root());
    // Deep paths count too.
    lib.db.queue = Q::folder({chain(limit - 2)});
    // Counts one step from the root into the chain and limit - 3 through its folders, ending on
    // the song at level limit - 1. Putting a folder with a song there fills the last permitted
    // level.
    IndexPath deep(limit - 2, 0);
    lib.apply(Command::QueueUpdate{deep, Q::folder({Q::song(2)})});
    EXPECT_EQ(lib.db.queue.depth(), limit);
    // Added inside that deepest folder, the song sits beside song 2 at level limit, so the depth
    // does not grow and the edit is accepted.
    lib.apply(Command::QueueAdd{deep, {Q::song(3)}});
    EXPECT_EQ(lib.db.queue.depth(), limit);
    // Two songs, 2 and 3: the folders around them do not add to the length.
    EXPECT_EQ(lib.db.queue.len(), 2u);
}
