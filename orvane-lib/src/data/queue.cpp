/*
 * Works on a playback queue kept as a tree, in which Folder, Loop, Random and Shuffle nodes decide
 * which Song below them is current and which follows. A position is not stored in one place: it is
 * spread over the Folder indexes, the Loop pass counts and the order of a Random's entries, so the
 * navigation code has to keep these in step. Queries walk the tree without changing it. Navigation
 * changes it in place and cannot choose songs or orders itself, so it appends such requests to the
 * QueueActions list, naming the node by its path from the root. The binary encoding writes and
 * reads the same tree recursively.
 */
#include "data/queue.hpp"

#include <algorithm>
#include <utility>

#include "util/log.hpp"
#include "util/overload.hpp"

namespace orvane::data {

namespace {

// These bytes identify the kind of a node in encoded queues. Changing one makes data that is
// already encoded decode as another kind or as an invalid node.
constexpr std::uint8_t kTagSong = 0xFF;
constexpr std::uint8_t kTagFolder = 0x00;
constexpr std::uint8_t kTagLoop = 0xC0;
constexpr std::uint8_t kTagRandom = 0x30;
constexpr std::uint8_t kTagShuffle = 0x0C;

// The bytes must match the cases read for Shuffle in from_bytes(). The return after the switch
// serves a value outside the enumerators and agrees with the decoder, which also falls back to
// Shuffled.
std::uint8_t shuffle_state_byte(ShuffleState s) {
    switch (s) {
    case ShuffleState::NotShuffled:
        return 0x01;
    case ShuffleState::Modified:
        return 0x02;
    case ShuffleState::Shuffled:
        return 0x04;
    }
    return 0x04;
}

// Works on a copy, so the caller can go on using its own path for siblings and for actions on
// itself.
IndexPath child_path(const IndexPath& p, std::size_t position) {
    IndexPath out = p;
    out.push_back(position);
    return out;
}

} // namespace

// The position is part of equality: two Folders with the same entries but different indexes
// differ. The index is compared first, so a mismatch there avoids the recursive comparison of the
// content.
bool QueueContent::Folder::operator==(const Folder& o) const {
    return index == o.index && content == o.content && name == o.name;
}
// Two Loops on different passes differ even if they repeat the same thing.
bool QueueContent::Loop::operator==(const Loop& o) const {
    return total == o.total && done == o.done && inner == o.inner;
}
bool QueueContent::Random::operator==(const Random& o) const {
    return content == o.content;
}
bool QueueContent::Shuffle::operator==(const Shuffle& o) const {
    return inner == o.inner && state == o.state;
}

// The last entry of a Random is the one waiting to play next, so the current one is second to
// last: 3 entries give 1, 2 give 0. A single entry is current itself (0), and an empty Random has
// no current entry.
std::optional<std::size_t> random_current_index(std::size_t n) {
    if (n == 0)
        return std::nullopt;
    return n < 2 ? 0 : n - 2;
}

// For the list 4, 1, 7 with max_shown 2 the result is "[4, 1, ... 1 more]"; with max_shown 0 it is
// "[... 3 more]", without the leading comma. An empty list gives "[]".
std::string format_index_list(const std::vector<std::size_t>& list, std::size_t max_shown) {
    const std::size_t shown = std::min(list.size(), max_shown);
    std::string out = "[";
    for (std::size_t i = 0; i < shown; ++i) {
        if (i)
            out += ", ";
        out += std::to_string(list[i]);
    }
    if (shown < list.size())
        out += (shown ? ", ... " : "... ") + std::to_string(list.size() - shown) + " more";
    out += "]";
    return out;
}

// ---------------------------------------------------------------- encoding

Status Queue::to_bytes(load::ByteSink& s) const {
    // Each node is one enabled byte, one tag byte and then the fields of its kind. from_bytes()
    // reads them back in exactly this order, so a field moved here must be moved there too.
    ORVANE_TRY(load::write_u8(s, enabled ? 0xFF : 0x00));
    return std::visit(Overload{
                          [&](const QueueContent::Song& n) -> Status {
                              ORVANE_TRY(load::write_u8(s, kTagSong));
                              return load::write_u64(s, n.id);
                          },
                          [&](const QueueContent::Folder& n) -> Status {
                              ORVANE_TRY(load::write_u8(s, kTagFolder));
                              ORVANE_TRY(load::write_u64(s, n.index));
                              ORVANE_TRY(load::to_bytes(n.content, s));
                              return load::write_string(s, n.name);
                          },
                          [&](const QueueContent::Loop& n) -> Status {
                              ORVANE_TRY(load::write_u8(s, kTagLoop));
                              ORVANE_TRY(load::write_u64(s, n.total));
                              ORVANE_TRY(load::write_u64(s, n.done));
                              return n.inner->to_bytes(s);
                          },
                          [&](const QueueContent::Random& n) -> Status {
                              ORVANE_TRY(load::write_u8(s, kTagRandom));
                              return load::to_bytes(n.content, s);
                          },
                          [&](const QueueContent::Shuffle& n) -> Status {
                              ORVANE_TRY(load::write_u8(s, kTagShuffle));
                              // The state follows the inner node, unlike a Loop, whose numbers
                              // come before its inner node.
                              ORVANE_TRY(n.inner->to_bytes(s));
                              return load::write_u8(s, shuffle_state_byte(n.state));
                          },
                      },
                      content.v);
}

Result<Queue> Queue::from_bytes(load::BufReader& r) {
    // Decoding recurses once per level of the tree, so input nested too deeply has to be refused
    // before it uses up the stack. The check comes before the first read of this level.
    load::BufReader::NestingGuard guard(r);
    if (!guard.ok())
        return Error{ErrorKind::TooDeep, "queue nested too deeply", 0};
    Queue q;
    ORVANE_TRY_ASSIGN(q.enabled, load::read_flag(r));
    ORVANE_TRY_ASSIGN(std::uint8_t tag, r.read_u8());
    switch (tag) {
    case kTagSong: {
        ORVANE_TRY_ASSIGN(SongId id, r.read_u64());
        q.content.v = QueueContent::Song{id};
        break;
    }
    case kTagFolder: {
        QueueContent::Folder f;
        // The index is taken as read and may lie beyond the content. child(), get_next() and
        // advance_index_inner() therefore check it against the size before using it.
        ORVANE_TRY_ASSIGN(f.index, r.read_u64());
        ORVANE_TRY_ASSIGN(f.content, load::from_bytes<std::vector<Queue>>(r));
        ORVANE_TRY_ASSIGN(f.name, load::read_string(r));
        q.content.v = std::move(f);
        break;
    }
    case kTagLoop: {
        QueueContent::Loop l;
        ORVANE_TRY_ASSIGN(l.total, r.read_u64());
        ORVANE_TRY_ASSIGN(l.done, r.read_u64());
        // The inner queue is decoded into a local first, so a failure returns the error before a
        // Loop is put into q.
        ORVANE_TRY_ASSIGN(Queue inner, Queue::from_bytes(r));
        l.inner = Box<Queue>(std::move(inner));
        q.content.v = std::move(l);
        break;
    }
    case kTagRandom: {
        ORVANE_TRY_ASSIGN(auto entries, load::from_bytes<std::deque<Queue>>(r));
        q.content.v = QueueContent::Random{std::move(entries)};
        break;
    }
    case kTagShuffle: {
        QueueContent::Shuffle sh;
        ORVANE_TRY_ASSIGN(Queue inner, Queue::from_bytes(r));
        sh.inner = Box<Queue>(std::move(inner));
        ORVANE_TRY_ASSIGN(std::uint8_t state, r.read_u8());
        switch (state) {
        case 0x01:
            sh.state = ShuffleState::NotShuffled;
            break;
        case 0x02:
            sh.state = ShuffleState::Modified;
            break;
        case 0x04:
            sh.state = ShuffleState::Shuffled;
            break;
        // An unknown state does not fail the load: the byte is already consumed and the node is
        // otherwise complete, so only the shuffle state is replaced.
        default:
            log::raw("[warn] received " + std::to_string(state) +
                     " as ShuffleState, which is invalid. defaulting to Shuffled.\n");
            sh.state = ShuffleState::Shuffled;
        }
        q.content.v = std::move(sh);
        break;
    }
    // An unknown tag is not reported as an error. The node becomes an empty Folder whose name
    // shows what happened, and no further bytes are read for it, since its length cannot be known.
    default:
        q.content.v = QueueContent::Folder{0, {}, "<invalid byte received>"};
    }
    return q;
}

// ---------------------------------------------------------------- queries

std::size_t Queue::len() const {
    // A disabled node counts as empty together with everything below it, whatever its descendants'
    // own flags say.
    if (!enabled)
        return 0;
    return std::visit(Overload{
                          [](const QueueContent::Song&) -> std::size_t { return 1; },
                          [](const QueueContent::Folder& f) {
                              std::size_t n = 0;
                              for (const auto& c : f.content)
                                  n += c.len();
                              return n;
                          },
                          [](const QueueContent::Loop& l) -> std::size_t {
                              // A total of 0 means endless repetition, which has no finite length,
                              // so one pass is counted. With a total of 3 and 4 songs inside, the
                              // result is 12. Passes already done are not subtracted.
                              std::size_t inner = l.inner->len();
                              return l.total == 0 ? inner
                                                  : static_cast<std::size_t>(l.total) * inner;
                          },
                          [](const QueueContent::Random& r) {
                              std::size_t n = 0;
                              for (const auto& c : r.content)
                                  n += c.len();
                              return n;
                          },
                          [](const QueueContent::Shuffle& s) { return s.inner->len(); },
                      },
                      content.v);
}

// Loop and Shuffle have exactly one child and return it for whatever position is given; paths use
// 0 for that level. Folder and Random return null for a position outside their content, and a Song
// has no children. The pointer refers into the parent's content, so adding or removing siblings
// may leave it dangling.
const Queue* Queue::child(std::size_t position) const {
    return std::visit(
        Overload{
            [](const QueueContent::Song&) -> const Queue* { return nullptr; },
            [&](const QueueContent::Folder& f) -> const Queue* {
                return position < f.content.size() ? &f.content[position] : nullptr;
            },
            [](const QueueContent::Loop& l) -> const Queue* { return &l.inner.get(); },
            [&](const QueueContent::Random& r) -> const Queue* {
                return position < r.content.size() ? &r.content[position] : nullptr;
            },
            [](const QueueContent::Shuffle& s) -> const Queue* { return &s.inner.get(); },
        },
        content.v);
}

Queue* Queue::child(std::size_t position) {
    // The const overload picks the child. The cast only restores the mutability that this object
    // has in a non-const call.
    return const_cast<Queue*>(std::as_const(*this).child(position));
}

// Follows the current child at each level down to a Song, or returns null where a Folder's index
// is out of range or a Random is empty.
const Queue* Queue::current_node() const {
    const Queue* node = this;
    while (node && !node->as<QueueContent::Song>()) {
        std::size_t position = 0;
        // Loop and Shuffle leave the position at 0, which child() ignores for them. An empty
        // Random yields its size, 0, which is out of range, so child() returns null and the walk
        // ends.
        if (const auto* f = node->as<QueueContent::Folder>())
            position = f->index;
        else if (const auto* r = node->as<QueueContent::Random>())
            position = random_current_index(r->content.size()).value_or(r->content.size());
        node = node->child(position);
    }
    return node;
}

std::optional<SongId> Queue::get_current_song() const {
    const Queue* n = current_node();
    if (!n)
        return std::nullopt;
    // No check is needed on the Song: current_node() leaves its loop only with null or with a
    // Song.
    return n->as<QueueContent::Song>()->id;
}

namespace {

// The first node of a Loop's next pass.
const Queue* first_node(const Queue& q) {
    if (q.as<QueueContent::Song>())
        return &q;
    // A Loop or Shuffle passes through to its inner node; a Folder or Random gives its first.
    if (q.as<QueueContent::Loop>() || q.as<QueueContent::Shuffle>())
        return first_node(*q.child(0));
    return q.child(0);
}

} // namespace

// Looks ahead without moving anything. Each level asks its current child first, and only when that
// has nothing left does it offer its own next step, so inner nodes are played out before their
// siblings.
const Queue* Queue::get_next() const {
    return std::visit(
        Overload{
            [](const QueueContent::Song&) -> const Queue* { return nullptr; },
            [](const QueueContent::Shuffle& s) -> const Queue* { return s.inner->get_next(); },
            [](const QueueContent::Folder& f) -> const Queue* {
                if (f.index >= f.content.size())
                    return nullptr;
                if (const Queue* n = f.content[f.index].get_next())
                    return n;
                if (f.index + 1 < f.content.size())
                    return f.content[f.index + 1].current_node();
                return nullptr;
            },
            [](const QueueContent::Loop& l) -> const Queue* {
                if (const Queue* n = l.inner->get_next())
                    return n;
                // done counts finished passes and the running one is not in it, hence the + 1.
                // With a total of 3, done at 1 allows another pass (2 < 3), while done at 2 does
                // not. advance_index_inner() reaches the same decision after raising done.
                if (l.total == 0 || l.done + 1 < l.total)
                    return first_node(*l.inner);
                return nullptr;
            },
            [](const QueueContent::Random& r) -> const Queue* {
                if (r.content.empty())
                    return nullptr;
                // The last entry is the one that advance_index_inner() makes current next.
                return r.content.back().current_node();
            },
        },
        content.v);
}

std::optional<SongId> Queue::get_next_song() const {
    const Queue* n = get_next();
    if (!n)
        return std::nullopt;
    // get_next() can end on a node that is not a Song, because first_node() stops at the first
    // entry of a Folder or Random. No id is given then.
    if (const auto* s = n->as<QueueContent::Song>())
        return s->id;
    return std::nullopt;
}

// Adds this node to acc. With include_past set, the whole of it counts; otherwise only the part
// from the current position on, with the current song counted in full. Songs that a Random will
// pick are unknown, so they go into random_counter instead of millis.
void Queue::add_duration(QueueDuration& acc, const SongDurationLookup& durations) const {
    if (!enabled)
        return;
    // Measures one complete pass in an accumulator of its own, so that the result can be
    // multiplied without touching what acc already holds.
    auto full_pass = [&](const Queue& inner) {
        QueueDuration pass;
        pass.include_past = true;
        inner.add_duration(pass, durations);
        return pass;
    };
    std::visit(Overload{
                   [&](const QueueContent::Song& s) { acc.millis += durations(s.id); },
                   [&](const QueueContent::Folder& f) {
                       for (std::size_t i = 0; i < f.content.size(); ++i)
                           if (acc.include_past || i >= f.index)
                               f.content[i].add_duration(acc, durations);
                   },
                   [&](const QueueContent::Loop& l) {
                       // An endless Loop only raises the flag and adds no time, so when infinite
                       // is set, millis covers just the finite parts.
                       if (l.total == 0) {
                           acc.infinite = true;
                           return;
                       }
                       std::uint64_t times = l.total;
                       // For the remaining time, the running pass is partly over and is added
                       // separately; only the passes after it are full ones. With a total of 3 and
                       // done at 1, that is the rest of the second pass plus 3 - 2 = 1 full pass.
                       // The comparison keeps the unsigned subtraction from wrapping when done has
                       // reached the total.
                       if (!acc.include_past) {
                           l.inner->add_duration(acc, durations);
                           times = l.total > l.done + 1 ? l.total - (l.done + 1) : 0;
                       }
                       QueueDuration pass = full_pass(*l.inner);
                       acc.millis += times * pass.millis;
                       acc.random_counter += times * pass.random_counter;
                       if (pass.infinite)
                           acc.infinite = true;
                   },
                   [&](const QueueContent::Random&) { acc.random_counter += 1; },
                   [&](const QueueContent::Shuffle& s) { s.inner->add_duration(acc, durations); },
               },
               content.v);
}

QueueDuration Queue::duration_total(const SongDurationLookup& durations) const {
    QueueDuration acc;
    acc.include_past = true;
    add_duration(acc, durations);
    return acc;
}

QueueDuration Queue::duration_remaining(const SongDurationLookup& durations) const {
    QueueDuration acc;
    add_duration(acc, durations);
    return acc;
}

// Counts levels including this node: a Song is 1, and so is an empty Folder. Disabled nodes count
// here, unlike in len().
std::size_t Queue::depth() const {
    std::size_t below = 0;
    std::visit(Overload{
                   [](const QueueContent::Song&) {},
                   [&](const QueueContent::Folder& f) {
                       for (const auto& c : f.content)
                           below = std::max(below, c.depth());
                   },
                   [&](const QueueContent::Loop& l) { below = l.inner->depth(); },
                   [&](const QueueContent::Random& r) {
                       for (const auto& c : r.content)
                           below = std::max(below, c.depth());
                   },
                   [&](const QueueContent::Shuffle& s) { below = s.inner->depth(); },
               },
               content.v);
    return below + 1;
}

// ---------------------------------------------------------------- navigation

void Queue::init(IndexPath path, QueueActions& actions) {
    std::visit(Overload{
                   [](QueueContent::Song&) {},
                   [&](QueueContent::Folder& f) {
                       f.index = 0;
                       if (!f.content.empty())
                           f.content[0].init(child_path(path, 0), actions);
                   },
                   [&](QueueContent::Loop& l) { l.inner->init(child_path(path, 0), actions); },
                   [&](QueueContent::Random& r) {
                       // Two songs are requested because a Random needs a current and a next one:
                       // with 2 entries the current index is 0 and the last entry waits.
                       if (r.content.empty()) {
                           actions.push_back({QueueAction::AddRandomSong{path}});
                           actions.push_back({QueueAction::AddRandomSong{path}});
                           return;
                       }
                       std::size_t i = *random_current_index(r.content.size());
                       r.content[i].init(child_path(path, i), actions);
                   },
                   [&](QueueContent::Shuffle& s) {
                       std::size_t songs = s.inner->len();
                       if (songs != 0 && s.state != ShuffleState::Shuffled) {
                           // The action has to be built before the state is overwritten, since its
                           // flag tells whether the state was Modified. Setting Shuffled
                           // afterwards keeps a second init() from requesting the same shuffle
                           // again.
                           actions.push_back(
                               {QueueAction::SetShuffle{path, s.state == ShuffleState::Modified}});
                           s.state = ShuffleState::Shuffled;
                       }
                       // With no songs there is nothing to shuffle. Going back to NotShuffled
                       // makes a later init() request the shuffle once songs have been added.
                       if (songs == 0)
                           s.state = ShuffleState::NotShuffled;
                       s.inner->init(child_path(path, 0), actions);
                   },
               },
               content.v);
}

// Moves to the next position inside this node. True means the node still has something to play;
// false means it is finished, and the parent has to move on. The deepest current node is tried
// first, and a Folder or Loop that is finished rewinds its own counter so that it can be played
// again.
bool Queue::advance_index_inner(IndexPath path, QueueActions& actions) {
    return std::visit(
        Overload{
            [](QueueContent::Song&) { return false; },
            [&](QueueContent::Folder& f) {
                if (f.index >= f.content.size()) {
                    f.index = 0;
                    return false;
                }
                if (f.content[f.index].advance_index_inner(child_path(path, f.index), actions))
                    return true;
                // Disabled entries are passed over. The new entry is initialised on arrival,
                // because entries not yet reached have not had their shuffles or random songs
                // requested.
                for (std::size_t i = f.index + 1; i < f.content.size(); ++i) {
                    if (f.content[i].enabled) {
                        f.index = i;
                        f.content[i].init(child_path(path, i), actions);
                        return true;
                    }
                }
                f.index = 0;
                return false;
            },
            [&](QueueContent::Loop& l) {
                if (l.inner->advance_index_inner(child_path(path, 0), actions))
                    return true;
                // With a total of 3, done goes to 1 and 2 with another pass each time; at 3 the
                // Loop is finished and done returns to 0. With a total of 0 it counts on and the
                // Loop never finishes.
                l.done += 1;
                if (l.total == 0 || l.done < l.total) {
                    l.inner->init(child_path(path, 0), actions);
                    return true;
                }
                l.done = 0;
                return false;
            },
            [&](QueueContent::Random& r) {
                if (auto i = random_current_index(r.content.size())) {
                    if (r.content[*i].advance_index_inner(child_path(path, *i), actions))
                        return true;
                }
                // For entries a, b, c the current one is b. Dropping a leaves b, c; c is
                // initialised, and once the requested song d is at the end, c is second to last
                // and thus current. The size check keeps the last remaining entry from being
                // dropped.
                if (r.content.size() >= 2)
                    r.content.pop_front();
                if (!r.content.empty()) {
                    std::size_t last = r.content.size() - 1;
                    r.content[last].init(child_path(path, last), actions);
                }
                // A Random is finished after one entry, so it returns false and leaves it to its
                // parent whether to go on. That is why add_duration() counts a Random as one
                // random song per pass.
                actions.push_back({QueueAction::AddRandomSong{path}});
                return false;
            },
            [&](QueueContent::Shuffle& s) {
                if (s.inner->advance_index_inner(child_path(path, 0), actions))
                    return true;
                // The inner node has played through, so a new order is requested for the next
                // pass. The state stays Shuffled, so an init() by an enclosing Loop does not
                // request it a second time.
                s.state = ShuffleState::Shuffled;
                actions.push_back({QueueAction::SetShuffle{path, false}});
                return false;
            },
        },
        content.v);
}

// Jumps to target, starting with the entry at depth; built is the path of this node and grows with
// each step so that init() receives full paths.
void Queue::set_index_inner(const IndexPath& target, std::size_t depth, IndexPath built,
                            QueueActions& actions) {
    Queue* node = this;
    for (; depth < target.size(); ++depth) {
        std::size_t c = target[depth];
        built.push_back(c);
        if (node->as<QueueContent::Random>())
            return; // a position inside a Random cannot be chosen
        if (auto* f = node->as<QueueContent::Folder>())
            f->index = c;
        node = node->child(c);
        if (!node)
            return;
        // init() puts the child at its start, so it must run before the next step sets the index
        // inside that child. For target 2, 1 the root's index becomes 2, entry 2 is initialised to
        // index 0, and then its index becomes 1.
        node->init(built, actions);
    }
}

// Rewinds the whole subtree, including Folder entries that are not current, and clears the pass
// counts. It records no actions and leaves shuffle states and the entries of a Random as they are.
void Queue::reset_index() {
    std::visit(Overload{
                   [](QueueContent::Song&) {},
                   [](QueueContent::Folder& f) {
                       f.index = 0;
                       for (auto& c : f.content)
                           c.reset_index();
                   },
                   [](QueueContent::Loop& l) {
                       l.done = 0;
                       l.inner->reset_index();
                   },
                   [](QueueContent::Shuffle& s) { s.inner->reset_index(); },
                   [](QueueContent::Random&) {},
               },
               content.v);
}

// Finds the node at path for a caller that may change it, and records the shuffles this calls for
// on the way down. Returns null if the path leaves the tree; an empty remainder of the path
// returns this node.
Queue* Queue::get_item_at_index_mut(const IndexPath& path, std::size_t depth,
                                    QueueActions& actions) {
    Queue* node = this;
    for (; node && depth < path.size(); ++depth) {
        if (auto* s = node->as<QueueContent::Shuffle>()) {
            // Only a path that ends at the Shuffle's direct child marks it Modified. If the
            // Shuffle is the root, path 0 records SetShuffle with true, while path 0, 3 leaves a
            // Shuffled node alone.
            if (depth + 1 == path.size() && s->state == ShuffleState::Shuffled)
                s->state = ShuffleState::Modified;
            if (s->state != ShuffleState::Shuffled) {
                // The action needs the path of the Shuffle itself, which is the part of path
                // before the step being taken.
                IndexPath own(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
                actions.push_back(
                    {QueueAction::SetShuffle{std::move(own), s->state == ShuffleState::Modified}});
                s->state = ShuffleState::Shuffled;
            }
        }
        node = node->child(path[depth]);
    }
    return node;
}

// Takes the entry out of the tree and hands it to the caller. Returns nothing if the path is empty
// or leads nowhere, or if it ends at the child of a Loop or Shuffle, which cannot exist without
// one.
std::optional<Queue> Queue::remove_by_index(const IndexPath& path, std::size_t depth) {
    Queue* node = this;
    for (; node && depth < path.size(); ++depth) {
        const std::size_t c = path[depth];
        // A Random's entry goes at any step of the path, a Folder's only at the last.
        if (auto* r = node->as<QueueContent::Random>()) {
            if (c >= r->content.size())
                return std::nullopt;
            Queue removed = std::move(r->content[c]);
            r->content.erase(r->content.begin() + static_cast<std::ptrdiff_t>(c));
            return removed;
        }
        if (depth + 1 == path.size()) {
            auto* f = node->as<QueueContent::Folder>();
            if (!f || c >= f->content.size())
                return std::nullopt;
            // Removing an earlier entry shifts the current one down: at index 3, removing entry 1
            // makes the index 2. Removing the current entry leaves the index alone, so the entry
            // after it takes its place.
            if (c < f->index)
                f->index -= 1;
            // The entry must be moved out before erase() destroys its place and shifts the later
            // entries.
            Queue removed = std::move(f->content[c]);
            f->content.erase(f->content.begin() + static_cast<std::ptrdiff_t>(c));
            return removed;
        }
        node = node->child(c);
    }
    return std::nullopt;
}

// Only Folder and Random accept entries; for other kinds the result is false and the given nodes
// are discarded. The current size is read anew for each node, so the actions from init() name the
// position it will really have.
bool Queue::add_to_end(std::vector<Queue> nodes, const IndexPath& path, QueueActions& actions) {
    if (auto* f = as<QueueContent::Folder>()) {
        for (auto& n : nodes) {
            n.init(child_path(path, f->content.size()), actions);
            f->content.push_back(std::move(n));
        }
        return true;
    }
    if (auto* r = as<QueueContent::Random>()) {
        for (auto& n : nodes) {
            n.init(child_path(path, r->content.size()), actions);
            r->content.push_back(std::move(n));
        }
        return true;
    }
    return false;
}

bool Queue::insert(std::vector<Queue> nodes, std::size_t position, const IndexPath& path,
                   QueueActions& actions) {
    auto* f = as<QueueContent::Folder>();
    // A position equal to the size is allowed and appends.
    if (!f || position > f->content.size())
        return false;
    // Nodes placed at or before the current entry push it back, so the index moves along: at index
    // 2, inserting two nodes at position 1 gives 4.
    if (f->index >= position)
        f->index += nodes.size();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].init(child_path(path, position + i), actions);
    // The nodes are moved only after their init(), which already used their final positions in the
    // paths.
    f->content.insert(f->content.begin() + static_cast<std::ptrdiff_t>(position),
                      std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
    return true;
}

} // namespace orvane::data
