#include "gui_queue_build.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "gui_queue_rows.hpp"

namespace orvane::client {

using data::IndexPath;
using data::Queue;
using data::QueueContent;

namespace {

constexpr std::size_t kSong = 0, kFolder = 1, kLoop = 2, kRandom = 3, kShuffle = 4;
static_assert(
    std::is_same_v<std::variant_alternative_t<kSong, QueueContent::Variant>, QueueContent::Song> &&
    std::is_same_v<std::variant_alternative_t<kFolder, QueueContent::Variant>,
                   QueueContent::Folder> &&
    std::is_same_v<std::variant_alternative_t<kLoop, QueueContent::Variant>, QueueContent::Loop> &&
    std::is_same_v<std::variant_alternative_t<kRandom, QueueContent::Variant>,
                   QueueContent::Random> &&
    std::is_same_v<std::variant_alternative_t<kShuffle, QueueContent::Variant>,
                   QueueContent::Shuffle>);

} // namespace

QueueRowBuilder::QueueRowBuilder(SharedQueueMoveTracker moves) : moves_(std::move(moves)) {}

struct QueueRowBuilder::Walk {
    using PathPtr = std::shared_ptr<const IndexPath>;

    const data::Database& db;
    float line_height;
    std::vector<ElemBox>& previous;
    Output& out;
    std::uint32_t generation;
    const SharedQueueMoveTracker& moves;
    std::size_t& made;
    bool full; // place every row again (the view changed its size)
    PathPtr empty_path = std::make_shared<const IndexPath>();

    // --- rows ---

    // The row a node made at the last rebuild, taken out of the old list.
    template <class Row> std::unique_ptr<Row> take(std::uint32_t& index) {
        std::unique_ptr<Row> row;
        if (index != kNoRow && index < previous.size() && previous[index])
            row.reset(static_cast<Row*>(previous[index].release()));
        index = kNoRow;
        return row;
    }

    void push(std::uint32_t& index, ElemBox row, float height) {
        index = static_cast<std::uint32_t>(out.rows.size());
        out.rows.push_back(std::move(row));
        out.heights.push_back(height * line_height);
    }

    // Notes where the node's rows go now; true when that differs from last time. Most rows of
    // a long queue keep their place, and a taken-over row is told only when it moved, so that
    // a rebuild stays within the builder's own compact records.
    bool moved(Built& b, const PathPtr& parent, std::size_t index, std::size_t level, bool current,
               bool removable) {
        const auto lvl = static_cast<std::uint16_t>(level);
        const bool same = b.placed_parent == parent.get() && b.placed_index == index &&
                          b.placed_level == lvl && b.placed_current == current &&
                          b.placed_removable == removable;
        b.placed_parent = parent.get();
        b.placed_index = index;
        b.placed_level = lvl;
        b.placed_current = current;
        b.placed_removable = removable;
        return full || !same;
    }

    // A Folder, Loop, Random or Shuffle row, taken over or made. Returns the row when it was
    // taken over (it may need the new node), null when made anew with the node as it is now;
    // `placed` tells whether the node's place changed.
    template <class Row>
    Row* block_row(Built& b, const Queue& node, const PathPtr& parent, std::size_t index,
                   bool current, std::size_t level, bool removable, float height, bool& placed) {
        placed = moved(b, parent, index, level, current, removable);
        auto row = take<Row>(b.head_row);
        Row* kept = row.get();
        if (row) {
            if (placed)
                row->place(QueueRowPath{parent, index}, current, level, removable);
        } else {
            row =
                std::make_unique<Row>(GuiElemConfig(queue_row_rect(level)),
                                      QueueRowPath{parent, index}, node, current, removable, moves);
            ++made;
        }
        push(b.head_row, std::move(row), height);
        return kept;
    }

