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

// The path of a child at `index` of the node at `parent` (none: the root).
bool is_child_path(const IndexPath& p, const std::shared_ptr<const IndexPath>& parent,
                   std::size_t index) {
    return p.size() == parent->size() + 1 && p.back() == index &&
           std::equal(parent->begin(), parent->end(), p.begin());
}

} // namespace

QueueRowBuilder::QueueRowBuilder(SharedQueueMoveTracker moves) : moves_(std::move(moves)) {}

struct QueueRowBuilder::Walk {
    const data::Database& db;
    float line_height;
    std::vector<ElemBox>& previous;
    Output& out;
    std::uint64_t generation;
    const SharedQueueMoveTracker& moves;
    std::size_t& made;
    std::shared_ptr<const IndexPath> empty_path = std::make_shared<const IndexPath>();

    // --- rows ---

    // The row a node made at the last rebuild, taken out of the old list.
    template <class Row> std::unique_ptr<Row> take(std::size_t& index) {
        std::unique_ptr<Row> row;
        if (index != kNone && index < previous.size() && previous[index])
            row.reset(static_cast<Row*>(previous[index].release()));
        index = kNone;
        return row;
    }

    void push(std::size_t& index, ElemBox row, float height) {
        index = out.rows.size();
        out.rows.push_back(std::move(row));
        out.heights.push_back(height * line_height);
    }

    template <class Row, class... Args>
    void block_row(Built& b, const Queue& node, const QueueRowPath& where, bool current,
                   std::size_t level, bool removable, float height) {
        auto row = take<Row>(b.head_row);
        if (row) {
            row->set_node(node);
            row->place(where, current, level, removable);
        } else {
            row = std::make_unique<Row>(GuiElemConfig(queue_row_rect(level)), where, node, current,
                                        removable, moves);
            ++made;
        }
        push(b.head_row, std::move(row), height);
    }

    void end_row(Built& b, const std::shared_ptr<const IndexPath>& parent, std::size_t index,
                 std::size_t level) {
        // The root's block has no parent: its end row stands for the empty path and 1.
        const auto& where = parent ? parent : empty_path;
        const std::size_t position = parent ? index + 1 : 1;
        auto row = take<QueueIndentEnd>(b.end_row);
        if (row) {
            row->place(where, position, level);
        } else {
            row = std::make_unique<QueueIndentEnd>(GuiElemConfig(queue_row_rect(level)), where,
                                                   position, moves);
            ++made;
        }
        push(b.end_row, std::move(row), kQueueIndentEndHeight);
    }

    // --- matching children against the last rebuild ---

    static bool matches(const Built& b, const Queue& q) {
        if (b.kind != q.content.v.index())
            return false;
        if (const auto* s = q.as<QueueContent::Song>())
            return b.song == s->id;
        if (const auto* f = q.as<QueueContent::Folder>())
            return b.name == f->name;
        return true;
    }

    static std::size_t key(std::size_t kind, data::SongId song, std::string_view name) {
        if (kind == kSong)
            return std::hash<data::SongId>{}(song);
        if (kind == kFolder)
            return std::hash<std::string_view>{}(name) ^ kind;
        return kind;
    }
    static std::size_t key(const Built& b) { return key(b.kind, b.song, b.name); }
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
                std::size_t found = kNone;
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
                if (found != kNone)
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

    // Takes `b` over for a node of `kind`, starting it afresh when it was another kind; true
    // when the node's own fields may differ from last time.
    static bool begin(Built& b, std::size_t kind, bool enabled) {
        bool changed = b.enabled != enabled;
        if (b.kind != kind) {
            b = Built{};
            b.kind = kind;
            changed = true;
        }
        b.enabled = enabled;
        return changed;
    }

    std::shared_ptr<const IndexPath>
    own_path(Built& b, const std::shared_ptr<const IndexPath>& parent, std::size_t index) {
        if (!parent) {
            if (!b.path || !b.path->empty())
                b.path = empty_path;
            return b.path;
        }
        if (!b.path || !is_child_path(*b.path, parent, index)) {
            IndexPath p;
            p.reserve(parent->size() + 1);
            p = *parent;
            p.push_back(index);
            b.path = std::make_shared<const IndexPath>(std::move(p));
        }
        return b.path;
    }

