// Library search: patterns, match scores, the name-sorted cache and the scored, filtered and
// ordered result, including the scores kept between rebuilds.
#include <gtest/gtest.h>

#include <random>

#include "app/gui_config.hpp"
#include "library_fixture.hpp"
#include "stderr_capture.hpp"
#include "views/library/gui_library_search.hpp"

namespace orvane::client {
namespace {

using test::LibraryFixture;

std::optional<SearchRegex> regex(const std::string& text, bool case_insensitive = true) {
    auto r = search_regex_new(text, case_insensitive);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : std::nullopt;
}

float score(const std::string& pattern, const std::string& name, bool word_start = true,
            bool case_insensitive = true) {
    return match_score(word_start, name, regex(pattern, case_insensitive), pattern.size(), Filter{},
                       {});
}

// The browser's search state, rebuilt like the browser does after each change.
struct Search {
    LibrarySearch search;
    Filter artists, albums, songs;
    bool case_insensitive = true;

    void set(SearchLevel& level, std::string text) {
        level.text = std::move(text);
        auto r = search_regex_new(level.text, case_insensitive);
        level.regex = r.ok() ? *r : std::nullopt;
    }
    LibraryFiltered build(LibraryScorer& scorer, const LibrarySorted& sorted,
                          const data::Database& db) const {
        return scorer.build(sorted, db, search, LibraryFilters{artists, albums, songs});
    }
    // A scorer that has never seen a search, for comparison.
    LibraryFiltered fresh(const data::Database& db) const {
        LibrarySorted sorted = sort_library(db);
        LibraryScorer scorer;
        scorer.reset(sorted, db);
        return build(scorer, sorted, db);
    }
};

TEST(SearchRegex, EmptyTextIsNoPatternAndBadPatternsAreErrors) {
    auto empty = search_regex_new("", true);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(*empty);
    // Unbalanced, and constructs the engine refuses: all are invalid searches.
    for (const char* bad : {"(", "[a", "a)", "(a)\\1", "(?=a)", "(?<!a)b", "a{2,1}", "\\"}) {
        auto r = search_regex_new(bad, true);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_FALSE(r.error().message.empty()) << bad;
    }
}

TEST(MatchScore, WordStartScoringTable) {
    struct Case {
        const char* name;
        float word_start;
        float simple;
    };
    const std::vector<Case> cases = {
        {"Love", 6, 2},           // the whole name
        {"Lovesong", 4, 2},       // the name begins with it
        {"Endless Love", 5, 2},   // a whole word
        {"Endless Lovers", 3, 2}, // a word start
        {"Glove", 2, 2},          // inside a word
        {"Love Me Love", 5, 2},   // the best of 4 and 5
        {"Hate", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(score("love", c.name, true), c.word_start) << c.name;
        EXPECT_EQ(score("love", c.name, false), c.simple) << c.name;
    }
    EXPECT_EQ(score("love", "Love", true, false), 0); // case-sensitive
    EXPECT_EQ(score("Love", "Love", true, false), 6);
}

TEST(MatchScore, UnicodeWhiteSpaceSeparatesWords) {
    // No-break space, ideographic space, line separator, tab: all are word boundaries.
    EXPECT_EQ(score("love", "Endless\u00A0Love"), 5);
    EXPECT_EQ(score("love", "Endless\u3000Love\u3000Song"), 5);
    EXPECT_EQ(score("love", "Endless\u2028Lovers"), 3);
    EXPECT_EQ(score("love", "a\tlove"), 5);
    // A letter with a multi-byte encoding before the match is no boundary.
    EXPECT_EQ(score("love", "élove"), 2);
    EXPECT_EQ(score("love", "Endless\u00A0Lovers\u00A0"), 3);
    EXPECT_EQ(score("love", "Endless Love\u00A0Song"), 5);
}

TEST(MatchScore, CaseInsensitiveBeyondAscii) {
    EXPECT_EQ(score("émile", "ÉMILE"), 6);
    EXPECT_EQ(score("straße", "STRASSE"), 0); // simple folding only
    EXPECT_EQ(score("δ", "Δ"), 6);
}

TEST(MatchScore, EmptyMatchesEndAndAdvanceOneCharacter) {
    // Patterns that match the empty string: the walk must move on after each empty match,
    // one whole character at a time, and still find the better match later in the name.
    struct Case {
        const char* pattern;
        const char* name;
        float expected;
    };
    const std::vector<Case> cases = {
        {"a*", "", 6},                 // the empty name is matched whole
        {"a*", "aaa", 6},              //
        {"a*", "banana", 4},           // an empty match at the start
        {"x*", "Ωmega", 4},            // multi-byte first character
        {"$", "Love", 2},              // only the empty match at the end
        {"(?:love)?", "my love", 5},   // empty matches up to the word, then the word
        {"(?:love)?", "éé love", 5},   // the same across two-byte characters
        {"(?:love)?", "日本 love", 5}, // and three-byte ones
        {"\\b", "ab cd", 4},           //
        {"(?:)", "ab", 4},             //
    };
    for (const Case& c : cases)
        EXPECT_EQ(score(c.pattern, c.name), c.expected) << c.pattern << " on " << c.name;
    // A long name of multi-byte characters with empty-matching patterns: the walk goes through
    // every empty match and finds the whole word at the very end.
    std::string long_name;
    for (int i = 0; i < 20000; ++i)
        long_name += "ü";
    long_name += " z";
    EXPECT_EQ(score("z?", long_name), 5);
    EXPECT_EQ(score("q?", long_name), 4);
}

TEST(MatchScore, FilterBeforePatternAndEmptySearch) {
    Filter fav{{FilterType{FilterType::TagEq{"Fav"}}}, true};
    EXPECT_EQ(match_score(true, "Love", regex("love"), 4, fav, {"Year=1990"}), 0);
    EXPECT_EQ(match_score(true, "Love", regex("love"), 4, fav, {"Fav"}), 6);
    EXPECT_EQ(match_score(true, "Love", std::nullopt, 0, fav, {"Fav"}), 1);
    EXPECT_EQ(match_score(true, "Love", std::nullopt, 0, Filter{}, {}), 1);
    // A non-empty text without a pattern is an invalid search: it rejects everything.
    EXPECT_EQ(match_score(true, "(", std::nullopt, 1, Filter{}, {}), 0);
}

TEST(SortLibrary, ByteOrderOfNamesWithStoredOrderWithin) {
    LibraryFixture f;
    const auto abba = f.artist("abba");
    const auto ABBA = f.artist("ABBA");
    const auto Abba = f.artist("Abba");
    const auto accent = f.artist("Ébba");
    const auto prefix = f.artist("AB");
    const auto s2 = f.single(ABBA, "second single");
    const auto s1 = f.single(ABBA, "first single");
    const auto al2 = f.album(ABBA, "Z album");
    const auto al1 = f.album(ABBA, "A album");
    const auto t2 = f.song(al1, "b");
    const auto t1 = f.song(al1, "a");
    auto db = f.database();
    const LibrarySorted sorted = sort_library(db);
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(sorted[0].id, prefix);
    EXPECT_EQ(sorted[1].id, ABBA);
    EXPECT_EQ(sorted[2].id, Abba);
    EXPECT_EQ(sorted[3].id, abba);
    EXPECT_EQ(sorted[4].id, accent); // non-ASCII bytes after ASCII
    EXPECT_EQ(sorted[1].singles, (std::vector<data::SongId>{s2, s1}));
    ASSERT_EQ(sorted[1].albums.size(), 2u);
    EXPECT_EQ(sorted[1].albums[0].id, al2);
    EXPECT_EQ(sorted[1].albums[1].id, al1);
    EXPECT_EQ(sorted[1].albums[1].songs, (std::vector<data::SongId>{t2, t1}));
}

TEST(SortLibrary, UnknownAlbumWarnsAndHasNoSongs) {
    LibraryFixture f;
    const auto a = f.artist("A");
    f.artists[a].albums.push_back(77);
    auto db = f.database();
    orvane::test::StderrCapture capture;
    const LibrarySorted sorted = sort_library(db);
    capture.restore();
    EXPECT_EQ(capture.text(), "[warn] No album with id 77 found in db!\n");
    ASSERT_EQ(sorted.size(), 1u);
    ASSERT_EQ(sorted[0].albums.size(), 1u);
    EXPECT_EQ(sorted[0].albums[0].id, 77u);
    EXPECT_TRUE(sorted[0].albums[0].songs.empty());
}

TEST(LibraryResult, EmptySearchesKeepNameOrderAndDropEmptyEntries) {
    LibraryFixture f;
    const auto b = f.artist("Beta");
    const auto a = f.artist("Alpha");
    const auto empty_artist = f.artist("Aardvark"); // no songs at all
    (void)empty_artist;
    const auto only_missing = f.artist("Ab");
    f.artists[only_missing].singles.push_back(999); // a song the database does not know
    const auto x = f.single(a, "x");
    const auto empty_album = f.album(a, "Empty");
    (void)empty_album;
    const auto al = f.album(a, "Full");
    const auto y = f.song(al, "y");
    const auto z = f.single(b, "z");
    auto db = f.database();
    Search s;
    const LibraryFiltered r = s.fresh(db);
    const LibraryFiltered expected = {
        {{{x, 1}}, {{{{y, 1}}, al, 1}}, a, 1},
        {{{z, 1}}, {}, b, 1},
    };
    EXPECT_EQ(r, expected);
}

TEST(LibraryResult, EqualScoresKeepByteOrderOfNames) {
    LibraryFixture f;
    for (const char* name : {"abba", "ABBA", "Abba"})
        f.single(f.artist(name), "Waterloo");
    auto db = f.database();
    Search s;
    s.set(s.search.song, "waterloo");
    const LibraryFiltered r = s.fresh(db);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(db.artists.at(r[0].id).name, "ABBA");
    EXPECT_EQ(db.artists.at(r[1].id).name, "Abba");
    EXPECT_EQ(db.artists.at(r[2].id).name, "abba");
    for (const auto& artist : r)
        EXPECT_EQ(artist.score, 6);
}

TEST(LibraryResult, ScoresCombineAndOrderFromSongsToArtists) {
    LibraryFixture f;
    const auto first = f.artist("First");
    const auto second = f.artist("Second");
    const auto al = f.album(first, "Album");
    const auto ax = f.song(al, "a x"); // 5
    const auto X = f.song(al, "X");    // 6
    const auto none = f.song(al, "y"); // 0, dropped
    (void)none;
    const auto single = f.single(first, "xylophone"); // 4
    const auto glove = f.single(second, "boxer");     // 2
    auto db = f.database();
    Search s;
    s.set(s.search.song, "x");
    const LibraryFiltered r = s.fresh(db);
    const LibraryFiltered expected = {
        {{{single, 4}}, {{{{X, 6}, {ax, 5}}, al, 6}}, first, 6},
        {{{glove, 2}}, {}, second, 2},
    };
    EXPECT_EQ(r, expected);

    // With an empty song search every song scores 1, so the artist names decide.
    s.set(s.search.song, "");
    s.set(s.search.artist, "s");
    const LibraryFiltered by_artist = s.fresh(db);
    ASSERT_EQ(by_artist.size(), 2u);
    EXPECT_EQ(by_artist[0].id, second); // "Second": 4
    EXPECT_EQ(by_artist[0].score, 4);
    EXPECT_EQ(by_artist[1].id, first); // "First": inside a word, 2
    EXPECT_EQ(by_artist[1].score, 2);
}

TEST(LibraryResult, AlbumConstraintsHideSingles) {
    LibraryFixture f;
    const auto a = f.artist("A");
    const auto single = f.single(a, "Single");
    const auto al = f.album(a, "Record", {"Fav"});
    const auto song = f.song(al, "Track");
    auto db = f.database();
    Search s;
    ASSERT_EQ(s.fresh(db).at(0).singles.size(), 1u);
    EXPECT_EQ(s.fresh(db).at(0).singles[0].id, single);

    // A non-empty album search hides every single, even with an empty song search.
    s.set(s.search.album, "rec");
    LibraryFiltered r = s.fresh(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].singles.empty());
    ASSERT_EQ(r[0].albums.size(), 1u);
    EXPECT_EQ(r[0].albums[0].songs.at(0).id, song);

    // So does an album filter with a line.
    s.set(s.search.album, "");
    s.albums.lines.push_back(FilterType{FilterType::TagEq{"Fav"}});
    r = s.fresh(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].singles.empty());
    EXPECT_EQ(r[0].albums.size(), 1u);

