// One audio file of the library.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/general_data.hpp"
#include "data/id_list.hpp"
#include "data/ids.hpp"
#include "data/lazy_shared.hpp"
#include "data/location.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::data {

struct Database;
class RemoteSongFileSource;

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
        std::shared_ptr<RemoteSongFileSource> client;
    };
    std::variant<Path, Remote> v;
};

// The cached bytes of a song's file, shared by every copy of the song record.
struct SongDataSlot {
    struct Empty {};
    struct Loading {
        // Set by a detached loader thread through a promise: dropping it never waits. Shared, so
        // a waiter can wait without holding the slot's lock.
        std::shared_future<Result<load::SharedBytes>> result;
    };
    struct Loaded {
        load::SharedBytes bytes;
    };

    std::mutex mutex;
    std::variant<Empty, Loading, Loaded> state;
};

struct Song {
    SongId id = 0;
    Location location;
    std::string title;
    std::optional<AlbumId> album;
    ArtistId artist = 0;
    IdList more_artists; // empty for most songs
    std::optional<CoverId> cover;
    std::uint64_t file_size = 0;
    std::uint64_t duration_millis = 0;
    GeneralData general;
    // Never encoded; made on first use. A copy shares it, a decoded song starts without one.
    LazyShared<SongDataSlot> data_cache{};

    // Every field at its shortest: ids, counts and lengths of 8 bytes, two absent options.
    static constexpr std::size_t kMinEncodedBytes = 8 * 8 + 2;

    // Equality of the encoded fields; the cache slot is not compared.
    bool operator==(const Song& o) const;

    Status to_bytes(load::ByteSink& sink) const;
    static Result<Song> from_bytes(load::BufReader& r);
    // Copies one encoded song from the reader to the end of `out` without decoding it, checking
    // what from_bytes checks (the limits of lengths and counts, the end of input) with the same
    // errors: from_bytes then reads the copy without an error. For decoding on other threads.
    static Status copy_encoded(load::BufReader& r, load::Bytes& out);

    // --- the cache of the file's bytes (song_cache.cpp); each call locks the slot ---
    // Empties a loaded slot; false (and nothing changes) while the bytes are being loaded.
    bool uncache_data() const;
    // On an empty slot: starts a loader thread for the bytes and gives true; else false (also
    // when no thread can be started, with a line). `on_done` runs on the loader thread once the
    // result is there.
    bool cache_data_start_thread(const Database& db, std::function<void()> on_done = {}) const;
    // The bytes if loaded; never waits, never loads.
    std::optional<load::SharedBytes> cached_data() const;
    // The bytes, waiting for a running loader or reading them on this thread if needed (see
    // fill_slot; the caller holds the database lock only for data_source).
    std::optional<load::SharedBytes> cached_data_now(const Database& db) const;
    // Reads the bytes from the source, writing progress lines.
    static std::optional<load::SharedBytes> load_data(const SongDataSource& source);
    // As load_data, with the error (a song file is refused when it is no regular file or larger
    // than kMaxSongFileBytes).
    static Result<load::SharedBytes> read_data(const SongDataSource& source);
    // The library directory, or the database's get connection when it has one.
    SongDataSource data_source(const Database& db) const;
};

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
