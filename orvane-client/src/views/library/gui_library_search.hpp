// What the library browser lists and in which order: the name-sorted copy of the library, the
// search patterns with their match scores, and the scored, filtered result.
//
// Sections:
//   LibrarySorted    artists by name, each with its singles and albums in stored order
//   SearchRegex      one search field's compiled pattern and the word-start scoring
//   match_score      the score of one name against its search and filter
//   LibraryScorer    builds the result, keeping every name's score between rebuilds
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/id_map.hpp"
#include "db/database.hpp"
#include "util/result.hpp"
#include "views/library/gui_library_filter.hpp"

namespace re2 {
class RE2;
}

namespace orvane::client {

// ===== LibrarySorted =====

struct SortedAlbum {
    data::AlbumId id = 0;
    std::vector<data::SongId> songs; // in the album's order
};

struct SortedArtist {
    std::vector<data::SongId> singles; // in the artist's order
    data::ArtistId id = 0;
    std::vector<SortedAlbum> albums; // in the artist's order
};

using LibrarySorted = std::vector<SortedArtist>;

// Every artist of the database, sorted by the bytes of its name (equal names in no particular
// order). An album id the database does not know gets an empty song list and the line
// "[warn] No album with id <id> found in db!".
LibrarySorted sort_library(const data::Database& db);

// ===== the result =====

struct ScoredSong {
    data::SongId id = 0;
    float score = 0;
    bool operator==(const ScoredSong&) const = default;
};

struct FilteredAlbum {
    std::vector<ScoredSong> songs;
    data::AlbumId id = 0;
    float score = 0;
    bool operator==(const FilteredAlbum&) const = default;
};

struct FilteredArtist {
    std::vector<ScoredSong> singles;
    std::vector<FilteredAlbum> albums;
    data::ArtistId id = 0;
    float score = 0;
    bool operator==(const FilteredArtist&) const = default;
};

// Shown artists, best score first; every score in it is above 0.
using LibraryFiltered = std::vector<FilteredArtist>;

// ===== SearchRegex =====

// A search text compiled as a pattern (Unicode, optionally case-insensitive). Copies share
// the compiled program.
class SearchRegex {
public:
    // True when the pattern matches anywhere in `name`.
    bool matches(std::string_view name) const;
    // The best position score of the successive non-overlapping matches in `name` (empty
    // matches included), 0 without a match. Stops as soon as no later match can score more.
    float word_start_score(std::string_view name) const;

    bool case_insensitive() const { return case_insensitive_; }

private:
    friend Result<std::optional<SearchRegex>> search_regex_new(std::string_view text,
                                                               bool case_insensitive);
    SearchRegex(std::shared_ptr<const re2::RE2> re, bool case_insensitive)
        : re_(std::move(re)), case_insensitive_(case_insensitive) {}

    std::shared_ptr<const re2::RE2> re_;
    bool case_insensitive_ = false;
};

// None for an empty text; the engine's message as the error when the text does not compile
// (unbalanced, or a construct the engine does not support such as a back-reference).
Result<std::optional<SearchRegex>> search_regex_new(std::string_view text, bool case_insensitive);

// The score of a match covering the bytes [start, end) of `name`: 6 for the whole name, 4 at
// its start, 5 for a whole word, 3 at a word start, 2 inside a word. Words are separated by
// characters with the Unicode White_Space property.
float position_score(std::string_view name, std::size_t start, std::size_t end);

// ===== match_score =====

// The score of one name: 0 when the filter rejects its tags; without a pattern 1 for an empty
// search text and 0 otherwise (an invalid pattern rejects everything); with one, the
// word-start score or, for a simple search, 2 when it matches anywhere.
float match_score(bool word_start, std::string_view name, const std::optional<SearchRegex>& regex,
                  std::size_t text_len, const Filter& filter, const Tags& tags);

// ===== LibraryScorer =====

// One search field as the browser uses it.
struct SearchLevel {
    std::string text;                 // the text in use
    std::optional<SearchRegex> regex; // none: empty or invalid text
};

struct LibrarySearch {
    SearchLevel artist;
    SearchLevel album;
    SearchLevel song;
    bool prefer_start_matches = true;
};

struct LibraryFilters {
    const Filter& artists;
    const Filter& albums;
    const Filter& songs;
};

// Builds the browser's result from the sorted library. Each artist, album and song name keeps
// its score until its level's search text, pattern, filter or the search mode changes; a
// search that only became narrower (a plain text extended to a longer one containing it)
// rescores just the names that matched before, and going back to one of the last few searches
// (Backspace) takes up the scores it had. Names are scored only when the result needs
// them, so nothing below a rejected artist is looked at.
//
// The names and whether each song has an album are copied when the sorted library is made, in
// one block, so that scoring reads them in order instead of chasing records through the
// database; records are looked up only for their tags, while a filter has lines.
class LibraryScorer {
public:
    // Takes the names of a new sorted library and forgets every score.
    void reset(const LibrarySorted& sorted, const data::Database& db);

    // The result for these searches and filters. `sorted` is the one given to reset.
    LibraryFiltered build(const LibrarySorted& sorted, const data::Database& db,
                          const LibrarySearch& search, const LibraryFilters& filters);

    // How many names were scored by the last build (for tests and benchmarks).
    std::size_t scored_last_build() const { return scored_; }

private:
    struct LevelKey {
        std::string text;
        bool has_regex = false;
        bool case_insensitive = false;
        bool word_start = true;
        Filter filter;
        bool operator==(const LevelKey&) const = default;
    };
    // The names of one level, one slot each, and their scores.
    struct Level {
        std::string names;               // every name, one after another
        std::vector<std::size_t> begin;  // slot i's name is names[begin[i], begin[i + 1])
        std::vector<std::uint8_t> known; // the record was in the database
        // A name's score is a whole number from 0 to 6 (see match_score), so a byte holds it;
        // kUnknown until scored.
        std::vector<std::uint8_t> scores;
        std::optional<LevelKey> key;
        // The scores of the last few searches before this one, newest first, so that taking
        // a character back (Backspace) finds the scores it had.
        std::deque<std::pair<LevelKey, std::vector<std::uint8_t>>> earlier;

        void reserve(std::size_t slots, std::size_t bytes);
        void add(const std::string* name);
        std::string_view name(std::size_t slot) const {
            return std::string_view(names).substr(begin[slot], begin[slot + 1] - begin[slot]);
        }
    };

    static void prepare(Level& level, LevelKey key);
    template <class Record>
    float score(Level& level, std::size_t slot, std::uint64_t id,
                const data::IdMap<Record>& records, const SearchLevel& search, const Filter& filter,
                bool word_start);

    Level artists_, albums_, songs_;
    std::vector<std::uint8_t> song_has_album_;
    // Slot layout of the sorted library: artist i's albums start at album slot
    // album_begin_[i] and its singles at song slot single_begin_[i]; album slot k's songs
    // start at song slot album_song_begin_[k].
    std::vector<std::size_t> album_begin_, single_begin_, album_song_begin_;
    std::size_t scored_ = 0;
};

} // namespace orvane::client
