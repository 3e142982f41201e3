#include "data/song.hpp"

namespace orvane::data {

bool Song::operator==(const Song& o) const {
    return id == o.id && location == o.location && title == o.title && album == o.album &&
           artist == o.artist && more_artists == o.more_artists && cover == o.cover &&
           file_size == o.file_size && duration_millis == o.duration_millis && general == o.general;
}

Status Song::to_bytes(load::ByteSink& s) const {
    ORVANE_TRY(load::to_bytes(id, s));
    ORVANE_TRY(load::to_bytes(location, s));
    ORVANE_TRY(load::to_bytes(title, s));
    ORVANE_TRY(load::to_bytes(album, s));
    ORVANE_TRY(load::to_bytes(artist, s));
    ORVANE_TRY(load::to_bytes(more_artists, s));
    ORVANE_TRY(load::to_bytes(cover, s));
    ORVANE_TRY(load::to_bytes(file_size, s));
    ORVANE_TRY(load::to_bytes(duration_millis, s));
    return load::to_bytes(general, s);
}

Result<Song> Song::from_bytes(load::BufReader& r) {
    Song s;
    ORVANE_TRY_ASSIGN(s.id, r.read_u64());
    ORVANE_TRY_ASSIGN(s.location, Location::from_bytes(r));
    ORVANE_TRY_ASSIGN(s.title, load::read_string(r));
    ORVANE_TRY_ASSIGN(s.album, load::from_bytes<std::optional<AlbumId>>(r));
    ORVANE_TRY_ASSIGN(s.artist, r.read_u64());
    ORVANE_TRY_ASSIGN(s.more_artists, IdList::from_bytes(r));
    ORVANE_TRY_ASSIGN(s.cover, load::from_bytes<std::optional<CoverId>>(r));
    ORVANE_TRY_ASSIGN(s.file_size, r.read_u64());
    ORVANE_TRY_ASSIGN(s.duration_millis, r.read_u64());
    ORVANE_TRY_ASSIGN(s.general, GeneralData::from_bytes(r));
    return s;
}

} // namespace orvane::data
