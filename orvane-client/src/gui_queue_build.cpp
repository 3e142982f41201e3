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

QueueRowBuilder::QueueRowBuilder(QueueRowContext* context) : context_(context) {}
QueueRowBuilder::~QueueRowBuilder() = default;
QueueRowBuilder::QueueRowBuilder(QueueRowBuilder&&) noexcept = default;
QueueRowBuilder& QueueRowBuilder::operator=(QueueRowBuilder&&) noexcept = default;

struct QueueRowBuilder::Walk {
    using Kind = QueueChanges::Batch::Kind;
    using Mark = QueueChanges::Mark;
    using Place = std::shared_ptr<QueuePathNode>;
    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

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
    bool moved(Built& b, std::size_t index, std::size_t level, bool current, bool removable) {
        const auto lvl = static_cast<std::uint16_t>(level);
        const bool same = b.placed_index == index && b.placed_level == lvl &&
                          b.placed_current == current && b.placed_removable == removable;
        b.placed_index = index;
        b.placed_level = lvl;
        b.placed_current = current;
        b.placed_removable = removable;
        return force_place || !same;
    }

    // Whether the rebuild must look at a child, or may take its rows over as they are.
    bool must_visit(const Built& b, std::size_t index, std::size_t level, bool current,
                    bool removable, const Mark* mark, bool all) const {
        if (all || mark || b.kind == kNoKind)
            return true;
        if (b.placed_index != index || b.placed_level != level || b.placed_current != current ||
            b.placed_removable != removable)
            return true;
        // The current position: what NextSong moves along, and where QueueGoto goes.
        if (mode == Kind::NextSong || mode == Kind::Goto)
            if (current)
                return true;
        // QueueGoto first puts every node back to its start.
        return mode == Kind::Goto && b.block && b.block->positioned;
    }

