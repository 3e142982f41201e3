// Database::apply_command: every change of state goes through here, on the server and on each
// client alike, so equal databases fed the same commands stay equal.
#include <random>
#include <tuple>

#include "db/database.hpp"
#include "util/log.hpp"
#include "util/overload.hpp"
#include "util/release_memory.hpp"

namespace orvane::data {

namespace {

using proto::Command;

// Queue trees are walked recursively; refuse edits that would nest beyond what a reader of the
// tree accepts, so no later walk can exhaust the stack.
// The node at a path of length n is at level n + 1 (the root is level 1).
bool fits_depth(const IndexPath& path, const Queue& node) {
    return path.size() + node.depth() <= load::kMaxNesting;
}

// New children of the node at the path sit one level below it.
bool fits_depth(const IndexPath& path, const std::vector<Queue>& nodes) {
    for (const auto& n : nodes)
        if (path.size() + 1 + n.depth() > load::kMaxNesting)
            return false;
    return true;
}

// Warnings printed for the positions of one QueueSetShuffle that cannot be placed.
constexpr std::size_t kShuffleWarnings = 3;

std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

void handle_actions(Database& db, QueueActions actions);

// The node at the path, stepping as Queue::get_item_at_index_mut does but changing nothing.
const Queue* find_node(const Queue& root, const IndexPath& path) {
    const Queue* node = &root;
    for (std::size_t i = 0; node && i < path.size(); ++i)
        node = node->child(path[i]);
    return node;
}

void shuffle_part(std::vector<std::size_t>& order, std::size_t first) {
    // Fisher-Yates over order[first..]: from the last position down to the second of the part.
    if (order.size() < first + 2)
        return;
    auto& rng = thread_rng();
    for (std::size_t i = order.size() - 1; i > first; --i) {
        std::uniform_int_distribution<std::size_t> pick(first, i);
        std::swap(order[i], order[pick(rng)]);
    }
}

void add_random_song(Database& db, const QueueAction::AddRandomSong& add) {
    if (db.songs.empty())
        return;
    std::uniform_int_distribution<std::size_t> pick(0, db.songs.size() - 1);
    auto it = db.songs.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(thread_rng())));
    db.apply_command(Command::QueueAdd{add.path, {Queue::song(it->first)}});
}

void set_shuffle(Database& db, const QueueAction::SetShuffle& set) {
    // Looked up without touching the Shuffle states on the way: clients only see the
    // QueueSetShuffle below, whose own lookup makes those changes (and their requests) on every
    // side alike.
    const Queue* node = find_node(db.queue, set.path);
    if (!node)
        return;
    const auto* sh = node->as<QueueContent::Shuffle>();
    if (!sh)
        return;
    const auto* folder = sh->inner->as<QueueContent::Folder>();
    if (!folder)
        return;
    std::size_t n = folder->content.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    if (set.partial && folder->index + 1 < n)
        shuffle_part(order, folder->index + 1);
    else
        shuffle_part(order, 0);
    db.apply_command(Command::QueueSetShuffle{set.path, std::move(order)});
}

void handle_actions(Database& db, QueueActions actions) {
    if (!db.is_server_side())
        return;
    for (auto& action : actions)
        std::visit(Overload{
                       [&](const QueueAction::AddRandomSong& add) { add_random_song(db, add); },
                       [&](const QueueAction::SetShuffle& set) { set_shuffle(db, set); },
                   },
                   action.v);
}