    void end_row(Block& k, const PathPtr& parent, std::size_t index, std::size_t level,
                 bool placed) {
        // The root's block has no parent: its end row stands for the empty path and 1.
        const PathPtr& where = parent ? parent : empty_path;
        const std::size_t position = parent ? index + 1 : 1;
        auto row = take<QueueIndentEnd>(k.end_row);
        if (row) {
            if (placed)
                row->place(where, position, level);
        } else {
            row = std::make_unique<QueueIndentEnd>(GuiElemConfig(queue_row_rect(level)), where,
                                                   position, moves);
            ++made;
        }
        push(k.end_row, std::move(row), kQueueIndentEndHeight);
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

    static std::size_t key(std::size_t kind, data::SongId song, std::string_view name) {
        if (kind == kSong)
            return std::hash<data::SongId>{}(song);
        if (kind == kFolder)
            return std::hash<std::string_view>{}(name) ^ kind;
        return kind;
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

    // --- the walk ---

    static NodeDurations durations_of(const Built& b) {
        return b.block ? b.block->durations : song_durations(b.enabled, b.song_millis);
    }

    // Takes `b` over for a node with children of `kind`, starting it afresh when it was
    // another kind; true when the node's own fields may differ from last time.
    static bool begin(Built& b, std::size_t kind, bool enabled) {
        bool changed = b.enabled != enabled;
        if (b.kind != kind || !b.block) {
            b = Built{};
            b.kind = static_cast<std::uint8_t>(kind);
            b.block = std::make_unique<Block>();
            changed = true;
        }
        b.enabled = enabled;
        return changed;
    }

    // The node's own path, for the rows of its children: kept while the parent's path object
    // and the position stay the same.
    const PathPtr& own_path(Block& k, const PathPtr& parent, std::size_t index) {
        if (!parent) {
            if (!k.path || !k.path->empty())
                k.path = empty_path;
            return k.path;
        }
        if (!k.path || k.path_parent != parent || k.path_index != index) {
            IndexPath p;
            p.reserve(parent->size() + 1);
            p = *parent;
            p.push_back(index);
            if (!k.path || *k.path != p)
                k.path = std::make_shared<const IndexPath>(std::move(p));
            k.path_parent = parent;
            k.path_index = index;
        }
        return k.path;
    }

    // Appends the rows of `node` and refreshes `b`, its entry of the last rebuild; true when
    // anything in the subtree differs from last time (then its sums are counted again and the
    // rows that hold a copy of the node take the new one).
    bool visit(const Queue& node, Built& b, const PathPtr& parent, std::size_t index, bool current,
               std::size_t level, bool skip_folder_row, bool removable) {
        return std::visit(
            [&](const auto& c) -> bool {
                using K = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<K, QueueContent::Song>) {
                    return song(c, node.enabled, b, parent, index, current, level, removable);
                } else if constexpr (std::is_same_v<K, QueueContent::Folder>) {
                    bool changed = begin(b, kFolder, node.enabled);
                    Block& k = *b.block;
                    changed = changed || k.number != c.index || k.name != c.name;
                    k.number = c.index;
                    if (k.name != c.name)
                        k.name = c.name;
                    QueueFolder* row = nullptr;
                    bool placed = false;
                    if (!skip_folder_row)
                        row = block_row<QueueFolder>(b, node, parent, index, current, level,
                                                     removable, kQueueFolderHeight, placed);
                    else
                        b.head_row = kNoRow;
                    const PathPtr& path = own_path(k, parent, index);
                    changed = !align(k.children, c.content) || changed;
                    for (std::size_t i = 0; i < c.content.size(); ++i)
                        changed = visit(c.content[i], k.children[i], path, i,
                                        current && i == c.index, level + 1, false, true) ||
                                  changed;
                    if (!skip_folder_row)
                        end_row(k, parent, index, level, placed);
                    else
                        k.end_row = kNoRow;
                    if (changed) {
                        if (row)
                            row->set_node(node);
                        k.durations = {};
                        if (b.enabled)
                            for (std::size_t i = 0; i < k.children.size(); ++i)
                                add_folder_child(k.durations, durations_of(k.children[i]),
                                                 i >= c.index);
                    }
                    return changed;
                } else if constexpr (std::is_same_v<K, QueueContent::Loop>) {
                    bool changed = begin(b, kLoop, node.enabled);
                    Block& k = *b.block;
                    changed = changed || k.number != c.total || k.done != c.done;
                    k.number = c.total;
                    k.done = c.done;
                    bool placed = false;
                    auto* row = block_row<QueueLoop>(b, node, parent, index, current, level,
                                                     removable, kQueueLoopHeight, placed);
                    const PathPtr& path = own_path(k, parent, index);
                    k.children.resize(1);
                    changed =
                        visit(*c.inner, k.children[0], path, 0, current, level, true, false) ||
                        changed;
                    end_row(k, parent, index, level, placed);
                    if (changed) {
                        if (row)
                            row->set_node(node);
                        k.durations = loop_durations(b.enabled, c, durations_of(k.children[0]));
                    }
                    return changed;
                } else if constexpr (std::is_same_v<K, QueueContent::Random>) {
                    bool changed = begin(b, kRandom, node.enabled);
                    Block& k = *b.block;
                    bool placed = false;
                    auto* row = block_row<QueueRandom>(b, node, parent, index, current, level,
                                                       removable, kQueueRandomHeight, placed);
                    const PathPtr& path = own_path(k, parent, index);
                    changed = !align(k.children, c.content) || changed;
                    const auto at = data::random_current_index(c.content.size());
                    for (std::size_t i = 0; i < c.content.size(); ++i)
                        changed = visit(c.content[i], k.children[i], path, i,
                                        current && at && i == *at, level + 1, false, true) ||
                                  changed;
                    end_row(k, parent, index, level, placed);
                    if (changed) {
                        if (row)
                            row->set_node(node);
                        // The entries are not counted: a Random stands for one random song.
                        k.durations = random_durations(b.enabled);
                    }
                    return changed;
                } else {
                    static_assert(std::is_same_v<K, QueueContent::Shuffle>);
                    bool changed = begin(b, kShuffle, node.enabled);
                    Block& k = *b.block;
                    const auto state = static_cast<std::uint64_t>(c.state);
                    changed = changed || k.number != state;
                    k.number = state;
                    bool placed = false;
                    auto* row = block_row<QueueShuffle>(b, node, parent, index, current, level,
                                                        removable, kQueueShuffleHeight, placed);
                    const PathPtr& path = own_path(k, parent, index);
                    k.children.resize(1);
                    changed =
                        visit(*c.inner, k.children[0], path, 0, current, level + 1, true, false) ||
                        changed;
                    end_row(k, parent, index, level, placed);
                    if (changed) {
                        if (row)
                            row->set_node(node);
                        k.durations = shuffle_durations(b.enabled, durations_of(k.children[0]));
                    }
                    return changed;
                }
            },
            node.content.v);
    }

    bool song(const QueueContent::Song& s, bool enabled, Built& b, const PathPtr& parent,
              std::size_t index, bool current, std::size_t level, bool removable) {
        // A song's row and length come from the library: after a library change, look again.
        const bool same = b.kind == kSong && b.song == s.id && b.library_generation == generation;
        const bool changed = !same || b.enabled != enabled;
        if (!same) {
            b = Built{};
            b.kind = kSong;
            b.song = s.id;
            b.library_generation = generation;
            const data::Song* found = db.get_song(s.id);
            b.song_known = found != nullptr;
            b.song_millis = found ? found->duration_millis : 0;
        }
        b.enabled = enabled;
        if (!b.song_known)
            return changed;
        const bool placed = moved(b, parent, index, level, current, removable);
        auto row = take<QueueSong>(b.head_row);
        if (row) {
            if (placed)
                row->place(QueueRowPath{parent, index}, current, level, removable);
        } else if (const data::Song* found = db.get_song(s.id)) {
            row = std::make_unique<QueueSong>(GuiElemConfig(queue_row_rect(level)),
                                              QueueRowPath{parent, index}, *found, current,
                                              removable, moves);
            ++made;
        }
        if (row)
            push(b.head_row, std::move(row), kQueueSongHeight);
        return changed;
    }
};

QueueRowBuilder::Output QueueRowBuilder::rebuild(const Queue& root, const data::Database& db,
                                                 float line_height, std::vector<ElemBox> previous,
                                                 bool place_all) {
    Output out;
    out.rows.reserve(previous.size());
    out.heights.reserve(previous.size());
    rows_made_ = 0;
    Walk walk{db, line_height, previous, out, library_generation_, moves_, rows_made_, place_all};
    walk.visit(root, root_, nullptr, 0, true, 0, true, false);
    durations_ = Walk::durations_of(root_);
    return out;
}

} // namespace orvane::client
