// The whole state of the server and of each client's mirror of it.
//
// The database is shared between threads as one Mutex<Database> (SharedDatabase); every
// operation here runs while the caller holds that lock. A database is server-side when
// db_file is non-empty, client-side when it is empty.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "data/album.hpp"
#include "data/artist.hpp"
#include "data/cover.hpp"
#include "data/id_map.hpp"
#include "data/queue.hpp"
#include "data/song.hpp"
#include "db/update_endpoint.hpp"
#include "proto/command.hpp"
#include "proto/get.hpp"
#include "util/channel.hpp"
#include "util/mutex.hpp"

namespace orvane::data {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
using CommandSender = Channel<proto::Command>::Sender;

// The shared pieces of one initial state (broadcast.cpp).
struct InitialStateEncoding;

struct Database {
    fs::path dir;
    fs::path db_file;
    fs::path lib_directory;
    IdMap<Artist> artists;
    IdMap<Album> albums;
    IdMap<Song> songs;
    IdMap<Cover> covers;
    // absent: custom files refused; present without path: the library directory serves.
    std::optional<std::optional<fs::path>> custom_files;
    Queue queue = Queue::new_root();
    std::vector<UpdateEndpoint> update_endpoints;
    std::optional<CommandSender> command_sender;
    std::shared_ptr<proto::get::RemoteSongFileSource> remote_song_file_source;
    // (first unsaved change, last change) on the monotonic clock.
    std::optional<std::pair<Clock::time_point, Clock::time_point>> modified;
    bool playing = false;
    bool client_init = false;
    // The file a failed save has backed up already; the next save of it makes no new backup.
    std::optional<fs::path> backed_up_target;
    // The monotonic clock; tests replace it.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The encoding shared_initial_state gave last, while a connection still holds it.
    std::weak_ptr<const InitialStateEncoding> initial_state_cache;

    Database() = default;
    Database(Database&&) = default;
    Database& operator=(Database&&) = default;

    // --- constructors ---
    static Database new_empty_in_dir(const fs::path& dir, const fs::path& lib_directory);
    static Database new_clientside();
    static Result<Database> load_database_from_dir(const fs::path& dir,
                                                   const fs::path& lib_directory);

    bool is_server_side() const { return !db_file.empty(); }

    // --- records ---
    Song* get_song(SongId id) { return songs.get(id); }
    const Song* get_song(SongId id) const { return songs.get(id); }
    SongId add_song_new_nomagic(Song song);
    SongId add_song_new(Song song);
    AlbumId add_album_new(Album album);
    ArtistId add_artist_new(Artist artist);
    CoverId add_cover_new(Cover cover);
    IdMap<Song>& songs_mut();
    IdMap<Album>& albums_mut();
    IdMap<Artist>& artists_mut();
    void mark_modified();

    // --- file ---
    // Backups "dbfile-<unix seconds>" kept in `dir` by save_database; older ones are deleted.
    static constexpr std::size_t kKeptBackups = 20;
    // Writes the database file (default: db_file), moving an existing one aside first.
    Result<fs::path> save_database(const std::optional<fs::path>& path = std::nullopt);

    // --- commands ---
    void apply_command(proto::Command command);
    void sync(std::vector<Artist> artists, std::vector<Album> albums, std::vector<Song> songs);
    void broadcast_update(const proto::Command& command);
    // The initial state of a new main connection.
    Status init_connection(load::ByteSink& writer) const;
    // The same bytes in shared pieces, encoded once for all the main connections that come
    // while the state does not change. Each piece keeps the whole encoding alive, so it lives
    // as long as a connection still has some of it to send, and no longer.
    std::vector<load::SharedBytes> shared_initial_state();
    // Called by everything that changes what the initial state holds (the records, the queue,
    // `playing`): broadcast_update (so every applied command), mark_modified (so sync and the
    // record functions above). Code that changes those fields directly must call it too.
    void initial_state_changed() { initial_state_cache.reset(); }
    // The command SyncDatabase of the whole library (artists, albums, songs in map order),
    // encoded from the records themselves.
    Status write_sync_database(load::ByteSink& sink) const;
};

using SharedDatabase = Mutex<Database>;

// The cover's bytes (Cover::get_bytes), with the library directory read under the database
// lock, which is taken after the cover's cache lock: must be called without holding it.
std::optional<CoverBody> cover_bytes(const Cover& cover, SharedDatabase& database);

} // namespace orvane::data
