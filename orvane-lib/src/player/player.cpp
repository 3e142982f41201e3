#include "player/player.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "db/song_cache.hpp"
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
// a replacement, the manager's end) lets the thread end without a word. False (with a line)
// when the thread cannot be started.
bool start_watcher(const audio::EndNotice& notice, std::shared_ptr<std::atomic<bool>> finished,
                   SendCommand send) {
    try {
        std::thread([notice = audio::EndNotice(notice), finished = std::move(finished),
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
        return true;
    } catch (const std::system_error& e) {
        log::error(std::string("[player] couldn't start the song-end watcher: ") + e.what() +
                   "; the loop looks for the song's end itself");
        return false;
    }
}

// Ends the server loop's wait for a command, so that it updates the player (when a loader
// thread has the bytes of the song to start).
std::function<void()> wake_loop(const data::Database& db) {
    if (!db.command_sender)
        return {};
    return [sender = *db.command_sender] { sender.wake(); };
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
    loading_.reset(); // set again below while the song to start is still being read
    look_at_unwatched_end(send);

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
    if (auto* start = std::get_if<S::StartRequested>(&current_song_id.v);
        start && retry_ && retry_->id == start->id && current != start->id) {
        // The song waiting to be read again is no longer the queue's: follow the queue.
        retry_.reset();
        if (current)
            current_song_id.v = S::StartRequested{*current};
        else
            current_song_id.v = S::StopRequested{};
    }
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
        retry_.reset();
        current_song_id.v = S::Idle{};
    } else if (auto* start = std::get_if<S::StartRequested>(&current_song_id.v)) {
        SongId id = start->id;
        bool waiting = false;
        if (start_song(db, id, send, waiting)) {
            ++skips_in_a_row_;
            applied = skips_in_a_row_ <= db.songs.size();
        } else if (!waiting) {
            skips_in_a_row_ = 0;
        }
        if (waiting)
            return applied; // still requested; its bytes are read before the next update
        current_song_id.v = S::Chosen{id};
    }

    preload_and_evict(db);
    return applied;
}

std::chrono::milliseconds Player::wait_limit(std::chrono::milliseconds longest) const {
    auto limit = longest;
    if (retry_)
        limit = std::clamp(retry_->remaining, std::chrono::milliseconds(0), longest);
    if (source && source->unwatched && !source->controller.paused())
        limit = std::min(limit, kUnwatchedLook);
    return limit;
}

void Player::look_at_unwatched_end(const SendCommand& send) {
    if (!source || !source->unwatched || source->song_finished->load())
        return;
    switch (source->unwatched->wait_for(std::chrono::milliseconds(0))) {
    case audio::EndState::Pending:
        return;
    case audio::EndState::Dropped:
        source->unwatched.reset();
        return;
    case audio::EndState::Ended:
        source->unwatched.reset();
        source->song_finished->store(true);
        try {
            send(Command::NextSong{});
        } catch (...) {
            // A failed send is ignored, as the watcher ignores it.
        }
        return;
    }
}

void Player::skip_without_data(data::Database& db, SongId id, const data::Song* song) {
    std::string title = song ? song->title : std::string();
    // Handed on without being applied, so the title reaches the clients.
    db.broadcast_update(Command::ErrorInfo{
        "NoSongData", "Couldn't load song #" + std::to_string(id) + "\n(" + title + ")"});
    db.apply_command(Command::NextSong{});
}

bool Player::start_song(data::Database& db, SongId id, const SendCommand& send, bool& waiting) {
    const data::Song* song = db.get_song(id);
    if (retry_ && retry_->id != id)
        retry_.reset();
    if (!db.playing) {
        retry_.reset();
        source.reset();
        if (song)
            data::cache_data_start_thread(*song, db, wake_loop(db));
        allowed_to_cache.insert(id);
        return false;
    }
    // An id the database does not know is skipped like a song without bytes.
    if (!song) {
        skip_without_data(db, id, song);
        return true;
    }
    bool skipped = false;
    std::optional<load::SharedBytes> bytes = bytes_for_start(db, id, *song, waiting, skipped);
    if (!bytes)
        return skipped;
    retry_.reset();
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
    bool watched = start_watcher(notice, finished, send);
    source = Source{std::move(controller), std::move(finished), false, std::nullopt};
    if (!watched)
        source->unwatched = std::move(notice);
    manager.play(std::move(playable));
    return false;
}

std::optional<load::SharedBytes> Player::bytes_for_start(data::Database& db, SongId id,
                                                         const data::Song& song, bool& waiting,
                                                         bool& skipped) {
    std::shared_ptr<data::SongDataSlot> slot = song.data_cache.get();
    data::SlotLook look = data::collect_finished(*slot);
    if (look.state == data::SlotLook::State::Loaded)
        return look.bytes;
    waiting = true;
    if (look.state == data::SlotLook::State::Loading) {
        loading_ = id; // its loader wakes the loop when it is done
        return std::nullopt;
    }
    std::optional<Error> failure = std::move(look.failure);
    if (!failure) {
        if (retry_ && db.now() < retry_->at) {
            retry_->remaining = std::chrono::ceil<std::chrono::milliseconds>(retry_->at - db.now());
            return std::nullopt;
        }
        if (data::start_loader(*slot, data::song_data_source(song, db), wake_loop(db)) !=
            data::LoaderStart::NoThread) {
            loading_ = id;
            return std::nullopt;
        }
        failure = Error::from_errno(EAGAIN);
    }
    if (!data::is_transient(*failure)) {
        waiting = false;
        retry_.reset();
        skip_without_data(db, id, &song);
        skipped = true;
        return std::nullopt;
    }
    // Out of descriptors, memory or threads for now: the song is fine, try it again later.
    auto delay = retry_ ? std::min(retry_->delay * 2, kLongestRetry) : kFirstRetry;
    retry_ = Retry{id, db.now() + delay, delay, delay};
    return std::nullopt;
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
        data::cache_data_start_thread(*db.get_song(*next), db, wake_loop(db));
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