    // Clearing the album filter brings the singles back.
    s.albums.lines.clear();
    EXPECT_EQ(s.fresh(db).at(0).singles.size(), 1u);
}

TEST(LibraryResult, InvalidPatternEmptiesItsLevel) {
    LibraryFixture f;
    const auto a = f.artist("Artist");
    f.single(a, "Song");
    f.song(f.album(a, "Album"), "Track");
    auto db = f.database();
    Search s;
    for (SearchLevel* level : {&s.search.artist, &s.search.album, &s.search.song}) {
        s.set(*level, "(");
        EXPECT_FALSE(level->regex);
        EXPECT_TRUE(s.fresh(db).empty());
        s.set(*level, "");
        EXPECT_EQ(s.fresh(db).size(), 1u);
    }
}

TEST(LibraryResult, FiltersTestTagsAtEachLevel) {
    LibraryFixture f;
    const auto a = f.artist("A", {"Fav"});
    const auto b = f.artist("B");
    const auto old_song = f.single(a, "Old", {"Year=1970"});
    const auto nineties = f.single(a, "Nineties", {"Year=1995"});
    f.single(b, "Other", {"Year=1995"});
    auto db = f.database();
    Search s;
    s.songs.lines.push_back(builtin_filter_presets()[1].second);
    LibraryFiltered r = s.fresh(db);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].singles, (std::vector<ScoredSong>{{nineties, 1}}));
    s.artists.lines.push_back(FilterType{FilterType::TagEq{"Fav"}});
    r = s.fresh(db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, a);
    s.songs.lines.clear();
    s.songs.lines.push_back(FilterType{FilterType::Not{Filter{}}});
    EXPECT_TRUE(s.fresh(db).empty()); // a NOT without lines rejects every song
    (void)old_song;
}

