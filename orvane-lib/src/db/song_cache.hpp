// The cache of a song's file bytes (the record's SongDataSlot): where the bytes come from, the
// loader threads that read them, and the waits for them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "data/song.hpp"
#include "proto/get.hpp"

namespace orvane::data {

struct Database;

// Largest song file read into memory.
inline constexpr std::uint64_t kMaxSongFileBytes = 2ull << 30;

// Where a song's bytes are loaded from: the library directory (server) or a get connection.
struct SongDataSource {
    struct Path {
        std::filesystem::path path;
        // False when the location would lead out of the library directory: nothing is read.
        bool inside_library = true;
    };
    struct Remote {
        SongId id = 0;
        std::shared_ptr<proto::get::RemoteSongFileSource> client;
    };
    std::variant<Path, Remote> v;
};

// The library directory, or the database's get connection when it has one.
SongDataSource song_data_source(const Song& song, const Database& db);

// Reads the bytes from the source, writing progress lines; the error says why not (a song
// file is refused when it is no regular file or larger than kMaxSongFileBytes).
Result<load::SharedBytes> read_song_data(const SongDataSource& source);

// On an empty slot: starts a loader thread for the song's bytes and gives true; else false
// (also when no thread can be started, with a line). `on_done` runs on the loader thread once
// the result is there.
bool cache_data_start_thread(const Song& song, const Database& db,
                             std::function<void()> on_done = {});

// The song's bytes, waiting for a running loader or reading them on this thread if needed (see
// fill_slot; the caller holds the database lock only for song_data_source).
std::optional<load::SharedBytes> cached_data_now(const Song& song, const Database& db);

// The work of cached_data_now without the database: the slot's bytes, after waiting for its
// loader thread or reading them from `source` on this thread. The slot's lock is not held while
// waiting or reading, so threads that only look at the slot (get requests, under the database
// lock) never wait for a file.
Result<load::SharedBytes> fill_slot(SongDataSlot& slot, const SongDataSource& source);

// How an attempt to start a loader thread went.
enum class LoaderStart {
    Started,
    Busy,     // the slot was not empty: nothing started
    NoThread, // no thread could be started (a line says why); the slot stays empty
};
// On an empty slot: starts a detached loader thread reading `source`, the slot then loading;
// `on_done` runs on that thread once its result can be collected.
LoaderStart start_loader(SongDataSlot& slot, SongDataSource source,
                         std::function<void()> on_done = {});

// What a slot holds, looked at without waiting. A loader that has finished has its result
// collected: the slot becomes loaded, or empty with the load's error in `failure`.
struct SlotLook {
    enum class State { Empty, Loading, Loaded };
    State state = State::Empty;
    load::SharedBytes bytes;      // when Loaded
    std::optional<Error> failure; // when Empty after a load that has just been collected
};
SlotLook collect_finished(SongDataSlot& slot);

// Errors after which a read is worth trying again: the process is short of descriptors,
// memory or threads for a moment, the file itself is fine.
bool is_transient(const Error& error);

} // namespace orvane::data
