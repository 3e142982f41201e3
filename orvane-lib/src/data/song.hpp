// One audio file of the library.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/general_data.hpp"
#include "data/ids.hpp"
#include "load/to_from_bytes.hpp"

namespace orvane::data {

// The cached bytes of a song's file, shared by every copy of the song record.
struct SongDataSlot {
    struct Empty {};
    struct Loading {
        std::future<std::optional<load::SharedBytes>> result;
    };
    struct Loaded {
        load::SharedBytes bytes;
    };

    std::mutex mutex;
    std::variant<Empty, Loading, Loaded> state;
};

struct Song {
    SongId id = 0;
    std::filesystem::path location;
    std::string title;
    std::optional<AlbumId> album;
    ArtistId artist = 0;
    std::vector<ArtistId> more_artists;
    std::optional<CoverId> cover;
    std::uint64_t file_size = 0;
    std::uint64_t duration_millis = 0;
    GeneralData general;
    // Never encoded; a copy shares it, a decoded song gets a fresh one.
    std::shared_ptr<SongDataSlot> data_cache = std::make_shared<SongDataSlot>();

    // Equality of the encoded fields; the cache slot is not compared.
    bool operator==(const Song& o) const;

    Status to_bytes(load::ByteSink& sink) const;
    static Result<Song> from_bytes(load::BufReader& r);
};

} // namespace orvane::data
