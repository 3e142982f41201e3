// Building the rows of the queue view from the mirrored queue.
//
// A queue can hold 100,000 songs and the rows are rebuilt after every queue command, each
// NextSong included, so a rebuild takes over what the previous one made. The builder keeps a
// tree that mirrors the queue as it was at the last rebuild: per node its kind and identity,
// where its rows lie in the row list, and its playing-time sums. A rebuild goes only where the
// commands since the last one can have changed something (QueueChanges); everywhere else it
// takes a whole subtree's rows over in one piece, with their sums. Where it does look, the
// children of each Folder and Random are matched against the tree (common start and end, then
// by identity for what lies between), so an edit costs new rows only for the nodes it added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/queue.hpp"
#include "db/database.hpp"
#include "toolkit/gui_base.hpp"
#include "views/queue/gui_queue_changes.hpp"
#include "views/queue/gui_queue_drop.hpp"
#include "views/queue/gui_queue_durations.hpp"

namespace orvane::client {

struct QueuePathNode;
struct QueueRowContext;

class QueueRowBuilder {
public:
    // The rows it makes share `context`, which must outlive them.
    explicit QueueRowBuilder(QueueRowContext* context);
    ~QueueRowBuilder();
    QueueRowBuilder(QueueRowBuilder&&) noexcept;
    QueueRowBuilder& operator=(QueueRowBuilder&&) noexcept;

    struct Output {
        std::vector<ElemBox> rows;
        std::vector<float> heights; // pixels, one per row
        // False when the list holds the same rows as before in the same order, with the same
        // heights: the scroll box can keep its layout.
        bool list_changed = true;
    };

    // Builds the rows for `root` from the rows the last call returned (`previous`, with their
    // heights): rows whose node is still there are taken over, the rest are dropped with the
    // list. Rows: one per node except the root Folder and the Folder directly inside a Loop or
    // Shuffle; an end row after each Folder, Loop, Random and Shuffle block; none for songs the
    // mirror does not know. `changes`: what the commands since the last call may have changed;
    // `Everything` looks at every node, as does a first call, a new line height and
    // `place_all` (every row is placed anew, as after a resize).
    Output rebuild(const data::Queue& root, const data::Database& db, float line_height,
                   std::vector<ElemBox> previous, std::vector<float> previous_heights,
                   const QueueChanges::Batch& changes, bool place_all = false);

    // The sums of the whole queue at the last rebuild.
    const NodeDurations& durations() const { return durations_; }

    // Song rows show library data: after a library change the next rebuild looks at every
    // song again and its rows show the library as it is then.
    void library_changed() { ++library_generation_; }

    // How many rows the last rebuild made anew, and how many it visited (the others it took
    // over in one piece with their subtree).
    std::size_t rows_made() const { return rows_made_; }
    std::size_t nodes_visited() const { return nodes_visited_; }

private:
    static constexpr std::uint8_t kNoKind = 0xFF;

    struct Block;

    // One node as the last rebuild saw it. Kept small: a rebuild that looks at everything
    // walks one per node of the queue, and for a long queue their memory sets its cost.
    struct Built {
        std::uint32_t rel = 0;   // its first row, counted from its parent's first row
        std::uint32_t count = 0; // rows of its subtree, its own included
        std::uint32_t library_generation = 0;
        std::uint16_t placed_level = 0;
        std::uint8_t kind = kNoKind; // index in QueueContent::Variant; kNoKind: nothing yet
        bool enabled = true;
        bool placed_current = false;
        bool placed_removable = false;
        bool song_known = false; // Song: the mirror knows it (it has a row)
        std::size_t placed_index = static_cast<std::size_t>(-1);
        data::SongId song = 0;
        std::uint64_t song_millis = 0;
        std::unique_ptr<Block> block; // Folder, Loop, Random, Shuffle
    };

    // What a node with children keeps besides.
    struct Block {
        std::string name;         // Folder
        std::uint64_t number = 0; // Folder: index; Loop: total; Shuffle: state
        std::uint64_t done = 0;   // Loop
        bool has_head = false;    // a row of its own (not the root, nor a Folder in a Loop)
        bool positioned = false;  // it or a node below is away from its start (QueueGoto)
        std::shared_ptr<QueuePathNode> place; // shared by the rows of its children
        NodeDurations durations;
        std::vector<Built> children;
    };

    struct Walk;

    Built root_;
    QueueRowContext* context_;
    std::uint32_t library_generation_ = 1;
    std::uint32_t built_generation_ = 0;
    float built_line_height_ = 0;
    std::size_t rows_made_ = 0;
    std::size_t nodes_visited_ = 0;
    NodeDurations durations_;
};

} // namespace orvane::client
