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

#include "load/to_from_bytes.hpp"

namespace orvane::data {

struct CoverCache {
    std::mutex mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, load::SharedBytes>> data;
    bool loading = false; // never set; kept for the record's shape
};

struct Cover {
    std::filesystem::path location; // relative to the library directory; the only encoded part
    std::shared_ptr<CoverCache> data = std::make_shared<CoverCache>();

    bool operator==(const Cover& o) const { return location == o.location; }

    Status to_bytes(load::ByteSink& s) const { return load::to_bytes(location, s); }
    static Result<Cover> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(auto location, load::from_bytes<std::filesystem::path>(r));
        return Cover{std::move(location)};
    }
};

} // namespace orvane::data
