#pragma once

#include <cstdint>
#include <vector>

namespace orvane::data {

using SongId = std::uint64_t;
using AlbumId = std::uint64_t;
using ArtistId = std::uint64_t;
using CoverId = std::uint64_t;
// One position per level below the queue's root.
using IndexPath = std::vector<std::size_t>;

} // namespace orvane::data
