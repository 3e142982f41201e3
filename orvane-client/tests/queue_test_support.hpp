// Helpers for the queue view's tests: a small library in a client-side database, and the
// commands a list of actions sends.
#pragma once

#include <string>
#include <vector>

#include "db/database.hpp"
#include "proto/command.hpp"
#include "toolkit/gui_types.hpp"

namespace orvane::client::test {

inline data::Song make_song(data::SongId id, std::string title, std::uint64_t millis,
                            data::ArtistId artist = 0, std::optional<data::AlbumId> album = {}) {
    data::Song s;
    s.id = id;
    s.title = std::move(title);
    s.duration_millis = millis;
    s.artist = artist;
    s.album = album;
    return s;
}

inline void add_song(data::Database& db, data::SongId id, std::uint64_t millis = 60000,
                     data::ArtistId artist = 0, std::optional<data::AlbumId> album = {}) {
    db.songs.insert_or_assign(id,
                              make_song(id, "Song " + std::to_string(id), millis, artist, album));
}

// The commands that `actions` send, running Build steps with `db` as the GUI would.
inline std::vector<proto::Command> sent_commands(GuiActions actions, data::Database& db) {
    std::vector<proto::Command> out;
    for (auto& a : actions) {
        if (auto* send = a.as<GuiAction::SendCommand>()) {
            out.push_back(*send->command);
        } else if (auto* build = a.as<GuiAction::Build>()) {
            for (auto& c : sent_commands(std::move(build->f)(db), db))
                out.push_back(std::move(c));
        }
    }
    return out;
}

} // namespace orvane::client::test
