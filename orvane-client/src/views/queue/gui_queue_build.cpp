#include "views/queue/gui_queue_build.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "views/queue/gui_queue_rows.hpp"

namespace orvane::client {

using data::Queue;
using data::QueueContent;

QueueRowBuilder::QueueRowBuilder(QueueRowContext* context) : context_(context) {}
QueueRowBuilder::~QueueRowBuilder() = default;
QueueRowBuilder::QueueRowBuilder(QueueRowBuilder&&) noexcept = default;
QueueRowBuilder& QueueRowBuilder::operator=(QueueRowBuilder&&) noexcept = default;

struct QueueRowBuilder::Walk {
    using Kind = QueueChanges::Batch::Kind;
    using Mark = QueueChanges::Mark;
    using Place = std::shared_ptr<QueuePathNode>;
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

    // Where the walk stands at a node: its place in the tree as its rows show it, where its
    // parent's rows begin in the last and in the new list, and how closely the commands since
    // the last rebuild say to look.
    struct Position {
        const Place* parent = nullptr; // the parent's place record (a null one for the root)
        std::size_t index = 0;         // in the parent
        std::size_t level = 0;         // of its rows
        std::size_t old_base = 0;      // the parent's first row in the last list
        std::size_t new_base = 0;      // and in the new one
        const Mark* mark = nullptr;    // what the commands did here, if anything
        bool current = false;          // the current song is at or below it
        bool removable = false;        // in a Folder or Random: a move can take it out
        bool folder_row = true;        // a Folder here has rows of its own
        bool all = false;              // look at every node here and below (a mark's `all`
                                       // included)

        QueueRowPath path() const { return QueueRowPath{*parent, index}; }
    };

    struct Node;

    const data::Database& db;
    float line_height;
    std::vector<ElemBox>& previous;
    const std::vector<float>& previous_heights;
    Output& out;
    std::uint32_t generation;
    QueueRowContext* context;
    std::size_t& made;
    std::size_t& visited;
    Kind mode;
    bool force_place; // every row is told its place (after a resize)

    // --- rows ---

    // The row at `index` of the last rebuild's list, taken out of it.
    template <class Row> std::unique_ptr<Row> take(std::size_t index) {
        std::unique_ptr<Row> row;
        if (index < previous.size() && previous[index])
            row.reset(static_cast<Row*>(previous[index].release()));
        return row;
    }

    // Appends a row that was at `old_index` of the last list (kNoIndex: a new one).
    void push(ElemBox row, float height, std::size_t old_index) {
        if (old_index != out.rows.size())
            out.list_changed = true;
        out.rows.push_back(std::move(row));
        out.heights.push_back(height * line_height);
    }

    // Notes where the node is now; true when its rows must be told (it moved or changed its
    // mark).
    bool moved(Built& b, const Position& at) const {
        const auto level = static_cast<std::uint16_t>(at.level);
        const bool same = b.placed_index == at.index && b.placed_level == level &&
                          b.placed_current == at.current && b.placed_removable == at.removable;
        b.placed_index = at.index;
        b.placed_level = level;
        b.placed_current = at.current;
        b.placed_removable = at.removable;
        return force_place || !same;
    }

    // Whether the rebuild must look at a child, or may take its rows over as they are.
    bool must_visit(const Built& b, const Position& at) const {
        if (at.all || at.mark || b.kind == kNoKind)
            return true;
        if (b.placed_index != at.index || b.placed_level != at.level ||
            b.placed_current != at.current || b.placed_removable != at.removable)
            return true;
        // The current position: what NextSong moves along, and where QueueGoto goes.
        if (mode == Kind::NextSong || mode == Kind::Goto)
            if (at.current)
                return true;
        // QueueGoto first puts every node back to its start.
        return mode == Kind::Goto && b.block && b.block->positioned;
    }

    // Takes the rows of an unchanged subtree over in one piece; false when they are not all
    // there (then the subtree is visited).
    bool skip(Built& b, const Position& at) {
        const std::size_t from = at.old_base + b.rel;
        if (from + b.count > previous.size() || from + b.count > previous_heights.size())
            return false;
        for (std::size_t i = 0; i < b.count; ++i)
            if (!previous[from + i])
                return false;
        const std::size_t to = out.rows.size();
        if (from != to)
            out.list_changed = true;
        for (std::size_t i = 0; i < b.count; ++i) {
            out.rows.push_back(std::move(previous[from + i]));
            out.heights.push_back(previous_heights[from + i]);
        }
        b.rel = static_cast<std::uint32_t>(to - at.new_base);
        return true;
    }

