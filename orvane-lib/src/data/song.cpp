#include "data/song.hpp"

#include <algorithm>

namespace orvane::data {

// Written out by hand because a defaulted comparison would include the cache pointer, making a
// decoded song differ from its source; a new encoded field must be added here too.
bool Song::operator==(const Song& o) const {
    return id == o.id && location == o.location && title == o.title && album == o.album &&
           artist == o.artist && more_artists == o.more_artists && cover == o.cover &&
           file_size == o.file_size && duration_millis == o.duration_millis && general == o.general;
}

bool Song::uncache_data() const {
    auto slot = data_cache.existing();
    if (!slot)
        return true; // never used: empty
    std::lock_guard lock(slot->mutex);
    if (std::holds_alternative<SongDataSlot::Loading>(slot->state))
        return false;
    slot->state = SongDataSlot::Empty{};
    return true;
}

std::optional<load::SharedBytes> Song::cached_data() const {
    auto slot = data_cache.existing();
    if (!slot)
        return std::nullopt;
    std::lock_guard lock(slot->mutex);
    if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&slot->state))
        return loaded->bytes;
    return std::nullopt;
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

// One walk over an encoded song, in the order from_bytes reads its fields, that finds where it
// ends and checks what from_bytes checks. `In` gives the bytes: BufferedBytes from the reader's
// buffer alone (failing where they end), ReaderCopy from the reader, copying them and keeping
// the error. Plain flags, not Status: the walk runs once per song of a library.
template <class In> bool walk_string(In& in) {
    std::uint64_t n = 0;
    if (!in.take_u64(n))
        return false;
    if (n > load::kMaxStringLength)
        return in.fail(load::check_string_length(n));
    return in.take(n);
}

template <class In> bool walk_optional_u64(In& in) {
    std::uint8_t tag = 0;
    return in.take_u8(tag) && (tag != load::kSomeByte || in.take(8));
}

template <class In> bool walk_count(In& in, std::uint64_t& n) {
    if (!in.take_u64(n))
        return false;
    return n <= load::kMaxCount || in.fail(load::check_count(n));
}

template <class In> bool walk_song(In& in) {
    std::uint64_t more_artists = 0, tags = 0;
    if (!in.take(8) ||            // id
        !walk_string(in) ||       // location
        !walk_string(in) ||       // title
        !walk_optional_u64(in) || // album
        !in.take(8) ||            // artist
        !walk_count(in, more_artists) || !in.take(more_artists * 8) ||
        !walk_optional_u64(in) || // cover
        !in.take(16) ||           // file size, duration
        !walk_count(in, tags))
        return false;
    for (std::uint64_t i = 0; i < tags; ++i)
        if (!walk_string(in))
            return false;
    return true;
}

struct BufferedBytes {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    bool take(std::uint64_t n) {
        if (n > bytes.size() - at)
            return false;
        at += static_cast<std::size_t>(n);
        return true;
    }
    bool take_u64(std::uint64_t& v) {
        if (bytes.size() - at < 8)
            return false;
        v = load::load_big_endian_u64(bytes.data() + at);
        at += 8;
        return true;
    }
    bool take_u8(std::uint8_t& v) {
        if (at == bytes.size())
            return false;
        v = bytes[at++];
        return true;
    }
    bool fail(Status) { return false; }
};

struct ReaderCopy {
    load::BufReader& r;
    load::Bytes& out;
    std::optional<Error> error;

    // Grows as the bytes arrive: n is not trusted up front.
    bool take(std::uint64_t n) {
        constexpr std::uint64_t kStep = 1 << 20;
        while (n > 0) {
            std::size_t step = static_cast<std::size_t>(std::min(n, kStep));
            std::size_t at = out.size();
            out.resize(at + step);
            if (Status read = r.read_exact(out.data() + at, step); !read)
                return fail(std::move(read));
            n -= step;
        }
        return true;
    }
    bool take_u64(std::uint64_t& v) {
        if (!take(8))
            return false;
        v = load::load_big_endian_u64(out.data() + out.size() - 8);
        return true;
    }
    bool take_u8(std::uint8_t& v) {
        if (!take(1))
            return false;
        v = out.back();
        return true;
    }
    bool fail(Status status) {
        error = status.take_error();
        return false;
    }
};

} // namespace

Status Song::copy_encoded(load::BufReader& r, load::Bytes& out) {
    // Usually the whole song is in the buffer: one copy. Else (or on an error, which the copy
    // walk then meets too) field by field, refilling as needed.
    BufferedBytes buffered{r.peek_buffered()};
    if (walk_song(buffered)) {
        auto run = r.take_buffered(buffered.at);
        out.insert(out.end(), run->begin(), run->end());
        return {};
    }
    ReaderCopy copy{r, out, std::nullopt};
    if (walk_song(copy))
        return {};
    return std::move(*copy.error);
}

} // namespace orvane::data
