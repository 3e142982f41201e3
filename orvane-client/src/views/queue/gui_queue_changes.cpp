#include "views/queue/gui_queue_changes.hpp"

namespace orvane::client {

using data::IndexPath;
using Kind = QueueChanges::Batch::Kind;
using C = proto::Command;

namespace {

// The mark of the node at `path`, made on the way; none when a mark above already covers it.
QueueChanges::Mark* mark_at(QueueChanges::Mark& root, const IndexPath& path, std::size_t length) {
    QueueChanges::Mark* m = &root;
    for (std::size_t i = 0; i < length; ++i) {
        if (m->all)
            return nullptr;
        m = &m->children[path[i]];
    }
    return m->all ? nullptr : m;
}

// The children of the node at path[0, length) changed by `edit`. Marks already below it move
// with their nodes. A mark on a child that the edit removes gives way to the whole node: the
// queue may have refused the edit (a Shuffle has no list to remove from).
void mark_list(QueueChanges::Mark& root, const IndexPath& path, std::size_t length,
               QueueChanges::ListEdit edit) {
    auto* m = mark_at(root, path, length);
    if (!m)
        return;
    if (!m->children.empty() && edit.position != QueueChanges::ListEdit::kAtEnd) {
        std::map<std::size_t, QueueChanges::Mark> moved;
        for (auto& [i, below] : m->children) {
            if (i < edit.position) {
                moved.emplace(i, std::move(below));
            } else if (i >= edit.position + edit.removed) {
                moved.emplace(i - edit.removed + edit.inserted, std::move(below));
            } else {
                m->all = true;
                m->children.clear();
                m->edits.clear();
                return;
            }
        }
        m->children = std::move(moved);
    }
    m->edits.push_back(edit);
}

void mark_all(QueueChanges::Mark& root, const IndexPath& path) {
    if (auto* m = mark_at(root, path, path.size())) {
        m->all = true;
        m->children.clear();
    }
}

} // namespace

bool QueueChanges::map_children(const std::vector<ListEdit>& edits, std::size_t old_count,
                                std::size_t new_count, std::vector<std::size_t>& where) {
    constexpr std::size_t kGone = static_cast<std::size_t>(-1);
    where.resize(old_count);
    for (std::size_t i = 0; i < old_count; ++i)
        where[i] = i;
    std::size_t count = old_count;
    for (const ListEdit& e : edits) {
        const std::size_t at = e.position == ListEdit::kAtEnd ? count : e.position;
        if (at > count || e.removed > count - at)
            return false;
        for (std::size_t& w : where) {
            if (w == kGone || w < at)
                continue;
            w = w < at + e.removed ? kGone : w - e.removed + e.inserted;
        }
        count = count - e.removed + e.inserted;
    }
    return count == new_count;
}

const QueueChanges::Mark* QueueChanges::Mark::child(std::size_t index) const {
    auto it = children.find(index);
    return it == children.end() ? nullptr : &it->second;
}

void QueueChanges::applied(const C& command) {
    auto b = batch_.lock();
    // One kind of change per batch; anything else is looked at in full.
    auto become = [&](Kind kind) {
        if (b->kind == Kind::None || (b->kind == Kind::Edits && kind == Kind::Edits))
            b->kind = kind;
        else
            b->kind = Kind::Everything;
        if (kind == Kind::Edits && ++b->edits > kMaxEdits)
            b->kind = Kind::Everything;
        if (b->kind == Kind::Everything)
            b->root = Mark{}; // of no use any more
        return b->kind == Kind::Edits;
    };
    // The nodes on the way of an addition may change too (a Shuffle notes that it was edited);
    // they are looked at because the path leads through them.
    auto added = [&](const IndexPath& path, std::size_t at, std::size_t count) {
        if (become(Kind::Edits))
            mark_list(b->root, path, path.size(), ListEdit{at, 0, count});
    };
    auto replaced = [&](const IndexPath& path) {
        if (become(Kind::Edits))
            mark_all(b->root, path);
    };
    std::visit(
        Overload{
            [](const OneOf<C::Resume, C::Pause, C::Stop, C::InitComplete, C::Save,
                           C::ErrorInfo> auto&) {
                // the queue stays as it is
            },
            [&](const C::NextSong&) { become(Kind::NextSong); },
            [&](const C::QueueGoto&) { become(Kind::Goto); },
            [&](const C::QueueAdd& c) { added(c.path, ListEdit::kAtEnd, c.nodes.size()); },
            [&](const C::QueueInsert& c) {
                added(c.path, static_cast<std::size_t>(c.position), c.nodes.size());
            },
            [&](const C::QueueRemove& c) {
                if (c.path.empty()) {
                    b->kind = Kind::Everything;
                    b->root = Mark{};
                } else if (become(Kind::Edits)) {
                    mark_list(b->root, c.path, c.path.size() - 1, ListEdit{c.path.back(), 1, 0});
                }
            },
            [&](const C::QueueUpdate& c) { replaced(c.path); },
            [&](const C::QueueSetShuffle& c) { replaced(c.path); },
            [&](const LibraryCommand auto&) {
                b->library = true; // the library's commands leave the queue alone
            },
        },
        command.v);
}

QueueChanges::Batch QueueChanges::take() {
    auto b = batch_.lock();
    Batch out = std::move(*b);
    *b = Batch{};
    return out;
}

} // namespace orvane::client