void queue_set_shuffle(Database& db, const IndexPath& path, const std::vector<std::size_t>& order) {
    QueueActions actions;
    Queue* node = db.queue.get_item_at_index_mut(path, 0, actions);
    if (!node) {
        log::warn("can't QueueSetShuffle - no element at path " +
                  format_index_list(path, kLoggedIndexListEntries));
    } else if (auto* sh = node->as<QueueContent::Shuffle>()) {
        if (auto* folder = sh->inner->as<QueueContent::Folder>()) {
            std::vector<Queue> children = std::move(folder->content);
            folder->content.clear();
            std::vector<bool> placed(children.size(), false);
            // A peer can send an order of millions of positions: only the first few warnings
            // are printed and the rest are counted, and each shows the start of the order.
            std::string shown_order;
            std::size_t unplaced = 0;
            for (std::size_t pos : order) {
                if (pos < children.size() && !placed[pos]) {
                    placed[pos] = true;
                    folder->content.push_back(std::move(children[pos]));
                    continue;
                }
                if (++unplaced > kShuffleWarnings)
                    continue;
                if (shown_order.empty())
                    shown_order = format_index_list(order, kLoggedIndexListEntries);
                log::warn("Can't properly apply requested order to Queue/Shuffle: no element "
                          "at index " +
                          std::to_string(pos) +
                          ". Index may be out of bounds or used twice. Len: " +
                          std::to_string(folder->content.size()) + ", Order: " + shown_order + ".");
            }
            if (unplaced > kShuffleWarnings)
                log::warn("Can't properly apply requested order to Queue/Shuffle: " +
                          std::to_string(unplaced - kShuffleWarnings) +
                          " more positions could not be placed.");
        }
        sh->state = ShuffleState::Shuffled;
    } else {
        log::plain_warn("can't QueueSetShuffle - element at path " +
                        format_index_list(path, kLoggedIndexListEntries) + " isn't Shuffle");
    }
    handle_actions(db, std::move(actions));
}

// ModifySong, ModifyAlbum, ModifyArtist: a record that exists is replaced.
template <class Rec> void replace_record(Database& db, IdMap<Rec>& records, Rec record) {
    if (!records.contains(record.id))
        return;
    db.mark_modified();
    auto id = record.id;
    records.insert_or_assign(id, std::move(record));
}

// RemoveSong, RemoveAlbum, RemoveArtist.
template <class Rec> void remove_record(Database& db, IdMap<Rec>& records, std::uint64_t id) {
    if (records.erase(id))
        db.mark_modified();
}

// The Tag commands: `change` (a flag or a property, set or unset) applied to the general data
// of the record with the command's id, given the command's other fields. The database counts
// as modified even when there is no such record.
template <class Rec, class C, class... Args>
void change_tags(Database& db, IdMap<Rec>& records, const C& command,
                 void (GeneralData::*change)(Args...)) {
    db.mark_modified();
    std::apply(
        [&](std::uint64_t id, const auto&... args) {
            if (Rec* record = records.get(id))
                (record->general.*change)(args...);
        },
        command.fields());
}

} // namespace

void Database::sync(std::vector<Artist> new_artists, std::vector<Album> new_albums,
                    std::vector<Song> new_songs) {
    mark_modified();
    artists.clear();
    artists.reserve(new_artists.size());
    for (auto& a : new_artists) {
        auto id = a.id;
        artists.insert_or_assign(id, std::move(a));
    }
    albums.clear();
    albums.reserve(new_albums.size());
    for (auto& a : new_albums) {
        auto id = a.id;
        albums.insert_or_assign(id, std::move(a));
    }
    songs.clear();
    songs.reserve(new_songs.size());
    for (auto& s : new_songs) {
        auto id = s.id;
        songs.insert_or_assign(id, std::move(s));
    }
    // The lists are a library's size again; freed, their pages go back to the system rather
    // than staying resident under the records.
    std::vector<Artist>().swap(new_artists);
    std::vector<Album>().swap(new_albums);
    std::vector<Song>().swap(new_songs);
    release_free_heap_memory();
}