TEST(LibraryResult, MissingRecordsAreSkipped) {
    LibraryFixture f;
    const auto a = f.artist("A");
    const auto gone = f.artist("Gone");
    f.single(gone, "x");
    const auto al = f.album(a, "Al");
    const auto kept = f.song(al, "kept");
    f.albums[al].songs.push_back(500); // not in the database
    auto db = f.database();
    LibrarySorted sorted = sort_library(db);
    db.artists.erase(gone);
    LibraryScorer scorer;
    scorer.reset(sorted, db);
    Search s;
    const LibraryFiltered r = s.build(scorer, sorted, db);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, a);
    EXPECT_EQ(r[0].albums.at(0).songs, (std::vector<ScoredSong>{{kept, 1}}));
}

// A library of a few hundred names made of a small word pool, with case and white-space
// variants, so that searches hit many names in different positions.
LibraryFixture random_library(unsigned seed) {
    static const char* pool[] = {"love", "Love", "LOVE", "glove", "lover", "Endless", "song",
                                 "rain", "Rain", "é",    "日本",  "x",     "X",       "lo"};
    std::mt19937 rng(seed);
    auto words = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i)
                out += (rng() % 5 == 0) ? "\u00A0" : " ";
            out += pool[rng() % std::size(pool)];
        }
        return out;
    };
    LibraryFixture f;
    for (int i = 0; i < 20; ++i) {
        const auto artist = f.artist(words(1 + rng() % 2));
        for (int j = 0; j < 2; ++j)
            f.single(artist, words(1 + rng() % 3), {rng() % 2 ? "Fav" : "Year=1990"});
        for (int k = 0; k < 3; ++k) {
            const auto album = f.album(artist, words(1 + rng() % 2));
            for (int j = 0; j < 4; ++j)
                f.song(album, words(1 + rng() % 3));
        }
    }
    return f;
}

