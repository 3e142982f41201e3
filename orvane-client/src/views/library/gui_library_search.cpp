#include "views/library/gui_library_search.hpp"

#include <algorithm>
#include <re2/re2.h>

#include "load/utf8.hpp"
#include "util/log.hpp"

namespace orvane::client {

// ===== LibrarySorted =====

LibrarySorted sort_library(const data::Database& db) {
    std::vector<const data::Artist*> artists;
    artists.reserve(db.artists.size());
    for (const auto& [id, artist] : db.artists)
        artists.push_back(&artist);
    // Byte order (std::string compares like memcmp); the id only makes equal names stable
    // from one rebuild to the next.
    std::sort(artists.begin(), artists.end(), [](const data::Artist* a, const data::Artist* b) {
        if (int c = a->name.compare(b->name); c != 0)
            return c < 0;
        return a->id < b->id;
    });
    LibrarySorted sorted;
    sorted.reserve(artists.size());
    for (const data::Artist* artist : artists) {
        SortedArtist entry;
        entry.singles = artist->singles;
        entry.id = artist->id;
        entry.albums.reserve(artist->albums.size());
        for (data::AlbumId album_id : artist->albums) {
            SortedAlbum album{album_id, {}};
            if (const data::Album* a = db.albums.get(album_id))
                album.songs = a->songs;
            else
                log::plain_warn("No album with id " + std::to_string(album_id) + " found in db!");
            entry.albums.push_back(std::move(album));
        }
        sorted.push_back(std::move(entry));
    }
    return sorted;
}

// ===== SearchRegex =====

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Whether the character that starts at byte i is White_Space.
bool white_space_at(std::string_view s, std::size_t i) {
    return i < s.size() && is_white_space(load::decode_utf8(s, i));
}

// Whether the character that ends just before byte i is White_Space.
bool white_space_before(std::string_view s, std::size_t i) {
    if (i == 0)
        return false;
    std::size_t lead = i - 1;
    while (lead > 0 && i - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
        --lead;
    const char32_t c = load::decode_utf8(s, lead);
    return lead == i && is_white_space(c);
}

// The byte after the character starting at i (one past the end at the end of `s`).
std::size_t next_char(std::string_view s, std::size_t i) {
    if (i >= s.size())
        return i + 1;
    (void)load::decode_utf8(s, i);
    return i;
}

} // namespace

float position_score(std::string_view name, std::size_t start, std::size_t end) {
    const std::size_t len = name.size();
    if (start == 0)
        return end == len ? 6.0f : 4.0f;
    if (!white_space_before(name, start))
        return 2.0f;
    return end == len || white_space_at(name, end) ? 5.0f : 3.0f;
}

bool SearchRegex::matches(std::string_view name) const {
    return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re_);
}

float SearchRegex::word_start_score(std::string_view name) const {
    const re2::StringPiece text(name.data(), name.size());
    const std::size_t len = name.size();
    float best = 0;
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    while (pos <= len) {
        re2::StringPiece m;
        if (!re_->Match(text, pos, len, RE2::UNANCHORED, &m, 1))
            break;
        const auto start = static_cast<std::size_t>(m.data() - name.data());
        const std::size_t end = start + m.size();
        if (start == end && last_end == start) {
            // An empty match right where the previous one ended is not a new match.
            pos = next_char(name, start);
            continue;
        }
        best = std::max(best, position_score(name, start, end));
        // Only the first match can start at 0; every later one scores 5 at most.
        if (best >= 5.0f)
            break;
        last_end = end;
        // After an empty match the search resumes one character later, or it would find the
        // same empty match for ever.
        pos = end > start ? end : next_char(name, end);
    }
    return best;
}

Result<std::optional<SearchRegex>> search_regex_new(std::string_view text, bool case_insensitive) {
    if (text.empty())
        return std::optional<SearchRegex>();
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(!case_insensitive);
    options.set_log_errors(false); // an invalid search is shown in red, not logged
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
    if (!re->ok())
        return Error{ErrorKind::InvalidData, re->error(), 0};
    return std::optional<SearchRegex>(SearchRegex(std::move(re), case_insensitive));
}

// ===== match_score =====

float match_score(bool word_start, std::string_view name, const std::optional<SearchRegex>& regex,
                  std::size_t text_len, const Filter& filter, const Tags& tags) {
    if (!filter.passes(tags))
        return 0;
    if (!regex)
        return text_len == 0 ? 1.0f : 0.0f;
    if (word_start)
        return regex->word_start_score(name);
    return regex->matches(name) ? 2.0f : 0.0f;
}

// ===== LibraryScorer =====

