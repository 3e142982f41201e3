// Database::apply_command: every change of state goes through here, on the server and on each
// client alike, so equal databases fed the same commands stay equal.
#include <random>

#include "db/database.hpp"
#include "util/log.hpp"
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

void handle_actions(Database& db, QueueActions actions) {
    if (!db.is_server_side())
        return;
    for (auto& action : actions) {
        if (auto* add = std::get_if<QueueAction::AddRandomSong>(&action.v)) {
            if (db.songs.empty())
                continue;
            std::uniform_int_distribution<std::size_t> pick(0, db.songs.size() - 1);
            auto it = db.songs.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(pick(thread_rng())));
            db.apply_command(Command::QueueAdd{add->path, {Queue::song(it->first)}});
        } else if (auto* set = std::get_if<QueueAction::SetShuffle>(&action.v)) {
            // Looked up without touching the Shuffle states on the way: clients only see the
            // QueueSetShuffle below, whose own lookup makes those changes (and their requests)
            // on every side alike.
            const Queue* node = find_node(db.queue, set->path);
            if (node) {
                if (const auto* sh = node->as<QueueContent::Shuffle>()) {
                    if (const auto* folder = sh->inner->as<QueueContent::Folder>()) {
                        std::size_t n = folder->content.size();
                        std::vector<std::size_t> order(n);
                        for (std::size_t i = 0; i < n; ++i)
                            order[i] = i;
                        if (set->partial && folder->index + 1 < n)
                            shuffle_part(order, folder->index + 1);
                        else
                            shuffle_part(order, 0);
                        db.apply_command(Command::QueueSetShuffle{set->path, std::move(order)});
                    }
                }
            }
        }
    }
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

