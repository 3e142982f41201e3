#include "loadable.hpp"

#include <span>

#include "load/bytes.hpp"

namespace orvane::filldb {

namespace {

template <class V> Status reads_back(const data::IdMap<V>& map) {
    load::Bytes bytes;
    load::VecSink sink(bytes);
    ORVANE_TRY(map.to_bytes(sink));
    load::BufReader reader{std::span<const std::uint8_t>(bytes)};
    ORVANE_TRY(data::IdMap<V>::from_bytes(reader));
    return {};
}

} // namespace

Status check_loadable(const data::Database& db) {
    // One map at a time, so at most one map's bytes are held beside the database.
    ORVANE_TRY(reads_back(db.artists));
    ORVANE_TRY(reads_back(db.albums));
    ORVANE_TRY(reads_back(db.songs));
    return reads_back(db.covers);
}

} // namespace orvane::filldb