    // Visits the child at `at` unless its rows can be taken over as they are; true when
    // anything in its subtree differs from last time.
    bool child(const Queue& node, Built& b, const Position& at) {
        if (!must_visit(b, at) && skip(b, at))
            return false;
        return visit(node, b, at);
    }

    // --- matching children against the last rebuild ---

    static bool matches(const Built& b, const Queue& q) {
        if (b.kind != q.content.v.index())
            return false;
        if (const auto* s = q.as<QueueContent::Song>())
            return b.song == s->id;
        if (const auto* f = q.as<QueueContent::Folder>())
            return b.block && b.block->name == f->name;
        return true;
    }

    // Equal for nodes that match: the kind, a Song's id and a Folder's name (no id and no
    // name for the others).
    static std::size_t key(std::size_t kind, data::SongId song, std::string_view name) {
        return std::hash<data::SongId>{}(song) ^ std::hash<std::string_view>{}(name) ^ kind;
    }
    static std::size_t key(const Built& b) {
        return key(b.kind, b.song, b.block ? std::string_view(b.block->name) : "");
    }
    static std::size_t key(const Queue& q) {
        const auto* s = q.as<QueueContent::Song>();
        const auto* f = q.as<QueueContent::Folder>();
        return key(q.content.v.index(), s ? s->id : 0, f ? std::string_view(f->name) : "");
    }

    // Puts the nodes of `old` into the order of `now`: the common start and end stay paired,
    // nodes in between are paired by identity, new nodes get an empty entry. True when every
    // node kept its place.
    template <class Nodes> static bool align(std::vector<Built>& old, const Nodes& now) {
        const std::size_t n = now.size(), m = old.size();
        std::size_t p = 0;
        while (p < n && p < m && matches(old[p], now[p]))
            ++p;
        if (p == n && p == m)
            return true;
        std::size_t s = 0;
        while (s < n - p && s < m - p && matches(old[m - 1 - s], now[n - 1 - s]))
            ++s;

        std::vector<Built> out;
        out.reserve(n);
        for (std::size_t i = 0; i < p; ++i)
            out.push_back(std::move(old[i]));
        const std::size_t old_end = m - s, new_end = n - s;
        if (old_end - p <= 16) {
            std::vector<bool> used(old_end - p, false);
            for (std::size_t j = p; j < new_end; ++j) {
                std::size_t i = p;
                while (i < old_end && (used[i - p] || !matches(old[i], now[j])))
                    ++i;
                if (i < old_end) {
                    used[i - p] = true;
                    out.push_back(std::move(old[i]));
                } else {
                    out.emplace_back();
                }
            }
        } else {
            // A reorder (a shuffle) or a large edit: pair by identity, earliest first.
            std::unordered_map<std::size_t, std::vector<std::size_t>> pool;
            pool.reserve(old_end - p);
            for (std::size_t i = old_end; i-- > p;)
                pool[key(old[i])].push_back(i);
            for (std::size_t j = p; j < new_end; ++j) {
                auto it = pool.find(key(now[j]));
                std::size_t found = static_cast<std::size_t>(-1);
                if (it != pool.end()) {
                    auto& list = it->second;
                    for (std::size_t k = list.size(); k-- > 0;) {
                        if (matches(old[list[k]], now[j])) {
                            found = list[k];
                            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
                            break;
                        }
                    }
                }
                if (found != static_cast<std::size_t>(-1))
                    out.push_back(std::move(old[found]));
                else
                    out.emplace_back();
            }
        }
        for (std::size_t i = old_end; i < m; ++i)
            out.push_back(std::move(old[i]));
        old = std::move(out);
        return false;
    }

