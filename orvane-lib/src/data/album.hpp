/*
 * Holds an album as plain data that refers to its artist, songs and cover by id, and turns it to
 * and from bytes. The encoding carries no field names, so writing and reading must go through the
 * fields in the same order.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/general_data.hpp"
#include "data/ids.hpp"

namespace orvane::data {

struct Album {
    AlbumId id = 0;
    std::string name;
    ArtistId artist = 0;
    std::vector<SongId> songs; // in album order
    std::optional<CoverId> cover;
    GeneralData general;

    // id, name, artist, songs, tags: 8 bytes each at least; the cover option 1.
    static constexpr std::size_t kMinEncodedBytes = 5 * 8 + 1;

    bool operator==(const Album&) const = default;

    Status to_bytes(load::ByteSink& s) const {
        ORVANE_TRY(load::to_bytes(id, s));
        ORVANE_TRY(load::to_bytes(name, s));
        ORVANE_TRY(load::to_bytes(artist, s));
        ORVANE_TRY(load::to_bytes(songs, s));
        ORVANE_TRY(load::to_bytes(cover, s));
        return load::to_bytes(general, s);
    }
    // Ids are taken as read, with no check that the artist, songs or cover exist; the first read
    // that fails ends the decoding.
    static Result<Album> from_bytes(load::BufReader& r) {
        Album a;
        ORVANE_TRY_ASSIGN(a.id, r.read_u64());
        ORVANE_TRY_ASSIGN(a.name, load::read_string(r));
        ORVANE_TRY_ASSIGN(a.artist, r.read_u64());
        ORVANE_TRY_ASSIGN(a.songs, load::from_bytes<std::vector<SongId>>(r));
        ORVANE_TRY_ASSIGN(a.cover, load::from_bytes<std::optional<CoverId>>(r));
        ORVANE_TRY_ASSIGN(a.general, GeneralData::from_bytes(r));
        return a;
    }
};

} // namespace orvane::data
