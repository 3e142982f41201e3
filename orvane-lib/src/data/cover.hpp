// An image file of the library. Its bytes are read on the first request and kept in memory,
// shared by all copies of the cover, for as long as the covers' common budget has room: the
// covers used least recently give theirs up first, and a cover that finds no room is sent from
// its file.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "data/lazy_shared.hpp"
#include "data/location.hpp"
#include "load/fd_io.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::data {

// Largest image file a cover serves; a larger one is not served.
inline constexpr std::uint64_t kMaxCoverBytes = 64ull << 20;
// Memory that the bytes read from cover files take together, kept or still being sent.
inline constexpr std::uint64_t kCoverMemoryBytes = 32ull << 20;

struct CoverCache {
    CoverCache() = default;
    CoverCache(const CoverCache&) = delete;
    CoverCache& operator=(const CoverCache&) = delete;
    ~CoverCache(); // gives its kept bytes up

    // Held while the file is read into memory, so that requests arriving meanwhile take those
    // bytes instead of reading the file again. Taken before the database lock, never after it.
    std::mutex mutex;

    // Whether bytes are kept now (they may be let go at any moment for another cover's).
    bool holds_bytes() const;

    // The rest belongs to the covers' common memory (cover.cpp) and is guarded by its lock.
    load::SharedBytes kept;
    std::list<CoverCache*>::iterator place; // in the order of use, while `kept` is set
};

// A cover's bytes for one reply: in memory, or its open file of the size it had when opened,
// to be sent piece by piece.
using CoverBody = std::variant<load::SharedBytes, load::SizedFile>;

struct Cover {
    Location location; // relative to the library directory; the only encoded part
    // Made on the first request; a copy shares it, a decoded cover starts without one.
    LazyShared<CoverCache> data{};

    static constexpr std::size_t kMinEncodedBytes = 8; // the location's length

    bool operator==(const Cover& o) const { return location == o.location; }

    Status to_bytes(load::ByteSink& s) const { return load::to_bytes(location, s); }
    static Result<Cover> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(auto location, Location::from_bytes(r));
        return Cover{std::move(location)};
    }

    // The cover's bytes: kept ones, else the file read now and kept when the budget has room
    // for it, else the open file. Nothing when the file cannot be opened or read, is no regular
    // file, is larger than kMaxCoverBytes or lies outside the library directory, which
    // `library_directory` gives only when the file is to be read, with the cover's cache lock
    // held (see cover_bytes in db/database.hpp). The reply is written by the caller with no
    // lock held.
    std::optional<CoverBody>
    get_bytes(const std::function<std::filesystem::path()>& library_directory) const;
};

} // namespace orvane::data