TEST(LibraryScorer, KeptScoresGiveTheSameResultAsAFreshBuild) {
    auto f = random_library(7);
    auto db = f.database();
    const LibrarySorted sorted = sort_library(db);
    LibraryScorer scorer;
    scorer.reset(sorted, db);
    Search s;
    struct Step {
        // a(rtist), b (album), s(ong) search; f: song filter; F: no song filter and a song
        // search at once; m (mode), c (case)
        char level;
        const char* text;
    };
    const std::vector<Step> steps = {
        {'s', "l"},    {'s', "lo"},   {'s', "lov"},  {'s', "love"}, {'s', "lov"},
        {'s', "lo.e"}, {'s', "love"}, {'s', "(lo"},  {'s', "love"}, {'a', "l"},
        {'a', "lo"},   {'b', "r"},    {'b', "ra"},   {'f', "Fav"},  {'s', "lover"},
        {'m', ""},     {'s', "love"}, {'c', ""},     {'s', "LOVE"}, {'s', "LOVER"},
        {'a', ""},     {'b', ""},     {'f', ""},     {'s', "o"},    {'s', "lo"},
        {'s', "glo"},  {'s', "lo"},   {'s', "lo|x"}, {'s', "lo.e"}, {'s', "lo.e|x"},
        {'f', "Fav"},  {'s', "lo"},   {'F', "lov"},  {'c', ""},     {'s', "lo"},
        {'c', ""},
    };
    for (const Step& step : steps) {
        switch (step.level) {
        case 'a':
            s.set(s.search.artist, step.text);
            break;
        case 'b':
            s.set(s.search.album, step.text);
            break;
        case 's':
            s.set(s.search.song, step.text);
            break;
        case 'F':
            s.songs.lines.clear();
            s.set(s.search.song, step.text);
            break;
        case 'f':
            s.songs.lines.clear();
            if (*step.text)
                s.songs.lines.push_back(FilterType{FilterType::TagEq{step.text}});
            break;
        case 'm':
            s.search.prefer_start_matches = !s.search.prefer_start_matches;
            break;
        case 'c':
            s.case_insensitive = !s.case_insensitive;
            s.set(s.search.artist, s.search.artist.text);
            s.set(s.search.album, s.search.album.text);
            s.set(s.search.song, s.search.song.text);
            break;
        }
        EXPECT_EQ(s.build(scorer, sorted, db), s.fresh(db))
            << "after " << step.level << " " << step.text;
    }
}