    // Puts the children of the last rebuild where the recorded edits moved them; the nodes at
    // the other places are new. False when the edits do not explain the list.
    static bool follow_edits(std::vector<Built>& old, std::size_t count,
                             const std::vector<QueueChanges::ListEdit>& edits) {
        std::vector<std::size_t> where;
        if (!QueueChanges::map_children(edits, old.size(), count, where))
            return false;
        std::vector<Built> now(count);
        for (std::size_t i = 0; i < old.size(); ++i)
            if (where[i] != kNoIndex)
                now[where[i]] = std::move(old[i]);
        old = std::move(now);
        return true;
    }

    // --- the walk ---

    static NodeDurations durations_of(const Built& b) {
        return b.block ? b.block->durations : song_durations(b.enabled, b.song_millis);
    }

    // Appends the rows of `node` and refreshes `b`, its entry of the last rebuild; true when
    // anything in the subtree differs from last time (then its sums are counted again and the
    // rows that hold a copy of the node take the new one).
    bool visit(const Queue& node, Built& b, const Position& at);
};

// The visit of one node: std::visit picks the function of its kind, which appends the node's
// rows, refreshes `b` and tells whether anything in the subtree differs from last time.
struct QueueRowBuilder::Walk::Node {
    Walk& walk;
    const Queue& node;
    Built& b;
    const Position& at;
    std::size_t old_first; // the node's first row in the last list
    std::size_t old_count; // and how many its subtree had there
    std::size_t new_first; // its first row in the new list

    // Set as the visit of the node begins (by open() for the kinds with children).
    bool fresh = false;    // `b` starts afresh: it was another kind, or nothing yet
    bool had_rows = false; // its own rows (a song's; a block's head and end) are in the last list
    bool placed = false;   // its own rows must be told where they are

    bool operator()(const QueueContent::Song& song) {
        // Whether the mirror knows the song and its length come from the library: after a
        // library change, look again. The row reads its texts itself when drawn.
        bool changed = b.enabled != node.enabled;
        const bool same = b.kind == kind() && b.song == song.id;
        if (!same) {
            b = Built{};
            b.kind = kind();
            b.song = song.id;
            changed = true;
        }
        if (!same || b.library_generation != walk.generation) {
            const data::Song* found = walk.db.get_song(song.id);
            const std::uint64_t millis = found ? found->duration_millis : 0;
            changed = changed || b.song_known != (found != nullptr) || b.song_millis != millis;
            b.song_known = found != nullptr;
            b.song_millis = millis;
            b.library_generation = walk.generation;
        }
        had_rows = same && b.count == 1;
        b.enabled = node.enabled;
        placed = walk.moved(b, at);
        if (b.song_known)
            node_row<QueueSong>(kQueueSongHeight, song.id);
        return changed;
    }

    bool operator()(const QueueContent::Folder& folder) {
        bool changed = open(at.folder_row);
        Block& k = *b.block;
        changed = changed || k.number != folder.index || k.name != folder.name;
        k.number = folder.index;
        if (k.name != folder.name)
            k.name = folder.name;
        QueueFolder* row = k.has_head ? node_row<QueueFolder>(kQueueFolderHeight, node) : nullptr;
        changed = children(folder.content, folder.index, at.all) || changed;
        if (k.has_head)
            end_row();
        if (changed) {
            if (row)
                row->set_node(node);
            k.durations = {};
            if (b.enabled)
                for (std::size_t i = 0; i < k.children.size(); ++i)
                    add_folder_child(k.durations, durations_of(k.children[i]), i >= folder.index);
        }
        k.positioned = folder.index != 0;
        for (const Built& child : k.children)
            k.positioned = k.positioned || (child.block && child.block->positioned);
        return changed;
    }

    bool operator()(const QueueContent::Random& random) {
        const bool was_current = b.placed_current;
        bool changed = open(true);
        Block& k = *b.block;
        auto* row = node_row<QueueRandom>(kQueueRandomHeight, node);
        // NextSong takes the oldest entry off a Random it passes.
        const bool pass = at.all || (walk.mode == Kind::NextSong && was_current);
        changed =
            children(random.content, data::random_current_index(random.content.size()), pass) ||
            changed;
        end_row();
        if (changed) {
            if (row)
                row->set_node(node);
            // The entries are not counted: a Random stands for one random song.
            k.durations = random_durations(b.enabled);
        }
        k.positioned = false; // going back to the start leaves Randoms alone
        return changed;
    }