    // Takes the rows of an unchanged subtree over in one piece; false when they are not all
    // there (then the subtree is visited).
    bool skip(Built& b, std::size_t old_base, std::size_t new_base) {
        const std::size_t from = old_base + b.rel;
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
        b.rel = static_cast<std::uint32_t>(to - new_base);
        return true;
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

    // Takes `b` over for a node with children of `kind`, starting it afresh when it was another
    // kind; `fresh` tells which. True when the node's own fields may differ from last time.
    static bool begin(Built& b, std::size_t kind, bool enabled, const Place& parent,
                      std::size_t index, bool& fresh) {
        bool changed = b.enabled != enabled;
        fresh = b.kind != kind || !b.block;
        if (fresh) {
            b = Built{};
            b.kind = static_cast<std::uint8_t>(kind);
            b.block = std::make_unique<Block>();
            b.block->place = std::make_shared<QueuePathNode>(QueuePathNode{parent, index});
            changed = true;
        } else if (b.block->place->index != index) {
            b.block->place->index = index; // every row below follows
        }
        b.enabled = enabled;
        return changed;
    }

    // The mark of a Loop's or Shuffle's inner node: paths may carry any number there.
    static const Mark* inner_mark(const Mark* mark, bool& all) {
        if (!mark || mark->children.empty())
            return nullptr;
        if (mark->children.size() > 1)
            all = true;
        return &mark->children.begin()->second;
    }

    // The node's own row (a Folder's, Loop's, Random's or Shuffle's), taken over or made.
    // Returns the row when taken over (it may need the new node), null when made anew.
    template <class Row>
    Row* head_row(Built& b, bool fresh, std::size_t old_first, const Queue& node,
                  const Place& parent, std::size_t index, bool current, std::size_t level,
                  bool removable, bool placed, float height) {
        std::unique_ptr<Row> row;
        if (!fresh && b.block->has_head)
            row = take<Row>(old_first);
        Row* kept = row.get();
        if (row) {
            if (placed)
                row->place(QueueRowPath{parent, index}, current, level, removable, force_place);
            push(std::move(row), height, old_first);
        } else {
            push(std::make_unique<Row>(GuiElemConfig(queue_row_rect(level)),
                                       QueueRowPath{parent, index}, node, current, removable,
                                       context),
                 height, kNoIndex);
            ++made;
        }
        return kept;
    }

    void end_row(bool fresh, bool had, std::size_t old_index, const Place& parent,
                 std::size_t index, std::size_t level, bool placed) {
        // The root's block has no parent: its end row stands for the empty path and 1.
        const std::size_t position = parent ? index + 1 : 1;
        std::unique_ptr<QueueIndentEnd> row;
        if (!fresh && had)
            row = take<QueueIndentEnd>(old_index);
        if (row) {
            if (placed)
                row->place(parent, position, level, force_place);
            push(std::move(row), kQueueIndentEndHeight, old_index);
        } else {
            push(std::make_unique<QueueIndentEnd>(GuiElemConfig(queue_row_rect(level)), parent,
                                                  position, context),
                 kQueueIndentEndHeight, kNoIndex);
            ++made;
        }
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

    // Visits (or takes over) the children of a Folder or Random.
    template <class Nodes>
    bool children(Block& k, const Nodes& nodes, bool fresh, std::optional<std::size_t> at,
                  bool current, std::size_t level, const Mark* mark, bool all,
                  std::size_t old_first, std::size_t new_first) {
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
            const bool child_all = all || (m && m->all);
            const bool cur = current && at && i == *at;
            Built& c = k.children[i];
            if (!must_visit(c, i, level + 1, cur, true, m, child_all) &&
                skip(c, old_first, new_first))
                continue;
            changed = visit(nodes[i], c, k.place, i, cur, level + 1, false, true, m, child_all,
                            old_first, new_first) ||
                      changed;
        }
        return changed;
    }

    // Appends the rows of `node` and refreshes `b`, its entry of the last rebuild; true when
    // anything in the subtree differs from last time (then its sums are counted again and the
    // rows that hold a copy of the node take the new one). `old_base` and `new_base`: the
    // first row of the parent in the last and in the new list.
    bool visit(const Queue& node, Built& b, const Place& parent, std::size_t index, bool current,
               std::size_t level, bool skip_folder_row, bool removable, const Mark* mark, bool all,
               std::size_t old_base, std::size_t new_base) {
        ++visited;
        if (mark && mark->all)
            all = true;
        const std::size_t old_first = old_base + b.rel, old_count = b.count;
        const std::size_t new_first = out.rows.size();
        const bool was_current = b.placed_current;
        const bool result = std::visit(
            [&](const auto& c) -> bool {
                using K = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<K, QueueContent::Song>) {
                    return song(c, node.enabled, b, parent, index, current, level, removable,
                                old_first);
                } else {
                    constexpr std::size_t kind = std::is_same_v<K, QueueContent::Folder> ? kFolder
                                                 : std::is_same_v<K, QueueContent::Loop> ? kLoop
                                                 : std::is_same_v<K, QueueContent::Random>
                                                     ? kRandom
                                                     : kShuffle;
                    bool fresh = false;
                    bool changed = begin(b, kind, node.enabled, parent, index, fresh);
                    Block& k = *b.block;
                    const bool had_head = k.has_head;
                    const bool placed = moved(b, index, level, current, removable);
                    k.has_head = !(kind == kFolder && skip_folder_row);
                    if constexpr (std::is_same_v<K, QueueContent::Folder>) {
                        changed = changed || k.number != c.index || k.name != c.name;
                        k.number = c.index;
                        if (k.name != c.name)
                            k.name = c.name;
                        QueueFolder* row = nullptr;
                        if (k.has_head)
                            row = head_row<QueueFolder>(b, fresh || !had_head, old_first, node,
                                                        parent, index, current, level, removable,
                                                        placed, kQueueFolderHeight);
                        changed = children(k, c.content, fresh, c.index, current, level, mark, all,
                                           old_first, new_first) ||
                                  changed;
                        if (k.has_head)
                            end_row(fresh || !had_head, had_head, old_first + old_count - 1, parent,
                                    index, level, placed);
                        if (changed) {
                            if (row)
                                row->set_node(node);
                            k.durations = {};
                            if (b.enabled)
                                for (std::size_t i = 0; i < k.children.size(); ++i)
                                    add_folder_child(k.durations, durations_of(k.children[i]),
                                                     i >= c.index);
                        }
                        k.positioned = c.index != 0;
                        for (const Built& child : k.children)
                            k.positioned = k.positioned || (child.block && child.block->positioned);
                    } else if constexpr (std::is_same_v<K, QueueContent::Random>) {
                        auto* row =
                            head_row<QueueRandom>(b, fresh, old_first, node, parent, index, current,
                                                  level, removable, placed, kQueueRandomHeight);
                        // NextSong takes the oldest entry off a Random it passes.
                        const bool pass = all || (mode == Kind::NextSong && was_current);
                        changed = children(k, c.content, fresh,
                                           data::random_current_index(c.content.size()), current,
                                           level, mark, pass, old_first, new_first) ||
                                  changed;
                        end_row(fresh, had_head, old_first + old_count - 1, parent, index, level,
                                placed);
                        if (changed) {
                            if (row)
                                row->set_node(node);
                            // The entries are not counted: a Random stands for one random song.
                            k.durations = random_durations(b.enabled);
                        }
                        k.positioned = false; // going back to the start leaves Randoms alone
                    } else {
                        // Loop or Shuffle: one inner node, at the same level below a Loop's
                        // row and one deeper below a Shuffle's.
                        constexpr bool loop = std::is_same_v<K, QueueContent::Loop>;
                        if constexpr (loop) {
                            changed = changed || k.number != c.total || k.done != c.done;
                            k.number = c.total;
                            k.done = c.done;
                        } else {
                            const auto state = static_cast<std::uint64_t>(c.state);
                            changed = changed || k.number != state;
                            k.number = state;
                        }
                        using Row = std::conditional_t<loop, QueueLoop, QueueShuffle>;
                        auto* row = head_row<Row>(b, fresh, old_first, node, parent, index, current,
                                                  level, removable, placed,
                                                  loop ? kQueueLoopHeight : kQueueShuffleHeight);
                        k.children.resize(1);
                        bool inner_all = all;
                        const Mark* m = inner_mark(mark, inner_all);
                        const std::size_t inner_level = loop ? level : level + 1;
                        Built& inner = k.children[0];
                        if (must_visit(inner, 0, inner_level, current, false, m, inner_all) ||
                            !skip(inner, old_first, new_first))
                            changed = visit(*c.inner, inner, k.place, 0, current, inner_level, true,
                                            false, m, inner_all, old_first, new_first) ||
                                      changed;
                        end_row(fresh, had_head, old_first + old_count - 1, parent, index, level,
                                placed);
                        if (changed) {
                            if (row)
                                row->set_node(node);
                            if constexpr (loop)
                                k.durations = loop_durations(b.enabled, c, durations_of(inner));
                            else
                                k.durations = shuffle_durations(b.enabled, durations_of(inner));
                        }
                        k.positioned = inner.block && inner.block->positioned;
                        if constexpr (loop)
                            k.positioned = k.positioned || c.done != 0;
                    }
                    return changed;
                }
            },
            node.content.v);
        b.rel = static_cast<std::uint32_t>(new_first - new_base);
        b.count = static_cast<std::uint32_t>(out.rows.size() - new_first);
        return result;
    }