namespace {

constexpr std::uint8_t kUnknown = 0xFF;

// A text without pattern syntax matches exactly the names that contain it.
bool is_plain(std::string_view text) {
    return text.find_first_of("\\.+*?()|[]{}^$") == std::string_view::npos;
}

} // namespace

void LibraryScorer::Level::add(const std::string* name) {
    if (begin.empty())
        begin.push_back(0);
    if (name)
        names += *name;
    begin.push_back(names.size());
    known.push_back(name != nullptr);
}

void LibraryScorer::Level::reserve(std::size_t slots, std::size_t bytes) {
    names.reserve(bytes);
    begin.reserve(slots + 1);
    known.reserve(slots);
}

void LibraryScorer::reset(const LibrarySorted& sorted, const data::Database& db) {
    for (Level* level : {&artists_, &albums_, &songs_})
        *level = Level{};
    album_begin_.clear();
    single_begin_.clear();
    album_song_begin_.clear();
    song_has_album_.clear();
    // Everything is sized first: grown by doubling, the blocks of names would be up to twice
    // as large as they need to be for as long as the library stays.
    {
        std::size_t artist_bytes = 0, albums = 0, album_bytes = 0, songs = 0, song_bytes = 0;
        auto count_song = [&](data::SongId id) {
            ++songs;
            if (const data::Song* song = db.songs.get(id))
                song_bytes += song->title.size();
        };
        for (const SortedArtist& entry : sorted) {
            if (const data::Artist* artist = db.artists.get(entry.id))
                artist_bytes += artist->name.size();
            for (data::SongId id : entry.singles)
                count_song(id);
            albums += entry.albums.size();
            for (const SortedAlbum& album : entry.albums) {
                if (const data::Album* known = db.albums.get(album.id))
                    album_bytes += known->name.size();
                for (data::SongId id : album.songs)
                    count_song(id);
            }
        }
        artists_.reserve(sorted.size(), artist_bytes);
        albums_.reserve(albums, album_bytes);
        songs_.reserve(songs, song_bytes);
        album_begin_.reserve(sorted.size());
        single_begin_.reserve(sorted.size());
        album_song_begin_.reserve(albums);
        song_has_album_.reserve(songs);
    }
    auto add_song = [&](data::SongId id) {
        const data::Song* song = db.songs.get(id);
        songs_.add(song ? &song->title : nullptr);
        song_has_album_.push_back(song && song->album);
    };
    for (const SortedArtist& entry : sorted) {
        const data::Artist* artist = db.artists.get(entry.id);
        artists_.add(artist ? &artist->name : nullptr);
        album_begin_.push_back(albums_.known.size());
        single_begin_.push_back(songs_.known.size());
        for (data::SongId id : entry.singles)
            add_song(id);
        for (const SortedAlbum& album : entry.albums) {
            const data::Album* known = db.albums.get(album.id);
            albums_.add(known ? &known->name : nullptr);
            album_song_begin_.push_back(songs_.known.size());
            for (data::SongId id : album.songs)
                add_song(id);
        }
    }
    for (Level* level : {&artists_, &albums_, &songs_}) {
        if (level->begin.empty())
            level->begin.push_back(0);
        level->scores.assign(level->known.size(), kUnknown);
    }
}

void LibraryScorer::prepare(Level& level, LevelKey key) {
    if (level.key == key)
        return;
    constexpr std::size_t kEarlier = 8;
    std::vector<std::uint8_t> next;
    auto earlier = std::find_if(level.earlier.begin(), level.earlier.end(),
                                [&](const auto& e) { return e.first == key; });
    if (earlier != level.earlier.end()) {
        next = std::move(earlier->second);
        level.earlier.erase(earlier);
    } else {
        // A plain text that became a longer plain text containing it (so the old one was
        // plain too) can only lose matches: names that did not match before keep their 0.
        // Both search modes accept the same names, so only the filter and the case setting
        // must be the same.
        const bool narrower =
            level.key && level.key->filter == key.filter && key.has_regex &&
            (level.key->text.empty() ||
             (level.key->has_regex && level.key->case_insensitive == key.case_insensitive)) &&
            is_plain(key.text) && key.text.find(level.key->text) != std::string::npos;
        next = level.scores;
        for (std::uint8_t& s : next) {
            if (!narrower || s > 0)
                s = kUnknown;
        }
    }
    if (level.key) {
        level.earlier.emplace_front(std::move(*level.key), std::move(level.scores));
        if (level.earlier.size() > kEarlier)
            level.earlier.pop_back();
    }
    level.scores = std::move(next);
    level.key = std::move(key);
}

