#include "data/song.hpp"

#include <algorithm>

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

namespace {

// The size of the encoded song at the start of `b` when all of it is there and within the
// limits; else nothing (the field-by-field copy then finds the error, or reads on).
std::optional<std::size_t> complete_song_size(std::span<const std::uint8_t> b) {
    std::size_t at = 0;
    auto has = [&](std::uint64_t n) { return n <= b.size() - at; };
    auto u64 = [&]() -> std::optional<std::uint64_t> {
        if (!has(8))
            return std::nullopt;
        std::uint64_t v = load::load_big_endian_u64(b.data() + at);
        at += 8;
        return v;
    };
    auto skip = [&](std::uint64_t n) {
        if (!has(n))
            return false;
        at += static_cast<std::size_t>(n);
        return true;
    };
    auto string = [&] {
        auto n = u64();
        return n && *n <= load::kMaxStringLength && skip(*n);
    };
    auto optional_u64 = [&] {
        if (!has(1))
            return false;
        return b[at++] != load::kSomeByte || skip(8);
    };
    if (!skip(8) || !string() || !string() || !optional_u64() || !skip(8))
        return std::nullopt;
    auto more = u64();
    if (!more || *more > load::kMaxCount || !skip(*more * 8) || !optional_u64() || !skip(16))
        return std::nullopt;
    auto tags = u64();
    if (!tags || *tags > load::kMaxCount)
        return std::nullopt;
    for (std::uint64_t i = 0; i < *tags; ++i)
        if (!string())
            return std::nullopt;
    return at;
}

// Appends the next n bytes of the reader, growing as they arrive (n is not trusted up front).
Status copy_bytes(load::BufReader& r, load::Bytes& out, std::uint64_t n) {
    constexpr std::uint64_t kStep = 1 << 20;
    while (n > 0) {
        std::size_t take = static_cast<std::size_t>(std::min(n, kStep));
        std::size_t at = out.size();
        out.resize(at + take);
        ORVANE_TRY(r.read_exact(out.data() + at, take));
        n -= take;
    }
    return {};
}

Result<std::uint64_t> copy_u64(load::BufReader& r, load::Bytes& out) {
    ORVANE_TRY(copy_bytes(r, out, 8));
    return load::load_big_endian_u64(out.data() + out.size() - 8);
}

Status copy_string(load::BufReader& r, load::Bytes& out) {
    ORVANE_TRY_ASSIGN(std::uint64_t n, copy_u64(r, out));
    ORVANE_TRY(load::check_string_length(n));
    return copy_bytes(r, out, n);
}

Status copy_optional_u64(load::BufReader& r, load::Bytes& out) {
    ORVANE_TRY(copy_bytes(r, out, 1));
    return out.back() == load::kSomeByte ? copy_bytes(r, out, 8) : Status{};
}

} // namespace

Status Song::copy_encoded(load::BufReader& r, load::Bytes& out) {
    if (auto size = complete_song_size(r.peek_buffered())) {
        auto run = r.take_buffered(*size);
        out.insert(out.end(), run->begin(), run->end());
        return {};
    }
    // In the order from_bytes reads the fields.
    ORVANE_TRY(copy_bytes(r, out, 8)); // id
    ORVANE_TRY(copy_string(r, out));   // location
    ORVANE_TRY(copy_string(r, out));   // title
    ORVANE_TRY(copy_optional_u64(r, out)); // album
    ORVANE_TRY(copy_bytes(r, out, 8));     // artist
    ORVANE_TRY_ASSIGN(std::uint64_t more_artists, copy_u64(r, out));
    ORVANE_TRY(load::check_count(more_artists));
    ORVANE_TRY(copy_bytes(r, out, more_artists * 8));
    ORVANE_TRY(copy_optional_u64(r, out)); // cover
    ORVANE_TRY(copy_bytes(r, out, 16));    // file size, duration
    ORVANE_TRY_ASSIGN(std::uint64_t tags, copy_u64(r, out));
    ORVANE_TRY(load::check_count(tags));
    for (std::uint64_t i = 0; i < tags; ++i)
        ORVANE_TRY(copy_string(r, out));
    return {};
}

} // namespace orvane::data