TEST(LibraryScorer, NarrowerSearchScoresOnlyWhatMatchedBefore) {
    auto f = random_library(11);
    auto db = f.database();
    const LibrarySorted sorted = sort_library(db);
    LibraryScorer scorer;
    scorer.reset(sorted, db);
    Search s;
    (void)s.build(scorer, sorted, db);
    const std::size_t song_count = f.songs.size();

    s.set(s.search.song, "lov");
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), song_count); // every title once

    std::size_t matching_lov = 0;
    for (const auto& song : f.songs)
        matching_lov += regex("lov")->matches(song.title);
    ASSERT_LT(matching_lov, song_count);

    s.set(s.search.song, "love");
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), matching_lov);

    // Nothing changed: nothing is scored again.
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), 0u);

    // Widening the search to a new text scores everything again.
    s.set(s.search.song, "lo");
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), song_count);

    // Going back to a search made a moment ago takes up its scores.
    s.set(s.search.song, "lov");
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), 0u);
    s.set(s.search.song, "lo");
    (void)s.build(scorer, sorted, db);
    EXPECT_EQ(scorer.scored_last_build(), 0u);
}

TEST(LibraryScorer, RejectedArtistsCostNothingBelowThem) {
    auto f = random_library(3);
    const auto lonely = f.artist("Zzyzx");
    f.single(lonely, "only song");
    auto db = f.database();
    const LibrarySorted sorted = sort_library(db);
    LibraryScorer scorer;
    scorer.reset(sorted, db);
    Search s;
    s.set(s.search.artist, "zzyzx");
    const LibraryFiltered r = s.build(scorer, sorted, db);
    ASSERT_EQ(r.size(), 1u);
    // Every artist name and the one song of the only artist that passed.
    EXPECT_EQ(scorer.scored_last_build(), f.artists.size() + 1);
}

} // namespace
} // namespace orvane::client
