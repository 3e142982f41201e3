// The library browser's selection: ids of selected artists, albums and songs, shared by the
// browser, its rows and its buttons; the bulk selections over what is listed; the summary
// text; and the queue nodes a dragged selection becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/queue.hpp"
#include "db/database.hpp"
#include "util/mutex.hpp"
#include "views/library/gui_library_search.hpp"

namespace orvane::client {

// A flag shared between an element and the closures of its buttons and rows, all on the GUI
// thread.
using SharedFlag = std::shared_ptr<bool>;

inline SharedFlag new_shared_flag(bool value = false) {
    return std::make_shared<bool>(value);
}

struct SelectedSets {
    std::unordered_set<data::ArtistId> artists;
    std::unordered_set<data::AlbumId> albums;
    std::unordered_set<data::SongId> songs;
};

struct SelectedCounts {
    std::size_t artists = 0;
    std::size_t albums = 0;
    std::size_t songs = 0;
    bool any() const { return artists || albums || songs; }
    bool operator==(const SelectedCounts&) const = default;
};

// A handle; copies share the same sets. Every operation locks the sets for its own duration
// only, and every change sets the bound flag and counts one more generation.
class Selected {
public:
    explicit Selected(SharedFlag changed);

    void clear();
    bool contains_artist(data::ArtistId id) const;
    bool contains_album(data::AlbumId id) const;
    bool contains_song(data::SongId id) const;
    // True when the id was not there before.
    bool insert_artist(data::ArtistId id);
    bool insert_album(data::AlbumId id);
    bool insert_song(data::SongId id);
    // True when the id was there.
    bool remove_artist(data::ArtistId id);
    bool remove_album(data::AlbumId id);
    bool remove_song(data::SongId id);

    SelectedCounts view() const;
    // Runs `f` with the sets locked; counts as a change.
    void view_mut(const std::function<void(SelectedSets&)>& f);

    // Changes so far; rows compare it with the one they last showed.
    std::uint64_t generation() const;

    // The selected songs as queue nodes, walking the name-sorted library: artists by name,
    // each artist's singles then its albums, album songs in album order. A selected artist
    // or album becomes a folder of what is selected below it; everything else is flat.
    std::vector<data::Queue> as_queue(const LibrarySorted& sorted, const data::Database& db) const;

private:
    struct State {
        SelectedSets sets;
        std::uint64_t generation = 0;
    };
    template <class F> auto change(F&& f);

    std::shared_ptr<Mutex<State>> state_;
    SharedFlag changed_;
};

// Bulk selections over the listed result; they only add.
// Every listed artist, single, album and album song.
void select_all(Selected& selected, const LibraryFiltered& listed);
// Every listed album and its listed songs.
void select_albums(Selected& selected, const LibraryFiltered& listed);
// Every listed single and album song.
void select_songs(Selected& selected, const LibraryFiltered& listed);

// "1 song selected", "3 songs and 1 album selected", "1 song, 2 albums and 3 artists selected"
// and so on; empty when nothing is selected.
std::string selection_summary(const SelectedCounts& counts);

} // namespace orvane::client
