// An image file of the library. Its bytes are read on the first request and then kept,
// shared by all copies of the cover.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "data/lazy_shared.hpp"
#include "data/location.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane {
template <class T> class Mutex;
}

namespace orvane::data {

struct Database;

// Largest image file a cover reads into memory; a larger one is not served.
inline constexpr std::uint64_t kMaxCoverBytes = 64ull << 20;

struct CoverCache {
    std::mutex mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, load::SharedBytes>> data;
    bool loading = false; // never set; kept for the record's shape
};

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

    // Hands the cover's bytes to `consume`, reading the file on first use; false when the file
    // cannot be read, is no regular file, is larger than kMaxCoverBytes or lies outside the
    // library directory. Must be called without holding the database lock: the cover's cache lock
    // is always taken before the database lock. `consume` runs under the cache lock.
    bool get_bytes(Mutex<Database>& database,
                   const std::function<void(const load::Bytes&)>& consume) const;
};

} // namespace orvane::data