    bool operator()(const QueueContent::Loop& loop) {
        bool changed = open(true);
        Block& k = *b.block;
        changed = changed || k.number != loop.total || k.done != loop.done;
        k.number = loop.total;
        k.done = loop.done;
        auto* row = node_row<QueueLoop>(kQueueLoopHeight, node);
        // The inner node's rows stand at the Loop's own level.
        changed = inner(*loop.inner, at.level) || changed;
        end_row();
        const Built& in = k.children[0];
        if (changed) {
            if (row)
                row->set_node(node);
            k.durations = loop_durations(b.enabled, loop, durations_of(in));
        }
        k.positioned = (in.block && in.block->positioned) || loop.done != 0;
        return changed;
    }

    bool operator()(const QueueContent::Shuffle& shuffle) {
        bool changed = open(true);
        Block& k = *b.block;
        const auto state = static_cast<std::uint64_t>(shuffle.state);
        changed = changed || k.number != state;
        k.number = state;
        auto* row = node_row<QueueShuffle>(kQueueShuffleHeight, node);
        // The inner node's rows stand one level below the Shuffle's.
        changed = inner(*shuffle.inner, at.level + 1) || changed;
        end_row();
        const Built& in = k.children[0];
        if (changed) {
            if (row)
                row->set_node(node);
            k.durations = shuffle_durations(b.enabled, durations_of(in));
        }
        k.positioned = in.block && in.block->positioned;
        return changed;
    }

private:
    std::uint8_t kind() const { return static_cast<std::uint8_t>(node.content.v.index()); }

    // Takes `b` over for a node with children, starting it afresh when it was another kind,
    // and notes where the node is now. `has_head`: the node shows rows of its own. True when
    // the node's own fields may differ from last time.
    bool open(bool has_head) {
        bool changed = b.enabled != node.enabled;
        fresh = b.kind != kind() || !b.block;
        if (fresh) {
            b = Built{};
            b.kind = kind();
            b.block = std::make_unique<Block>();
            b.block->place = std::make_shared<QueuePathNode>(QueuePathNode{*at.parent, at.index});
            changed = true;
        } else if (b.block->place->index != at.index) {
            b.block->place->index = at.index; // every row below follows
        }
        b.enabled = node.enabled;
        had_rows = b.block->has_head;
        b.block->has_head = has_head;
        placed = walk.moved(b, at);
        return changed;
    }

    // The row that stands for the node (a song's, or the head of a block): the one of the
    // last list when it had one, else a new one made from `what`, the song or the node.
    // Returns the row when taken over (a block's may need the new node), null when made anew.
    template <class Row, class What> Row* node_row(float height, const What& what) {
        std::unique_ptr<Row> row;
        if (had_rows)
            row = walk.take<Row>(old_first);
        Row* kept = row.get();
        if (row) {
            if (placed)
                row->place(at.path(), at.current, at.level, at.removable, walk.force_place);
            walk.push(std::move(row), height, old_first);
        } else {
            walk.push(std::make_unique<Row>(GuiElemConfig(queue_row_rect(at.level)), at.path(),
                                            what, at.current, at.removable, walk.context),
                      height, kNoIndex);
            ++walk.made;
        }
        return kept;
    }

    // The row after the block, the last of the node's rows.
    void end_row() {
        // The root's block has no parent: its end row stands for the empty path and 1.
        const Place& parent = *at.parent;
        const std::size_t position = parent ? at.index + 1 : 1;
        const std::size_t old_index = old_first + old_count - 1;
        std::unique_ptr<QueueIndentEnd> row;
        if (had_rows)
            row = walk.take<QueueIndentEnd>(old_index);
        if (row) {
            if (placed)
                row->place(parent, position, at.level, walk.force_place);
            walk.push(std::move(row), kQueueIndentEndHeight, old_index);
        } else {
            walk.push(std::make_unique<QueueIndentEnd>(GuiElemConfig(queue_row_rect(at.level)),
                                                       parent, position, walk.context),
                      kQueueIndentEndHeight, kNoIndex);
            ++walk.made;
        }
    }

