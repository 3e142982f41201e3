// The play queue: a tree of songs, folders, loops, random and shuffle nodes. Every node keeps
// its own current position, so the tree knows which song plays now and which comes next.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/ids.hpp"
#include "load/to_from_bytes.hpp"
#include "util/box.hpp"

namespace orvane::data {

struct Queue;

enum class ShuffleState : std::uint8_t { NotShuffled, Modified, Shuffled };

namespace queue_kinds {
struct Song {
    SongId id = 0;
    bool operator==(const Song&) const = default;
};
struct Folder {
    std::size_t index = 0;
    std::vector<Queue> content;
    std::string name; // the album name for folders made from an album, empty for the root
    bool operator==(const Folder&) const;
};
struct Loop {
    std::uint64_t total = 0; // passes; 0 means endless
    std::uint64_t done = 0;  // passes finished so far
    Box<Queue> inner;
    bool operator==(const Loop&) const;
};
struct Random {
    std::deque<Queue> content; // oldest first; the last entry is prepared for next time
    bool operator==(const Random&) const;
};
struct Shuffle {
    Box<Queue> inner;
    ShuffleState state = ShuffleState::NotShuffled;
    bool operator==(const Shuffle&) const;
};
} // namespace queue_kinds

struct QueueContent {
    using Song = queue_kinds::Song;
    using Folder = queue_kinds::Folder;
    using Loop = queue_kinds::Loop;
    using Random = queue_kinds::Random;
    using Shuffle = queue_kinds::Shuffle;
    using Variant = std::variant<Song, Folder, Loop, Random, Shuffle>;
    Variant v;

    bool operator==(const QueueContent&) const = default;
};

// The queue's current entry of a Random node: the one before the last, or the first with fewer
// than two entries; none when empty.
std::optional<std::size_t> random_current_index(std::size_t entry_count);

// Result of the playing-time sums (client only).
struct QueueDuration {
    std::uint64_t millis = 0;
    std::uint64_t random_counter = 0;
    bool include_past = false;
    bool infinite = false;
};

// Looks up a song's duration in milliseconds; 0 when the song is unknown.
using SongDurationLookup = std::function<std::uint64_t(SongId)>;

// Deferred requests that need chance; carried out on the server only (handle_actions).
struct QueueAction {
    struct AddRandomSong {
        IndexPath path;
        bool operator==(const AddRandomSong&) const = default;
    };
    struct SetShuffle {
        IndexPath path;
        bool partial = false;
        bool operator==(const SetShuffle&) const = default;
    };
    std::variant<AddRandomSong, SetShuffle> v;
    bool operator==(const QueueAction&) const = default;
};
using QueueActions = std::vector<QueueAction>;

struct Queue {
    bool enabled = true;
    QueueContent content;

    static Queue song(SongId id) { return Queue{true, {QueueContent::Song{id}}}; }
    static Queue folder(std::vector<Queue> children, std::string name = {}, std::size_t index = 0) {
        return Queue{true, {QueueContent::Folder{index, std::move(children), std::move(name)}}};
    }
    static Queue loop(Queue inner, std::uint64_t total, std::uint64_t done = 0) {
        return Queue{true, {QueueContent::Loop{total, done, Box<Queue>(std::move(inner))}}};
    }
    static Queue random(std::deque<Queue> entries = {}) {
        return Queue{true, {QueueContent::Random{std::move(entries)}}};
    }
    static Queue shuffle(Queue inner, ShuffleState state = ShuffleState::NotShuffled) {
        return Queue{true, {QueueContent::Shuffle{Box<Queue>(std::move(inner)), state}}};
    }
    // The root of a new database: an enabled, empty Folder.
    static Queue new_root() { return folder({}); }

    bool operator==(const Queue&) const = default;

    template <class K> K* as() { return std::get_if<K>(&content.v); }
    template <class K> const K* as() const { return std::get_if<K>(&content.v); }

    // Encoding. Reading never rejects content (unknown tags have fallbacks); it fails only on
    // input errors and on nesting deeper than the reader accepts.
    Status to_bytes(load::ByteSink& sink) const;
    static Result<Queue> from_bytes(load::BufReader& r);

    // Songs played once through; disabled nodes count 0.
    std::size_t len() const;
    std::optional<SongId> get_current_song() const;
    // The node that plays after the current song, as far as this node can tell.
    const Queue* get_next() const;
    std::optional<SongId> get_next_song() const;

    QueueDuration duration_total(const SongDurationLookup& durations) const;
    QueueDuration duration_remaining(const SongDurationLookup& durations) const;
    void add_duration(QueueDuration& acc, const SongDurationLookup& durations) const;

    // --- navigation and edits; actions are appended, never executed here ---
    void init(IndexPath path, QueueActions& actions);
    bool advance_index_inner(IndexPath path, QueueActions& actions);
    void set_index_inner(const IndexPath& target, std::size_t depth, IndexPath built,
                         QueueActions& actions);
    void reset_index();
    Queue* get_item_at_index_mut(const IndexPath& path, std::size_t depth, QueueActions& actions);
    std::optional<Queue> remove_by_index(const IndexPath& path, std::size_t depth);
    bool add_to_end(std::vector<Queue> nodes, const IndexPath& path, QueueActions& actions);
    bool insert(std::vector<Queue> nodes, std::size_t position, const IndexPath& path,
                QueueActions& actions);

    // One step of a path: a Folder's or Random's entry at `position` (none when out of range),
    // the inner node of a Loop or Shuffle (whatever the position), none below a Song.
    Queue* child(std::size_t position);
    const Queue* child(std::size_t position) const;
    // Descent to the current node from here (Folder: child at index, Loop/Shuffle: inner,
    // Random: its current entry), giving the leaf reached; none where a position is missing.
    const Queue* current_node() const;
    // Depth of the deepest node below (a lone node has depth 1).
    std::size_t depth() const;
};

// "[" numbers joined by ", " "]", as paths and orders are printed. With `max_shown`, only the
// first that many numbers are shown and the rest counted: "[4, 0, 9, ... 999997 more]".
std::string format_index_list(const std::vector<std::size_t>& list,
                              std::size_t max_shown = static_cast<std::size_t>(-1));
// How many numbers of a path or order a log line shows: a peer can send millions.
inline constexpr std::size_t kLoggedIndexListEntries = 32;

} // namespace orvane::data
