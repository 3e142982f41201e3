// The server's sound: follows the queue's current song and the database's playing flag.
//
// Threads: update() and the Resume/Pause/Stop hooks run on the server loop's thread only, update()
// with the database lock held and the hooks without it. Each started song has a detached
// song-end watcher thread, which shares nothing with the player but the song-finished flag.
// Song files are read on loader threads (data/song.hpp), which wake the loop when they are done.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "db/database.hpp"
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
        // The sound's end notice when no watcher thread could be started for it: each update
        // looks at it instead, and sends the NextSong the watcher would have sent.
        std::optional<platform::audio::EndNotice> unwatched;
    };

    // Opens the default output device; the error carries the audio library's text.
    static Result<Player> create();

    // One step after the state may have changed (database lock held). True when the player
    // applied a command of its own (Stop, or NextSong to skip a song) and the loop should run
    // the next step at once instead of waiting for a command. After more skips in a row than the
    // library has songs it gives false, so that a queue where nothing can be played (an endless
    // loop of missing files) moves on at the loop's own pace instead of spinning it.
    //
    // A song to start whose bytes are not in memory is not read here, nor waited for: a loader
    // thread reads them, so that a slow or hung file holds neither the database nor the loop,
    // and wakes the loop (the wake of db.command_sender) when they are there; the update after
    // that starts the song or skips it. Until then the song stays requested. A file that could
    // not be opened for want of descriptors, memory or a thread is tried again after a pause
    // (wait_limit tells the loop when).
    bool update(data::Database& db, const SendCommand& send);

    // True while the song to start waits for its loader thread.
    bool loading_song() const { return loading_.has_value(); }

    // The loop's longest wait for a command before the next update: `longest`, or less while a
    // song waits to be read again or a sound without a watcher plays.
    std::chrono::milliseconds wait_limit(std::chrono::milliseconds longest) const;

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
    // A read that failed for a passing reason, tried again from `at` on (the database's clock).
    struct Retry {
        SongId id = 0;
        data::Clock::time_point at;
        std::chrono::milliseconds delay{0};
        // From the last update until `at`.
        std::chrono::milliseconds remaining{0};
    };
    // First pause before a failed read is tried again, doubled after each failure up to the
    // longest.
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{8000};
    // How often the loop looks for the end of a sound that has no watcher.
    static constexpr std::chrono::milliseconds kUnwatchedLook{100};

    std::size_t skips_in_a_row_ = 0;
    // The song to start whose loader thread is still reading.
    std::optional<SongId> loading_;
    std::optional<Retry> retry_;

    explicit Player(platform::audio::SoundManager m) : manager(std::move(m)) {}
    // Step 5 of update(): gives true when it applied NextSong. Sets `waiting` when the song's
    // bytes must be read first (the state then stays StartRequested).
    bool start_song(data::Database& db, SongId id, const SendCommand& send, bool& waiting);
    // The song's bytes if they are there; else sets `waiting` (they are being read, or read
    // again later) or `skipped` (they cannot be read: skipped with NextSong).
    std::optional<load::SharedBytes> bytes_for_start(data::Database& db, SongId id,
                                                     const data::Song& song, bool& waiting,
                                                     bool& skipped);
    // Sends the watcher's NextSong for a sound without a watcher once it has ended.
    void look_at_unwatched_end(const SendCommand& send);
    // Skips a song without bytes: "NoSongData" to the clients, then NextSong.
    void skip_without_data(data::Database& db, SongId id, const data::Song* song);
    void preload_and_evict(data::Database& db);
};

} // namespace orvane::player
