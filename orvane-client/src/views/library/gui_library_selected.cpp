/*
 * Holds the ids of the selected artists, albums and songs behind one lock, and turns them into
 * queue entries or a line of text. Edits go through one helper that raises a generation number and
 * sets the change flag, so readers can compare generations instead of sets. The bulk functions add
 * the ids of a filtered result in a single edit, while building a queue walks the sorted library
 * and uses the sets only for membership tests.
 */
#include "views/library/gui_library_selected.hpp"

namespace orvane::client {

Selected::Selected(SharedFlag changed)
    : state_(std::make_shared<Mutex<State>>()), changed_(std::move(changed)) {}

// The lock taken here is held until f has returned, so the new generation and the edited sets
// become visible together. The generation goes up even when f alters nothing, such as inserting an
// id that is already there; a new number therefore means "may have changed".
template <class F> auto Selected::change(F&& f) {
    auto state = state_->lock();
    ++state->generation;
    // The flag is optional: without one, only the generation tells of the edit.
    if (changed_)
        *changed_ = true;
    return f(state->sets);
}

void Selected::clear() {
    change([](SelectedSets& s) {
        s.artists.clear();
        s.albums.clear();
        s.songs.clear();
    });
}

bool Selected::contains_artist(data::ArtistId id) const {
    return state_->lock()->sets.artists.count(id) != 0;
}
bool Selected::contains_album(data::AlbumId id) const {
    return state_->lock()->sets.albums.count(id) != 0;
}
bool Selected::contains_song(data::SongId id) const {
    return state_->lock()->sets.songs.count(id) != 0;
}

bool Selected::insert_artist(data::ArtistId id) {
    return change([id](SelectedSets& s) { return s.artists.insert(id).second; });
}
bool Selected::insert_album(data::AlbumId id) {
    return change([id](SelectedSets& s) { return s.albums.insert(id).second; });
}
bool Selected::insert_song(data::SongId id) {
    return change([id](SelectedSets& s) { return s.songs.insert(id).second; });
}

bool Selected::remove_artist(data::ArtistId id) {
    return change([id](SelectedSets& s) { return s.artists.erase(id) != 0; });
}
bool Selected::remove_album(data::AlbumId id) {
    return change([id](SelectedSets& s) { return s.albums.erase(id) != 0; });
}
bool Selected::remove_song(data::SongId id) {
    return change([id](SelectedSets& s) { return s.songs.erase(id) != 0; });
}

SelectedCounts Selected::view() const {
    // One lock covers all three sizes, so the counts belong to the same moment.
    auto state = state_->lock();
    return {state->sets.artists.size(), state->sets.albums.size(), state->sets.songs.size()};
}

// f runs with the lock held, so it should work on the sets it is given; calling this object's own
// methods from it would ask for the lock again.
void Selected::view_mut(const std::function<void(SelectedSets&)>& f) {
    change([&](SelectedSets& s) { f(s); });
}

std::uint64_t Selected::generation() const {
    return state_->lock()->generation;
}

// Entries follow the order of the sorted library, not the order of selection, and a selected id
// that `sorted` lacks is left out. A selected song goes into the nearest selected parent: with
// artist 7 and song 12 selected but not the album between them, song 12 lands directly in the
// folder of artist 7.
std::vector<data::Queue> Selected::as_queue(const LibrarySorted& sorted,
                                            const data::Database& db) const {
    auto state = state_->lock();
    const SelectedSets& sets = state->sets;
    std::vector<data::Queue> out;
    for (const SortedArtist& artist : sorted) {
        const bool artist_selected = sets.artists.count(artist.id) != 0;
        std::vector<data::Queue> artist_nodes;
        std::vector<data::Queue>& t = artist_selected ? artist_nodes : out;
        for (data::SongId id : artist.singles) {
            if (sets.songs.count(id))
                t.push_back(data::Queue::song(id));
        }
        for (const SortedAlbum& album : artist.albums) {
            const bool album_selected = sets.albums.count(album.id) != 0;
            std::vector<data::Queue> album_nodes;
            // Falls back one level at a time: the album's own list, else the artist's, else the
            // top level.
            std::vector<data::Queue>& a = album_selected ? album_nodes : t;
            for (data::SongId id : album.songs) {
                if (sets.songs.count(id))
                    a.push_back(data::Queue::song(id));
            }
            // The folder is added after its songs are gathered because the list is moved into it.
            // A selected album without selected songs still yields an empty folder.
            if (album_selected) {
                const data::Album* known = db.albums.get(album.id);
                t.push_back(data::Queue::folder(std::move(album_nodes),
                                                known ? known->name : "< unknown album >"));
            }
        }
        if (artist_selected) {
            const data::Artist* known = db.artists.get(artist.id);
            out.push_back(data::Queue::folder(std::move(artist_nodes),
                                              known ? known->name : "< unknown artist >"));
        }
    }
    return out;
}

// ===== bulk selections =====

void select_all(Selected& selected, const LibraryFiltered& listed) {
    // Adds to what is already selected, and the whole list costs one lock and one generation step.
    selected.view_mut([&](SelectedSets& s) {
        for (const FilteredArtist& artist : listed) {
            s.artists.insert(artist.id);
            for (const ScoredSong& song : artist.singles)
                s.songs.insert(song.id);
            for (const FilteredAlbum& album : artist.albums) {
                s.albums.insert(album.id);
                for (const ScoredSong& song : album.songs)
                    s.songs.insert(song.id);
            }
        }
    });
}

// Singles are left out, since they belong to no listed album.
void select_albums(Selected& selected, const LibraryFiltered& listed) {
    selected.view_mut([&](SelectedSets& s) {
        for (const FilteredArtist& artist : listed) {
            for (const FilteredAlbum& album : artist.albums) {
                s.albums.insert(album.id);
                for (const ScoredSong& song : album.songs)
                    s.songs.insert(song.id);
            }
        }
    });
}

// Parents are not selected, so starting from an empty selection as_queue gives a flat list of
// songs.
void select_songs(Selected& selected, const LibraryFiltered& listed) {
    selected.view_mut([&](SelectedSets& s) {
        for (const FilteredArtist& artist : listed) {
            for (const ScoredSong& song : artist.singles)
                s.songs.insert(song.id);
            for (const FilteredAlbum& album : artist.albums) {
                for (const ScoredSong& song : album.songs)
                    s.songs.insert(song.id);
            }
        }
    });
}

// ===== summary =====

std::string selection_summary(const SelectedCounts& counts) {
    auto part = [](std::size_t n, const char* one, const char* many) {
        return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
    };
    // Only kinds with a count above zero get a part, so 2 songs, 1 album and no artists read "2
    // songs and 1 album selected".
    std::vector<std::string> parts;
    if (counts.songs)
        parts.push_back(part(counts.songs, "song", "songs"));
    if (counts.albums)
        parts.push_back(part(counts.albums, "album", "albums"));
    if (counts.artists)
        parts.push_back(part(counts.artists, "artist", "artists"));
    switch (parts.size()) {
    case 1:
        return parts[0] + " selected";
    case 2:
        return parts[0] + " and " + parts[1] + " selected";
    case 3:
        return parts[0] + ", " + parts[1] + " and " + parts[2] + " selected";
    // Reached when nothing is selected; the text is then empty.
    default:
        return {};
    }
}

} // namespace orvane::client