template <class Rec, class F> void with_record(IdMap<Rec>& map, std::uint64_t id, F f) {
    if (Rec* r = map.get(id))
        f(*r);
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

    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Command::Resume>) {
                playing = true;
            } else if constexpr (std::is_same_v<C, Command::Pause> ||
                                 std::is_same_v<C, Command::Stop>) {
                playing = false;
            } else if constexpr (std::is_same_v<C, Command::NextSong>) {
                QueueActions actions;
                bool has_next = queue.advance_index_inner({}, actions);
                if (has_next) {
                    handle_actions(*this, std::move(actions));
                } else {
                    // The end of the queue: pause and rewind before carrying out the advance's
                    // requests. A client rewinds its mirror as soon as it applies NextSong,
                    // before the commands of those requests reach it; doing the same here keeps
                    // the server's tree and the mirrors in step.
                    apply_command(Command::Pause{});
                    QueueActions again;
                    queue.init({}, again);
                    handle_actions(*this, std::move(actions));
                    handle_actions(*this, std::move(again));
                }
            } else if constexpr (std::is_same_v<C, Command::SyncDatabase>) {
                sync(std::move(c.artists), std::move(c.albums), std::move(c.songs));
            } else if constexpr (std::is_same_v<C, Command::QueueUpdate>) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.node))
                    *node = std::move(c.node);
                handle_actions(*this, std::move(actions));
            } else if constexpr (std::is_same_v<C, Command::QueueAdd>) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.nodes))
                    node->add_to_end(std::move(c.nodes), c.path, actions);
                handle_actions(*this, std::move(actions));
            } else if constexpr (std::is_same_v<C, Command::QueueInsert>) {
                QueueActions actions;
                Queue* node = queue.get_item_at_index_mut(c.path, 0, actions);
                if (node && fits_depth(c.path, c.nodes))
                    node->insert(std::move(c.nodes), static_cast<std::size_t>(c.position), c.path,
                                 actions);
                handle_actions(*this, std::move(actions));
            } else if constexpr (std::is_same_v<C, Command::QueueRemove>) {
                (void)queue.remove_by_index(c.path, 0);
            } else if constexpr (std::is_same_v<C, Command::QueueGoto>) {
                queue.reset_index();
                QueueActions actions;
                queue.set_index_inner(c.path, 0, {}, actions);
                handle_actions(*this, std::move(actions));
            } else if constexpr (std::is_same_v<C, Command::QueueSetShuffle>) {
                queue_set_shuffle(*this, c.path, c.order);
            } else if constexpr (std::is_same_v<C, Command::AddSong>) {
                add_song_new(std::move(c.song));
            } else if constexpr (std::is_same_v<C, Command::AddAlbum>) {
                add_album_new(std::move(c.album));
            } else if constexpr (std::is_same_v<C, Command::AddArtist>) {
                add_artist_new(std::move(c.artist));
            } else if constexpr (std::is_same_v<C, Command::AddCover>) {
                add_cover_new(std::move(c.cover));
            } else if constexpr (std::is_same_v<C, Command::ModifySong>) {
                if (songs.contains(c.song.id)) {
                    mark_modified();
                    auto id = c.song.id;
                    songs.insert_or_assign(id, std::move(c.song));
                }
            } else if constexpr (std::is_same_v<C, Command::ModifyAlbum>) {
                if (albums.contains(c.album.id)) {
                    mark_modified();
                    auto id = c.album.id;
                    albums.insert_or_assign(id, std::move(c.album));
                }
            } else if constexpr (std::is_same_v<C, Command::ModifyArtist>) {
                if (artists.contains(c.artist.id)) {
                    mark_modified();
                    auto id = c.artist.id;
                    artists.insert_or_assign(id, std::move(c.artist));
                }
            } else if constexpr (std::is_same_v<C, Command::RemoveSong>) {
                if (songs.erase(c.id))
                    mark_modified();
            } else if constexpr (std::is_same_v<C, Command::RemoveAlbum>) {
                if (albums.erase(c.id))
                    mark_modified();
            } else if constexpr (std::is_same_v<C, Command::RemoveArtist>) {
                if (artists.erase(c.id))
                    mark_modified();
            } else if constexpr (std::is_same_v<C, Command::SetSongDuration>) {
                mark_modified();
                with_record(songs, c.id, [&](Song& s) { s.duration_millis = c.millis; });
            } else if constexpr (std::is_same_v<C, Command::TagSongFlagSet>) {
                mark_modified();
                with_record(songs, c.id, [&](Song& s) { s.general.flag_set(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagSongFlagUnset>) {
                mark_modified();
                with_record(songs, c.id, [&](Song& s) { s.general.flag_unset(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagAlbumFlagSet>) {
                mark_modified();
                with_record(albums, c.id, [&](Album& a) { a.general.flag_set(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagAlbumFlagUnset>) {
                mark_modified();
                with_record(albums, c.id, [&](Album& a) { a.general.flag_unset(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagArtistFlagSet>) {
                mark_modified();
                with_record(artists, c.id, [&](Artist& a) { a.general.flag_set(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagArtistFlagUnset>) {
                mark_modified();
                with_record(artists, c.id, [&](Artist& a) { a.general.flag_unset(c.tag); });
            } else if constexpr (std::is_same_v<C, Command::TagSongPropertySet>) {
                mark_modified();
                with_record(songs, c.id, [&](Song& s) { s.general.property_set(c.key, c.value); });
            } else if constexpr (std::is_same_v<C, Command::TagSongPropertyUnset>) {
                mark_modified();
                with_record(songs, c.id, [&](Song& s) { s.general.property_unset(c.key); });
            } else if constexpr (std::is_same_v<C, Command::TagAlbumPropertySet>) {
                mark_modified();
                with_record(albums, c.id,
                            [&](Album& a) { a.general.property_set(c.key, c.value); });
            } else if constexpr (std::is_same_v<C, Command::TagAlbumPropertyUnset>) {
                mark_modified();
                with_record(albums, c.id, [&](Album& a) { a.general.property_unset(c.key); });
            } else if constexpr (std::is_same_v<C, Command::TagArtistPropertySet>) {
                mark_modified();
                with_record(artists, c.id,
                            [&](Artist& a) { a.general.property_set(c.key, c.value); });
            } else if constexpr (std::is_same_v<C, Command::TagArtistPropertyUnset>) {
                mark_modified();
                with_record(artists, c.id, [&](Artist& a) { a.general.property_unset(c.key); });
            } else if constexpr (std::is_same_v<C, Command::InitComplete>) {
                client_init = true;
            } else if constexpr (std::is_same_v<C, Command::Save>) {
                if (is_server_side()) {
                    auto saved = save_database();
                    if (!saved.ok())
                        log::error("Couldn't save: " + saved.error().message);
                }
            } else if constexpr (std::is_same_v<C, Command::ErrorInfo>) {
                // Only informs the endpoints.
            } else {
                static_assert(sizeof(C) == 0, "unhandled command");
            }
        },
        command.v);
}

} // namespace orvane::data