template <class Record>
float LibraryScorer::score(Level& level, std::size_t slot, std::uint64_t id,
                           const data::IdMap<Record>& records, const SearchLevel& search,
                           const Filter& filter, bool word_start) {
    std::uint8_t& s = level.scores[slot];
    if (s != kUnknown)
        return s;
    ++scored_;
    if (!level.known[slot])
        return s = 0;
    static const Tags kNoTags;
    const Tags* tags = &kNoTags;
    if (!filter.lines.empty()) {
        const Record* record = records.get(id);
        if (!record)
            return s = 0;
        tags = &record->general.tags;
    }
    const float scored =
        match_score(word_start, level.name(slot), search.regex, search.text.size(), filter, *tags);
    s = static_cast<std::uint8_t>(scored);
    return scored;
}

LibraryFiltered LibraryScorer::build(const LibrarySorted& sorted, const data::Database& db,
                                     const LibrarySearch& search, const LibraryFilters& filters) {
    scored_ = 0;
    if (album_begin_.size() != sorted.size())
        reset(sorted, db); // a caller that forgot: scores of another library would be wrong
    const bool ws = search.prefer_start_matches;
    auto key = [ws](const SearchLevel& level, const Filter& filter) {
        return LevelKey{level.text, level.regex.has_value(),
                        level.regex && level.regex->case_insensitive(), ws, filter};
    };
    prepare(artists_, key(search.artist, filters.artists));
    prepare(albums_, key(search.album, filters.albums));
    prepare(songs_, key(search.song, filters.songs));
    const bool album_constrained = !search.album.text.empty() || !filters.albums.lines.empty();
    // While albums are constrained a song without one scores 0 whatever its title.
    auto song_score = [&](std::size_t slot, data::SongId id) {
        if (album_constrained && !song_has_album_[slot])
            return 0.0f;
        if (const std::uint8_t known = songs_.scores[slot]; known != kUnknown)
            return float(known); // the common case, kept inline
        return score(songs_, slot, id, db.songs, search.song, filters.songs, ws);
    };

    // Highest score first, equal scores in the order they were added. Most lists are in order
    // already (every score is 1 without a search), and checking is cheaper than sorting.
    auto order = [](auto& list) {
        auto by_score = [](const auto& a, const auto& b) { return a.score > b.score; };
        if (!std::is_sorted(list.begin(), list.end(), by_score))
            std::stable_sort(list.begin(), list.end(), by_score);
    };
    // Songs are gathered in these and then copied into lists of their exact size: growing each
    // list by doubling would leave up to half of a large result unused.
    std::vector<ScoredSong> singles, album_songs;
    LibraryFiltered result;
    if (db.artists.empty())
        return result;
    for (std::size_t ai = 0; ai < sorted.size(); ++ai) {
        const SortedArtist& entry = sorted[ai];
        const float a =
            score(artists_, ai, entry.id, db.artists, search.artist, filters.artists, ws);
        if (a <= 0)
            continue;
        float best = 0;
        FilteredArtist kept;
        singles.clear();
        for (std::size_t j = 0; j < entry.singles.size(); ++j) {
            const float s = song_score(single_begin_[ai] + j, entry.singles[j]);
            if (s > 0) {
                singles.push_back(ScoredSong{entry.singles[j], s});
                best = std::max(best, s);
            }
        }
        order(singles);
        kept.singles.assign(singles.begin(), singles.end());
        for (std::size_t k = 0; k < entry.albums.size(); ++k) {
            const SortedAlbum& album = entry.albums[k];
            const std::size_t album_slot = album_begin_[ai] + k;
            const float b =
                score(albums_, album_slot, album.id, db.albums, search.album, filters.albums, ws);
            if (b <= 0)
                continue;
            FilteredAlbum kept_album;
            float m = 0;
            album_songs.clear();
            for (std::size_t j = 0; j < album.songs.size(); ++j) {
                const float s = song_score(album_song_begin_[album_slot] + j, album.songs[j]);
                if (s > 0) {
                    album_songs.push_back(ScoredSong{album.songs[j], s});
                    m = std::max(m, s);
                }
            }
            const float f = b * m;
            if (f <= 0)
                continue;
            order(album_songs);
            kept_album.songs.assign(album_songs.begin(), album_songs.end());
            kept_album.id = album.id;
            kept_album.score = f;
            kept.albums.push_back(std::move(kept_album));
            best = std::max(best, f);
        }
        const float t = a * best;
        if (t <= 0)
            continue;
        order(kept.albums);
        kept.id = entry.id;
        kept.score = t;
        result.push_back(std::move(kept));
    }
    order(result);
    return result;
}

} // namespace orvane::client
