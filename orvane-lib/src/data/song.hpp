// One audio file of the library.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "data/general_data.hpp"
#include "data/id_list.hpp"
#include "data/ids.hpp"
#include "data/lazy_shared.hpp"
#include "data/location.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::data {

// The cached bytes of a song's file, shared by every copy of the song record. Loaded by the
// song cache (db/song_cache.hpp), which knows where the bytes come from.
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

    // --- the cache of the file's bytes; each call locks the slot ---
    // Empties a loaded slot; false (and nothing changes) while the bytes are being loaded.
    bool uncache_data() const;
    // The bytes if loaded; never waits, never loads.
    std::optional<load::SharedBytes> cached_data() const;
};

} // namespace orvane::data