    bool song(const QueueContent::Song& s, bool enabled, Built& b, const Place& parent,
              std::size_t index, bool current, std::size_t level, bool removable,
              std::size_t old_first) {
        // Whether the mirror knows the song and its length come from the library: after a
        // library change, look again. The row reads its texts itself when drawn.
        bool changed = b.enabled != enabled;
        const bool same = b.kind == kSong && b.song == s.id;
        if (!same) {
            b = Built{};
            b.kind = kSong;
            b.song = s.id;
            changed = true;
        }
        if (!same || b.library_generation != generation) {
            const data::Song* found = db.get_song(s.id);
            const std::uint64_t millis = found ? found->duration_millis : 0;
            changed = changed || b.song_known != (found != nullptr) || b.song_millis != millis;
            b.song_known = found != nullptr;
            b.song_millis = millis;
            b.library_generation = generation;
        }
        const bool had_row = same && b.count == 1;
        b.enabled = enabled;
        const bool placed = moved(b, index, level, current, removable);
        if (!b.song_known)
            return changed;
        std::unique_ptr<QueueSong> row;
        if (had_row)
            row = take<QueueSong>(old_first);
        if (row) {
            if (placed)
                row->place(QueueRowPath{parent, index}, current, level, removable, force_place);
            push(std::move(row), kQueueSongHeight, old_first);
        } else {
            push(std::make_unique<QueueSong>(GuiElemConfig(queue_row_rect(level)),
                                             QueueRowPath{parent, index}, s.id, current, removable,
                                             context),
                 kQueueSongHeight, kNoIndex);
            ++made;
        }
        return changed;
    }
};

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
    const bool all = mode == Kind::Everything;
    walk.visit(root, root_, nullptr, 0, true, 0, true, false,
               mode == Kind::Edits ? &changes.root : nullptr, all, 0, 0);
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