void Database::apply_command(Command command) {
    if (is_server_side())
        if (auto* info = command.as<Command::ErrorInfo>())
            info->title.clear();
    broadcast_update(command);

    using G = GeneralData;
    std::visit(
        Overload{
            [&](Command::Resume&) { playing = true; },
            [&](Command::Pause&) { playing = false; },
            [&](Command::Stop&) { playing = false; },
            [&](Command::NextSong&) {
                QueueActions actions;
                bool has_next = queue.advance_index_inner({}, actions);
                if (has_next) {
                    handle_actions(*this, std::move(actions));
                    return;
                }
                // The end of the queue: pause and rewind before carrying out the advance's
                // requests. A client rewinds its mirror as soon as it applies NextSong, before
                // the commands of those requests reach it; doing the same here keeps the
                // server's tree and the mirrors in step.
                apply_command(Command::Pause{});
                QueueActions again;
                queue.init({}, again);
                handle_actions(*this, std::move(actions));
                handle_actions(*this, std::move(again));
            },
            [&](Command::SyncDatabase& c) {
                sync(std::move(c.artists), std::move(c.albums), std::move(c.songs));
            },
            [&](Command::QueueUpdate& c) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.node))
                    *node = std::move(c.node);
                handle_actions(*this, std::move(actions));
            },
            [&](Command::QueueAdd& c) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.nodes))
                    node->add_to_end(std::move(c.nodes), c.path, actions);
                handle_actions(*this, std::move(actions));
            },
            [&](Command::QueueInsert& c) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.nodes))
                    node->insert(std::move(c.nodes), static_cast<std::size_t>(c.position), c.path,
                                 actions);
                handle_actions(*this, std::move(actions));
            },
            [&](Command::QueueRemove& c) { (void)queue.remove_by_index(c.path, 0); },
            [&](Command::QueueGoto& c) {
                queue.reset_index();
                QueueActions actions;
                queue.set_index_inner(c.path, 0, {}, actions);
                handle_actions(*this, std::move(actions));
            },
            [&](Command::QueueSetShuffle& c) { queue_set_shuffle(*this, c.path, c.order); },
            [&](Command::AddSong& c) { add_song_new(std::move(c.song)); },
            [&](Command::AddAlbum& c) { add_album_new(std::move(c.album)); },
            [&](Command::AddArtist& c) { add_artist_new(std::move(c.artist)); },
            [&](Command::AddCover& c) { add_cover_new(std::move(c.cover)); },
            [&](Command::ModifySong& c) { replace_record(*this, songs, std::move(c.song)); },
            [&](Command::ModifyAlbum& c) { replace_record(*this, albums, std::move(c.album)); },
            [&](Command::ModifyArtist& c) { replace_record(*this, artists, std::move(c.artist)); },
            [&](Command::RemoveSong& c) { remove_record(*this, songs, c.id); },
            [&](Command::RemoveAlbum& c) { remove_record(*this, albums, c.id); },
            [&](Command::RemoveArtist& c) { remove_record(*this, artists, c.id); },
            [&](Command::SetSongDuration& c) {
                mark_modified();
                if (Song* song = songs.get(c.id))
                    song->duration_millis = c.millis;
            },
            [&](Command::TagSongFlagSet& c) { change_tags(*this, songs, c, &G::flag_set); },
            [&](Command::TagSongFlagUnset& c) { change_tags(*this, songs, c, &G::flag_unset); },
            [&](Command::TagAlbumFlagSet& c) { change_tags(*this, albums, c, &G::flag_set); },
            [&](Command::TagAlbumFlagUnset& c) { change_tags(*this, albums, c, &G::flag_unset); },
            [&](Command::TagArtistFlagSet& c) { change_tags(*this, artists, c, &G::flag_set); },
            [&](Command::TagArtistFlagUnset& c) { change_tags(*this, artists, c, &G::flag_unset); },
            [&](Command::TagSongPropertySet& c) { change_tags(*this, songs, c, &G::property_set); },
            [&](Command::TagSongPropertyUnset& c) {
                change_tags(*this, songs, c, &G::property_unset);
            },
            [&](Command::TagAlbumPropertySet& c) {
                change_tags(*this, albums, c, &G::property_set);
            },
            [&](Command::TagAlbumPropertyUnset& c) {
                change_tags(*this, albums, c, &G::property_unset);
            },
            [&](Command::TagArtistPropertySet& c) {
                change_tags(*this, artists, c, &G::property_set);
            },
            [&](Command::TagArtistPropertyUnset& c) {
                change_tags(*this, artists, c, &G::property_unset);
            },
            [&](Command::InitComplete&) { client_init = true; },
            [&](Command::Save&) {
                if (!is_server_side())
                    return;
                auto saved = save_database();
                if (!saved.ok())
                    log::error("Couldn't save: " + saved.error().message);
            },
            [&](Command::ErrorInfo&) {}, // only informs the endpoints
        },
        command.v);
}

} // namespace orvane::data
