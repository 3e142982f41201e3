// The server's sound: follows the queue's current song and the database's playing flag.
//
// Threads: update() and the Resume/Pause/Stop hooks run on the server loop's thread only, update()
// with the database lock held and the hooks without it. Each started song has a detached
// song-end watcher thread, which shares nothing with the player but the song-finished flag.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "data/database.hpp"
#include "platform/audio/audio.hpp"
#include "proto/command.hpp"
#include "util/result.hpp"

namespace orvane::player {

using data::SongId;

// Hands a command to the server loop (a send into its command channel); callable from any thread.
using SendCommand = std::function<void(proto::Command)>;

struct PlayerSongState {
    // Drop the sound; nothing is selected.
    struct StopRequested {
        bool operator==(const StopRequested&) const = default;
    };
    // (Re)start this song from its beginning at the next update.
    struct StartRequested {
        SongId id = 0;
        bool operator==(const StartRequested&) const = default;
    };
    // Nothing selected; pick up the queue's current song as soon as there is one.
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Selected: playing, paused, or its bytes being loaded while playback is off.
    struct Chosen {
        SongId id = 0;
        bool operator==(const Chosen&) const = default;
    };
    std::variant<StopRequested, StartRequested, Idle, Chosen> v = Idle{};

    bool operator==(const PlayerSongState&) const = default;
};

class Player {
public:
    // The sound now in the manager, and whether its watcher saw it end.
    struct Source {
        platform::audio::Controller controller;
        std::shared_ptr<std::atomic<bool>> song_finished;
        // A NextSong has been taken from the channel since the song finished. Until then the
        // queue still names the finished song, and restarting it would replay its beginning.
        bool next_song_taken = false;
    };

    // Opens the default output device; the error carries the audio library's text.
    static Result<Player> create();

    // One step after the state may have changed (database lock held). True when the player
    // applied a command of its own (Stop, or NextSong to skip a song) and the loop should run
    // the next step at once instead of waiting for a command. After more skips in a row than the
    // library has songs it gives false, so that a queue where nothing can be played (an endless
    // loop of missing files) moves on at the loop's own pace instead of spinning it.
    bool update(data::Database& db, const SendCommand& send);

    // "wav" and "mp3" exactly; errors "invalid data" (a WAV the reader refuses) and
    // "unsupported" (any other extension). The bytes are shared, not copied.
    static Result<platform::audio::Sound> sound_from_bytes(std::string_view extension,
                                                           load::SharedBytes bytes);

    // The server loop calls this for every command it takes from its channel, before applying
    // it and without the database lock: Resume, Pause and Stop act on the sound (on_resume,
    // on_pause, on_stop); a NextSong lets a finished song's successor start.
    void before_command(const proto::Command& command);
    void on_resume();
    void on_pause();
    void on_stop();

    platform::audio::SoundManager manager;
    std::optional<Source> source;
    PlayerSongState current_song_id;
    std::set<SongId> allowed_to_cache;

private:
    std::size_t skips_in_a_row_ = 0;

    explicit Player(platform::audio::SoundManager m) : manager(std::move(m)) {}
    // Step 5 of update(): gives true when it applied NextSong.
    bool start_song(data::Database& db, SongId id, const SendCommand& send);
    void preload_and_evict(data::Database& db);
};

} // namespace orvane::player