    // Visits (or takes over) the children of a Folder or Random. `current`: the child the
    // current position is in; `all`: look at every child.
    template <class Nodes>
    bool children(const Nodes& nodes, std::optional<std::size_t> current, bool all) {
        Block& k = *b.block;
        const Mark* mark = at.mark;
        bool changed = false;
        if (fresh || all) {
            changed = !align(k.children, nodes);
        } else if (mark && !mark->edits.empty()) {
            changed = true;
            if (!follow_edits(k.children, nodes.size(), mark->edits)) {
                // Something happened to the list that the commands do not describe.
                all = true;
                align(k.children, nodes);
            }
        } else if (k.children.size() != nodes.size()) {
            changed = true;
            all = true;
            align(k.children, nodes);
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Mark* m = mark ? mark->child(i) : nullptr;
            const Position there{.parent = &k.place,
                                 .index = i,
                                 .level = at.level + 1,
                                 .old_base = old_first,
                                 .new_base = new_first,
                                 .mark = m,
                                 .current = at.current && current && i == *current,
                                 .removable = true,
                                 .folder_row = true,
                                 .all = all || (m && m->all)};
            changed = walk.child(nodes[i], k.children[i], there) || changed;
        }
        return changed;
    }

    // Visits (or takes over) the one inner node of a Loop or Shuffle, whose rows stand at
    // `level`. A Folder there shows no rows of its own.
    bool inner(const Queue& inside, std::size_t level) {
        Block& k = *b.block;
        k.children.resize(1);
        // Paths may carry any number at the inner node: the first mark stands for it, and
        // more than one asks for a look at everything below.
        const Mark* m =
            at.mark && !at.mark->children.empty() ? &at.mark->children.begin()->second : nullptr;
        const bool all = at.all || (m && (m->all || at.mark->children.size() > 1));
        const Position there{.parent = &k.place,
                             .index = 0,
                             .level = level,
                             .old_base = old_first,
                             .new_base = new_first,
                             .mark = m,
                             .current = at.current,
                             .removable = false,
                             .folder_row = false,
                             .all = all};
        return walk.child(inside, k.children[0], there);
    }
};

bool QueueRowBuilder::Walk::visit(const Queue& node, Built& b, const Position& at) {
    ++visited;
    const std::size_t new_first = out.rows.size();
    Node visit_node{*this, node, b, at, at.old_base + b.rel, b.count, new_first};
    const bool changed = std::visit(visit_node, node.content.v);
    b.rel = static_cast<std::uint32_t>(new_first - at.new_base);
    b.count = static_cast<std::uint32_t>(out.rows.size() - new_first);
    return changed;
}

QueueRowBuilder::Output QueueRowBuilder::rebuild(const Queue& root, const data::Database& db,
                                                 float line_height, std::vector<ElemBox> previous,
                                                 std::vector<float> previous_heights,
                                                 const QueueChanges::Batch& changes,
                                                 bool place_all) {
    using Kind = QueueChanges::Batch::Kind;
    Output out;
    out.list_changed = false;
    out.rows.reserve(previous.size());
    out.heights.reserve(previous.size());
    rows_made_ = 0;
    nodes_visited_ = 0;
    Kind mode = changes.kind;
    if (changes.library)
        ++library_generation_;
    // What the last rebuild made cannot be trusted in part after these: look at everything.
    if (root_.kind == kNoKind || library_generation_ != built_generation_ ||
        line_height != built_line_height_ || place_all)
        mode = Kind::Everything;
    Walk walk{
        db,         line_height,    previous, previous_heights, out, library_generation_, context_,
        rows_made_, nodes_visited_, mode,     place_all};
    // The root: no parent, no rows of its own, always on the way to the current song.
    const Walk::Place no_parent;
    const Walk::Mark* mark = mode == Kind::Edits ? &changes.root : nullptr;
    walk.visit(root, root_,
               Walk::Position{.parent = &no_parent,
                              .mark = mark,
                              .current = true,
                              .folder_row = false,
                              .all = mode == Kind::Everything || (mark && mark->all)});
    if (out.rows.size() != previous.size() || line_height != built_line_height_)
        out.list_changed = true;
    built_generation_ = library_generation_;
    built_line_height_ = line_height;
    // Song rows in view make their texts again.
    context_->library_generation = library_generation_;
    durations_ = Walk::durations_of(root_);
    return out;
}

} // namespace orvane::client
