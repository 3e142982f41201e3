#include "player/player.hpp"

#include <system_error>
#include <thread>

#include "load/bytes.hpp"
#include "util/log.hpp"

namespace orvane::player {

using proto::Command;
namespace audio = platform::audio;

namespace {

std::string extension_text(const std::filesystem::path& location) {
    std::string ext = location.extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    return load::is_valid_utf8(ext) ? ext : std::string();
}

// Song-end watcher thread: waits for the notice only; a sound dropped before its end (a clear,
// a replacement, the manager's end) lets the thread end without a word.
void start_watcher(audio::EndNotice notice, std::shared_ptr<std::atomic<bool>> finished,
                   SendCommand send) {
    try {
        std::thread([notice = std::move(notice), finished = std::move(finished),
                     send = std::move(send)]() mutable {
            if (!notice.wait())
                return;
            finished->store(true);
            try {
                send(Command::NextSong{});
            } catch (...) {
                // A failed send is ignored.
            }
        }).detach();
    } catch (const std::system_error& e) {
        log::error(std::string("[player] couldn't start the song-end watcher: ") + e.what());
    }
}

} // namespace

Result<Player> Player::create() {
    ORVANE_TRY_ASSIGN(audio::SoundManager manager, audio::SoundManager::open_default());
    return Player(std::move(manager));
}

Result<audio::Sound> Player::sound_from_bytes(std::string_view extension, load::SharedBytes bytes) {
    if (extension == "wav") {
        auto sound = audio::Sound::wav(std::move(bytes));
        if (!sound.ok())
            return Error{ErrorKind::InvalidData, "invalid data", 0};
        return std::move(sound).value();
    }
    if (extension == "mp3")
        return audio::Sound::mp3(std::move(bytes));
    return Error{ErrorKind::Unsupported, "unsupported", 0};
}

bool Player::update(data::Database& db, const SendCommand& send) {
    using S = PlayerSongState;
    bool applied = false;

    // Pick up a change of the playing flag, or the end of the song.
    if (db.playing && !source) {
        if (auto current = db.queue.get_current_song()) {
            current_song_id.v = S::StartRequested{*current};
        } else {
            db.apply_command(Command::Stop{});
            applied = true;
        }
    } else if (source && source->next_song_taken && source->song_finished->load()) {
        if (auto current = db.queue.get_current_song())
            current_song_id.v = S::StartRequested{*current};
        else
            current_song_id.v = S::StopRequested{};
    }

    // Anything to do? Only a new selection, a (re)start or a stop goes on from here.
    auto current = db.queue.get_current_song();
    if (std::holds_alternative<S::Idle>(current_song_id.v)) {
        if (!current)
            return applied;
        current_song_id.v = S::StartRequested{*current};
    } else if (auto* chosen = std::get_if<S::Chosen>(&current_song_id.v)) {
        if (current == chosen->id)
            return applied;
        if (current)
            current_song_id.v = S::StartRequested{*current};
        else
            current_song_id.v = S::StopRequested{};
    }

    // Clear, then stop or (re)start.
    manager.clear();
    if (std::holds_alternative<S::StopRequested>(current_song_id.v)) {
        // The source stays in place; its sound no longer plays.
        current_song_id.v = S::Idle{};
    } else if (auto* start = std::get_if<S::StartRequested>(&current_song_id.v)) {
        SongId id = start->id;
        if (start_song(db, id, send)) {
            ++skips_in_a_row_;
            applied = skips_in_a_row_ <= db.songs.size();
        } else {
            skips_in_a_row_ = 0;
        }
        current_song_id.v = S::Chosen{id};
    }

    preload_and_evict(db);
    return applied;
}

bool Player::start_song(data::Database& db, SongId id, const SendCommand& send) {
    const data::Song* song = db.get_song(id);
    if (!db.playing) {
        source.reset();
        if (song)
            song->cache_data_start_thread(db);
        allowed_to_cache.insert(id);
        return false;
    }
    // An id the database does not know is skipped like a song without bytes.
    std::optional<load::SharedBytes> bytes;
    if (song)
        bytes = song->cached_data_now(db);
    if (!bytes) {
        std::string title = song ? song->title : std::string();
        // Handed on without being applied, so the title reaches the clients.
        db.broadcast_update(Command::ErrorInfo{
            "NoSongData", "Couldn't load song #" + std::to_string(id) + "\n(" + title + ")"});
        db.apply_command(Command::NextSong{});
        return true;
    }
    allowed_to_cache.insert(id);
    auto sound = sound_from_bytes(extension_text(song->location), std::move(*bytes));
    if (!sound.ok()) {
        log::line(log::Level::InfoNote, "[player] Can't play, skipping! " + sound.error().message);
        db.apply_command(Command::NextSong{});
        return true;
    }
    auto pausable = std::move(sound).value().pausable(false);
    auto [with_notice, notice] = std::move(pausable).with_end_notice();
    auto [playable, controller] = std::move(with_notice).controllable();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    start_watcher(std::move(notice), finished, send);
    source = Source{std::move(controller), std::move(finished)};
    manager.play(std::move(playable));
    return false;
}

// Keeps the next song's bytes loading ahead, and drops the bytes of one song no longer needed.
void Player::preload_and_evict(data::Database& db) {
    std::optional<SongId> next;
    if (const data::Queue* node = db.queue.get_next())
        if (auto* song = node->as<data::QueueContent::Song>())
            if (db.get_song(song->id))
                next = song->id;
    std::optional<SongId> chosen;
    if (auto* c = std::get_if<PlayerSongState::Chosen>(&current_song_id.v))
        chosen = c->id;

    // At most one id leaves the set per update; songs still loading are passed over.
    for (auto it = allowed_to_cache.begin(); it != allowed_to_cache.end(); ++it) {
        if (*it == next || *it == chosen)
            continue;
        const data::Song* song = db.songs.empty() ? nullptr : db.get_song(*it);
        if (!song || song->uncache_data()) {
            allowed_to_cache.erase(it);
            break;
        }
    }

    if (next) {
        db.get_song(*next)->cache_data_start_thread(db);
        allowed_to_cache.insert(*next);
    }
}

void Player::on_resume() {
    if (source)
        source->controller.resume();
    else if (auto* chosen = std::get_if<PlayerSongState::Chosen>(&current_song_id.v))
        current_song_id.v = PlayerSongState::StartRequested{chosen->id};
}

void Player::on_pause() {
    if (source)
        source->controller.pause();
}

void Player::on_stop() {
    if (source)
        source->controller.pause();
    // The song starts from its beginning when it is played again.
    if (auto* chosen = std::get_if<PlayerSongState::Chosen>(&current_song_id.v))
        current_song_id.v = PlayerSongState::StartRequested{chosen->id};
    else if (!std::holds_alternative<PlayerSongState::StartRequested>(current_song_id.v))
        current_song_id.v = PlayerSongState::StopRequested{};
}

void Player::before_command(const proto::Command& command) {
    if (command.is<Command::Resume>())
        on_resume();
    else if (command.is<Command::Pause>())
        on_pause();
    else if (command.is<Command::Stop>())
        on_stop();
    else if (command.is<Command::NextSong>() && source && source->song_finished->load())
        source->next_song_taken = true;
}

} // namespace orvane::player
