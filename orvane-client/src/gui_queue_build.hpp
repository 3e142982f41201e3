// Building the rows of the queue view from the mirrored queue.
//
// A queue can hold 100,000 songs and the rows are rebuilt after every queue command, each
// NextSong included, so a rebuild takes over what the previous one made. The builder keeps a
// tree that mirrors the queue as it was at the last rebuild: per node its kind and identity, the
// rows it produced and its playing-time sums. The children of each Folder and Random are
// matched against that tree (common start and end, then by identity for what lies between), so
// an edit costs new rows only for the nodes it added; a matched row is only moved to its new
// place. A subtree whose nodes did not change keeps its sums.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/database.hpp"
#include "data/queue.hpp"
#include "gui_base.hpp"
#include "gui_queue_drop.hpp"
#include "gui_queue_durations.hpp"

namespace orvane::client {

class QueueRowBuilder {
public:
    explicit QueueRowBuilder(SharedQueueMoveTracker moves);

    struct Output {
        std::vector<ElemBox> rows;
        std::vector<float> heights; // pixels, one per row
    };

    // Builds the rows for `root`, taking over the matching rows of `previous` (the rows the
    // last call returned; what is not taken over is dropped with it). Rows: one per node
    // except the root Folder and the Folder directly inside a Loop or Shuffle; an end row
    // after each Folder, Loop, Random and Shuffle block; none for songs the mirror does not
    // know. `place_all`: give every taken-over row its place again, as after a resize.
    Output rebuild(const data::Queue& root, const data::Database& db, float line_height,
                   std::vector<ElemBox> previous, bool place_all = false);

    // The sums of the whole queue at the last rebuild.
    const NodeDurations& durations() const { return durations_; }

    // Song rows show library data: after a library change the next rebuild makes them anew.
    void library_changed() { ++library_generation_; }

    // How many rows the last rebuild made anew (the others were taken over).
    std::size_t rows_made() const { return rows_made_; }

private:
    static constexpr std::uint32_t kNoRow = static_cast<std::uint32_t>(-1);
    static constexpr std::uint8_t kNoKind = 0xFF;

    struct Block;

    // One node as the last rebuild saw it. Kept small: a rebuild walks one per node of the
    // queue, and for a long queue their memory, not the work on them, sets its cost.
    struct Built {
        // Where the node's rows were placed: the parent's path (kept alive by the rows, which
        // hold it), the position in the parent, the level, the current mark, removability.
        const data::IndexPath* placed_parent = nullptr;
        std::size_t placed_index = static_cast<std::size_t>(-1);
        std::uint32_t head_row = kNoRow; // in the row list of the last rebuild
        std::uint32_t library_generation = 0;
        std::uint16_t placed_level = 0;
        std::uint8_t kind = kNoKind; // index in QueueContent::Variant; kNoKind: nothing yet
        bool enabled = true;
        bool placed_current = false;
        bool placed_removable = false;
        bool song_known = false; // Song: the mirror knows the song
        data::SongId song = 0;
        std::uint64_t song_millis = 0;
        std::unique_ptr<Block> block; // Folder, Loop, Random, Shuffle
    };

    // What a node with children keeps besides.
    struct Block {
        std::string name;         // Folder
        std::uint64_t number = 0; // Folder: index; Loop: total; Shuffle: state
        std::uint64_t done = 0;   // Loop
        // The node's own path, shared by the rows of its children, and what it was made from.
        std::shared_ptr<const data::IndexPath> path;
        std::shared_ptr<const data::IndexPath> path_parent;
        std::size_t path_index = 0;
        std::uint32_t end_row = kNoRow;
        NodeDurations durations;
        std::vector<Built> children;
    };

    struct Walk;

    Built root_;
    SharedQueueMoveTracker moves_;
    std::uint32_t library_generation_ = 1;
    std::size_t rows_made_ = 0;
    NodeDurations durations_;
};

} // namespace orvane::client