    // Appends the rows of `node` and refreshes `b`, its entry of the last rebuild; true when
    // the sums of the subtree may have changed.
    bool visit(const Queue& node, Built& b, const std::shared_ptr<const IndexPath>& parent,
               std::size_t index, bool current, std::size_t level, bool skip_folder_row,
               bool removable) {
        const QueueRowPath where{parent, index};
        return std::visit(
            [&](const auto& c) -> bool {
                using K = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<K, QueueContent::Song>) {
                    return song(c, node.enabled, b, where, current, level, removable);
                } else if constexpr (std::is_same_v<K, QueueContent::Folder>) {
                    bool changed = begin(b, kFolder, node.enabled);
                    changed = changed || b.number != c.index || b.name != c.name;
                    b.number = c.index;
                    if (b.name != c.name)
                        b.name = c.name;
                    if (!skip_folder_row)
                        block_row<QueueFolder>(b, node, where, current, level, removable,
                                               kQueueFolderHeight);
                    else
                        b.head_row = kNone;
                    const auto path = own_path(b, parent, index);
                    changed = !align(b.children, c.content) || changed;
                    for (std::size_t i = 0; i < c.content.size(); ++i)
                        changed = visit(c.content[i], b.children[i], path, i,
                                        current && i == c.index, level + 1, false, true) ||
                                  changed;
                    if (!skip_folder_row)
                        end_row(b, parent, index, level);
                    else
                        b.end_row = kNone;
                    if (changed) {
                        b.durations = {};
                        if (b.enabled)
                            for (std::size_t i = 0; i < b.children.size(); ++i)
                                add_folder_child(b.durations, b.children[i].durations,
                                                 i >= c.index);
                    }
                    return changed;
                } else if constexpr (std::is_same_v<K, QueueContent::Loop>) {
                    bool changed = begin(b, kLoop, node.enabled);
                    changed = changed || b.number != c.total || b.done != c.done;
                    b.number = c.total;
                    b.done = c.done;
                    block_row<QueueLoop>(b, node, where, current, level, removable,
                                         kQueueLoopHeight);
                    const auto path = own_path(b, parent, index);
                    b.children.resize(1);
                    changed =
                        visit(*c.inner, b.children[0], path, 0, current, level, true, false) ||
                        changed;
                    end_row(b, parent, index, level);
                    if (changed)
                        b.durations = loop_durations(b.enabled, c, b.children[0].durations);
                    return changed;
                } else if constexpr (std::is_same_v<K, QueueContent::Random>) {
                    const bool changed = begin(b, kRandom, node.enabled);
                    block_row<QueueRandom>(b, node, where, current, level, removable,
                                           kQueueRandomHeight);
                    const auto path = own_path(b, parent, index);
                    align(b.children, c.content);
                    const auto at = data::random_current_index(c.content.size());
                    for (std::size_t i = 0; i < c.content.size(); ++i)
                        visit(c.content[i], b.children[i], path, i, current && at && i == *at,
                              level + 1, false, true);
                    end_row(b, parent, index, level);
                    // The entries are not counted: a Random stands for one random song.
                    if (changed)
                        b.durations = random_durations(b.enabled);
                    return changed;
                } else {
                    static_assert(std::is_same_v<K, QueueContent::Shuffle>);
                    bool changed = begin(b, kShuffle, node.enabled);
                    block_row<QueueShuffle>(b, node, where, current, level, removable,
                                            kQueueShuffleHeight);
                    const auto path = own_path(b, parent, index);
                    b.children.resize(1);
                    changed =
                        visit(*c.inner, b.children[0], path, 0, current, level + 1, true, false) ||
                        changed;
                    end_row(b, parent, index, level);
                    if (changed)
                        b.durations = shuffle_durations(b.enabled, b.children[0].durations);
                    return changed;
                }
            },
            node.content.v);
    }

    bool song(const QueueContent::Song& s, bool enabled, Built& b, const QueueRowPath& where,
              bool current, std::size_t level, bool removable) {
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
        if (b.song_known) {
            auto row = take<QueueSong>(b.head_row);
            if (row) {
                row->place(where, current, level, removable);
            } else if (const data::Song* found = db.get_song(s.id)) {
                row = std::make_unique<QueueSong>(GuiElemConfig(queue_row_rect(level)), where,
                                                  *found, current, removable, moves);
                ++made;
            }
            if (row)
                push(b.head_row, std::move(row), kQueueSongHeight);
        }
        if (changed)
            b.durations = song_durations(b.enabled, b.song_millis);
        return changed;
    }
};

QueueRowBuilder::Output QueueRowBuilder::rebuild(const Queue& root, const data::Database& db,
                                                 float line_height, std::vector<ElemBox> previous) {
    Output out;
    out.rows.reserve(previous.size());
    out.heights.reserve(previous.size());
    rows_made_ = 0;
    Walk walk{db, line_height, previous, out, library_generation_, moves_, rows_made_};
    walk.visit(root, root_, nullptr, 0, true, 0, true, false);
    return out;
}

} // namespace orvane::client
