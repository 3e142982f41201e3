// The player with real audio (SDL's disk driver) and a real database, driven by a small loop
// that does what the server loop does: update, then take a command, run the player's hook for
// it and apply it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "db/database.hpp"
#include "disk_audio.hpp"
#include "log_prefixes.hpp"
#include "player/player.hpp"
#include "stderr_capture.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::player;
using namespace orvane::test;
using namespace std::chrono_literals;
using proto::Command;

namespace {

std::vector<float> wav_samples_as_float(const std::vector<std::uint8_t>& wav) {
    std::vector<float> out;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
        out.push_back(static_cast<float>(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8))) /
                      32768.0f);
    return out;
}

enum class Slot { Empty, Loading, Loaded };
Slot slot_of(const Song& s) {
    std::lock_guard lock(s.data_cache->mutex);
    if (std::holds_alternative<SongDataSlot::Loading>(s.data_cache->state))
        return Slot::Loading;
    if (std::holds_alternative<SongDataSlot::Loaded>(s.data_cache->state))
        return Slot::Loaded;
    return Slot::Empty;
}

Player make_player() {
    auto p = Player::create();
    if (!p.ok())
        throw std::runtime_error("no audio output: " + p.error().message);
    return std::move(p).value();
}

struct Rig {
    explicit Rig(bool paced = true) : capture(paced), player(make_player()) {
        db.update_endpoints.push_back(UpdateEndpoint{
            UpdateEndpoint::Custom{[this](const Command& c) { seen.push_back(c); }}});
        send = [sender = channel.first, count = next_song_sends](Command c) {
            if (c.is<Command::NextSong>())
                ++*count;
            sender.send(std::move(c));
        };
    }

    SongId add_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_file(lib / name, std::string(bytes.begin(), bytes.end()));
        return add_song(name);
    }
    SongId add_mp3(const std::string& name, double seconds, double frequency) {
        make_sine_mp3(lib / name, seconds, frequency);
        return add_song(name);
    }
    SongId add_song(const std::string& name) {
        Song s;
        s.location = name;
        s.title = "title of " + name;
        return db.add_song_new(std::move(s));
    }
    void set_queue(const std::vector<SongId>& ids) {
        std::vector<Queue> nodes;
        for (auto id : ids)
            nodes.push_back(Queue::song(id));
        db.queue = Queue::folder(std::move(nodes));
    }
    // Queues `wav` alone (as a.wav, its id in `id`), resumes and plays until more than 8000
    // frames of it are out; false when they are not within 3 s.
    bool play_alone(const std::vector<std::uint8_t>& wav, SongId& id) {
        id = add_file("a.wav", wav);
        set_queue({id});
        apply(Command::Resume{});
        return run_until([&] { return frames_played() > 8000; }, 3000ms);
    }

    // What the server loop does with a command from its channel.
    void apply(Command c) {
        player->before_command(c);
        db.apply_command(std::move(c));
    }
    // An update, and while the song to start is being read on its loader thread, the updates
    // that follow until it is there (the server loop makes them when the loader wakes it).
    bool update() {
        bool applied = player->update(db, send);
        auto end = std::chrono::steady_clock::now() + 10s;
        while (player->loading_song() && std::chrono::steady_clock::now() < end) {
            sleep_ms(1);
            applied = player->update(db, send);
        }
        return applied;
    }
    // One loop turn; a turn in which the player applied a command is followed at once.
    void turn(std::chrono::milliseconds wait = 20ms) {
        if (update())
            return;
        Command c;
        if (channel.second.recv_timeout(c, wait) == Channel<Command>::RecvStatus::Item)
            apply(std::move(c));
    }
    template <class F> bool run_until(F cond, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            turn();
        }
        return cond();
    }
    std::uint64_t frames_played() const {
        return player->source ? player->source->controller.frames_played() : 0;
    }
    // True once every song-end watcher thread has ended, so that none can send anything late:
    // each holds a copy of `send`, and with it of next_song_sends, beside the rig's own two.
    bool watchers_ended(std::chrono::milliseconds timeout) const {
        return wait_until([&] { return next_song_sends.use_count() == 2; }, timeout);
    }
    bool chosen(SongId id) const {
        return player->current_song_id == PlayerSongState{PlayerSongState::Chosen{id}};
    }
    // Closes the device, so that everything it received is in the file.
    std::vector<float> finish() {
        player.reset();
        return capture.samples();
    }

    DiskAudio capture; // before the player: the device is opened with its settings
    TempDir lib;
    Database db = Database::new_empty_in_dir(lib / "db", lib.path());
    std::optional<Player> player;
    std::pair<Channel<Command>::Sender, Channel<Command>::Receiver> channel =
        Channel<Command>::make();
    std::shared_ptr<std::atomic<int>> next_song_sends = std::make_shared<std::atomic<int>>(0);
    SendCommand send;
    std::vector<Command> seen; // every command handed to the update endpoints
};

int count_of(const std::vector<Command>& commands, const Command& wanted) {
    return static_cast<int>(std::count(commands.begin(), commands.end(), wanted));
}

} // namespace

TEST(Player, CreateFailsWithTheAudioLibrarysText) {
    ::setenv("SDL_AUDIODRIVER", "bogus", 1);
    auto p = Player::create();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message, "Audio target 'bogus' not available");
}

TEST(Player, SoundFromBytesByExtension) {
    auto wav = std::make_shared<const load::Bytes>(make_sine_wav(0.1, 440.0));
    auto junk = std::make_shared<const load::Bytes>(load::Bytes{'j', 'u', 'n', 'k'});
    struct Case {
        std::string extension;
        load::SharedBytes bytes;
        std::optional<std::string> error; // none: a sound
    };
    const Case cases[] = {
        {"wav", wav, std::nullopt},  {"mp3", junk, std::nullopt},  {"wav", junk, "invalid data"},
        {"WAV", wav, "unsupported"}, {"MP3", junk, "unsupported"}, {"", wav, "unsupported"},
        {"ogg", wav, "unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        auto sound = Player::sound_from_bytes(c.extension, c.bytes);
        EXPECT_EQ(sound.ok(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(sound.error().message, *c.error);
        }
    }
}

TEST(Player, FreshPlayerWithEmptyQueueStaysIdle) {
    Rig rig(false);
    EXPECT_FALSE(rig.update());
    EXPECT_EQ(rig.player->current_song_id, PlayerSongState{PlayerSongState::Idle{}});
    EXPECT_FALSE(rig.player->source.has_value());
    EXPECT_TRUE(rig.player->allowed_to_cache.empty());
    EXPECT_TRUE(rig.seen.empty());
}

TEST(Player, PlayingWithoutCurrentSongAppliesStop) {
    Rig rig(false);
    rig.apply(Command::Resume{});
    EXPECT_TRUE(rig.update());
    EXPECT_FALSE(rig.db.playing);
    EXPECT_EQ(count_of(rig.seen, Command::Stop{}), 1);
}

// Songs play one after the other; each end sends NextSong exactly once; the queue's end pauses.
TEST(Player, PlaysTheQueueAndSendsNextSongOncePerEnd) {
    Rig rig;
    auto a = rig.add_file("a.wav", make_sine_wav(0.4, 440.0));
    auto b = rig.add_mp3("b.mp3", 0.4, 880.0);
    rig.set_queue({a, b});
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return !rig.db.playing; }, 5000ms));
    // Nothing more arrives late.
    ASSERT_TRUE(rig.watchers_ended(3000ms));
    rig.turn();
    EXPECT_EQ(rig.next_song_sends->load(), 2);
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 2);
    EXPECT_EQ(count_of(rig.seen, Command::Pause{}), 1);
    ASSERT_TRUE(rig.player->source.has_value() || rig.chosen(a));

    auto out = rig.finish();
    Span span = audible_span(out, 2);
    // Two 0.4 s songs, each started within a few device buffers of the other's end.
    EXPECT_GT(span.frames(), 2 * 17640 - 1024);
    EXPECT_LT(span.frames(), 2 * 17640 + 8 * 1024);
    auto head = first_channel_s16(out, 2, span.first, 13000);
    auto tail = first_channel_s16(out, 2, span.last - 13000, 13000);
    EXPECT_NEAR(dominant_frequency(head, 44100, 1), 440.0, 10.0);
    EXPECT_NEAR(dominant_frequency(tail, 44100, 1), 880.0, 18.0);
}

// The loop may run an update after a song has ended but before it has taken the watcher's
// NextSong; the finished song must not start again then.
TEST(Player, UpdateBeforeTheEndsNextSongDoesNotReplay) {
    Rig rig;
    auto a = rig.add_file("a.wav", make_sine_wav(0.2, 440.0));
    auto b = rig.add_file("b.wav", make_sine_wav(0.2, 880.0));
    rig.set_queue({a, b});
    rig.apply(Command::Resume{});
    rig.turn();
    ASSERT_TRUE(rig.player->source.has_value());
    auto finished = rig.player->source->song_finished;
    ASSERT_TRUE(wait_until([&] { return finished->load(); }, 3000ms));
    auto played = rig.frames_played();
    EXPECT_FALSE(rig.update());
    EXPECT_TRUE(rig.chosen(a));
    // A restarted sound would be in the mix within a device buffer.
    ASSERT_TRUE(rig.capture.wait_for_device_writes(3, 3000ms));
    EXPECT_EQ(rig.frames_played(), played);
    // Now the loop takes the NextSong, and the next update starts b.
    ASSERT_TRUE(rig.run_until([&] { return rig.chosen(b); }, 3000ms));
    ASSERT_TRUE(rig.run_until([&] { return !rig.db.playing; }, 3000ms));
    EXPECT_EQ(rig.next_song_sends->load(), 2);

    auto out = rig.finish();
    Span span = audible_span(out, 2);
    EXPECT_LT(span.frames(), 2 * 8820 + 6 * 1024);
    auto tail = first_channel_s16(out, 2, span.last - 6000, 6000);
    EXPECT_NEAR(dominant_frequency(tail, 44100, 1), 880.0, 18.0);
}

// In an endless loop of one song the queue names the same song after each NextSong; the song
// starts again once the loop has taken its watcher's NextSong.
TEST(Player, OneSongLoopPlaysTheSongAgain) {
    Rig rig;
    auto wav = make_sine_wav(0.2, 440.0);
    auto a = rig.add_file("a.wav", wav);
    rig.db.queue = Queue::folder({Queue::loop(Queue::song(a), 0)});
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return rig.next_song_sends->load() >= 3; }, 5000ms));
    EXPECT_TRUE(rig.chosen(a));
    EXPECT_TRUE(rig.db.playing);
    auto out = rig.finish();
    // Three whole passes at least, with only short pauses between them.
    auto kept = without_silence(out, 2, 64);
    EXPECT_GE(kept.size(), 3 * (wav_samples_as_float(wav).size() - 2));
    Span span = audible_span(out, 2);
    EXPECT_LT(span.frames(), 4 * 8820 + 8 * 1024);
}

TEST(Player, PauseHoldsThePositionAndResumeContinues) {
    Rig rig;
    auto wav = make_sine_wav(0.8, 440.0);
    SongId a = 0;
    ASSERT_TRUE(rig.play_alone(wav, a));
    rig.apply(Command::Pause{});
    EXPECT_FALSE(rig.db.playing);
    rig.turn();
    // The pause takes effect at the next device buffer; after that nothing more is played.
    ASSERT_TRUE(rig.capture.wait_for_device_writes(2, 3000ms));
    auto held = rig.frames_played();
    for (int i = 0; i < 10; ++i)
        rig.turn();
    ASSERT_TRUE(rig.capture.wait_for_device_writes(3, 3000ms));
    EXPECT_EQ(rig.frames_played(), held);
    EXPECT_TRUE(rig.chosen(a));
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return rig.next_song_sends->load() == 1; }, 3000ms));

    auto out = rig.finish();
    auto kept = without_silence(out, 2, 64);
    auto expected = wav_samples_as_float(wav);
    // The song once, continued where it was held: nothing lost, nothing repeated.
    // (The song's first frame is zero and goes with the leading silence.)
    ASSERT_EQ(kept.size() + 2, expected.size());
    const std::size_t offset = 2;
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_NEAR(kept[i], expected[i + offset], 1e-6) << "sample " << i;
}

TEST(Player, StopThenResumeStartsFromTheBeginning) {
    Rig rig;
    auto wav = make_sine_wav(0.5, 440.0);
    SongId a = 0;
    ASSERT_TRUE(rig.play_alone(wav, a));
    rig.apply(Command::Stop{});
    EXPECT_EQ(rig.player->current_song_id, PlayerSongState{PlayerSongState::StartRequested{a}});
    rig.turn();
    // Dropped, bytes kept for the restart.
    EXPECT_FALSE(rig.player->source.has_value());
    EXPECT_TRUE(rig.chosen(a));
    EXPECT_NE(slot_of(*rig.db.get_song(a)), Slot::Empty);
    ASSERT_TRUE(rig.watchers_ended(3000ms));
    EXPECT_EQ(rig.next_song_sends->load(), 0);
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return rig.next_song_sends->load() >= 1; }, 3000ms));
    ASSERT_TRUE(rig.watchers_ended(3000ms));
    rig.turn();
    EXPECT_EQ(rig.next_song_sends->load(), 1); // the stopped sound's watcher stayed silent

    auto out = rig.finish();
    auto kept = without_silence(out, 2, 64);
    auto expected = wav_samples_as_float(wav);
    // A first part of the song, then the whole song from its start.
    ASSERT_GT(kept.size(), expected.size());
    std::size_t whole = expected.size() - 2; // without the first frame, zero like the silence
    std::size_t first_part = kept.size() - whole;
    EXPECT_GT(first_part, 2u * 8000u);
    for (std::size_t i = 0; i < whole; ++i)
        ASSERT_NEAR(kept[first_part + i], expected[2 + i], 1e-6) << "sample " << i;
    for (std::size_t i = 0; i < first_part; ++i)
        ASSERT_NEAR(kept[i], expected[2 + i], 1e-6) << "sample " << i;
}

// Songs that cannot be played are skipped, each with its own line, until one plays.
TEST(Player, UnplayableSongsAreSkipped) {
    Rig rig;
    StderrCapture err;
    std::string mp3_bytes;
    {
        TempDir t;
        make_sine_mp3(t / "x.mp3", 0.3, 440.0);
        mp3_bytes = read_file(t / "x.mp3");
    }
    auto capital =
        rig.add_file("x.MP3", std::vector<std::uint8_t>(mp3_bytes.begin(), mp3_bytes.end()));
    auto broken = rig.add_file("y.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'j', 'u', 'n', 'k'});
    auto missing = rig.add_song("z.mp3");
    const SongId unknown = 99;
    auto good = rig.add_file("w.wav", make_sine_wav(0.3, 660.0));
    rig.set_queue({capital, broken, missing, unknown, good});
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return rig.frames_played() > 0; }, 3000ms));
    EXPECT_TRUE(rig.chosen(good));
    EXPECT_EQ(rig.next_song_sends->load(), 0);
    ASSERT_TRUE(rig.run_until([&] { return rig.next_song_sends->load() == 1; }, 3000ms));

    std::string lines = err.text();
    err.restore();
    EXPECT_NE(lines.find(kBlue + "[player] Can't play, skipping! unsupported\n"),
              std::string::npos);
    EXPECT_NE(lines.find(kBlue + "[player] Can't play, skipping! invalid data\n"),
              std::string::npos);
    // The missing file's lines come from the cache.
    EXPECT_NE(lines.find("error loading \"" + (rig.lib / "z.mp3").string() + "\""),
              std::string::npos);
    // Handed on with their titles, not applied.
    EXPECT_EQ(count_of(rig.seen, Command::ErrorInfo{"NoSongData", "Couldn't load song #" +
                                                                      std::to_string(missing) +
                                                                      "\n(title of z.mp3)"}),
              1);
    EXPECT_EQ(count_of(rig.seen, Command::ErrorInfo{"NoSongData", "Couldn't load song #99\n()"}),
              1);
    // Four skips by the player, then the end of the good song.
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 5);

    auto out = rig.finish();
    Span span = audible_span(out, 2);
    EXPECT_NEAR(static_cast<double>(span.frames()), 13230.0, 1024.0);
    EXPECT_NEAR(dominant_frequency(first_channel_s16(out, 2, span.first, span.frames()), 44100, 1),
                660.0, 12.0);
}

// An endless loop of songs that cannot be played keeps skipping, but stops asking for
// immediate turns once every song of the library has been skipped in a row.
TEST(Player, EndlessSkippingDoesNotSpinTheLoop) {
    Rig rig(false);
    StderrCapture err;
    auto x = rig.add_song("x.mp3");
    auto y = rig.add_song("y.mp3");
    auto z = rig.add_song("z.mp3");
    rig.db.queue = Queue::folder(
        {Queue::loop(Queue::folder({Queue::song(x), Queue::song(y), Queue::song(z)}), 0)});
    rig.apply(Command::Resume{});
    std::vector<bool> hurried;
    for (int i = 0; i < 5; ++i)
        hurried.push_back(rig.update());
    EXPECT_EQ(hurried, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_TRUE(rig.db.playing);
    // Still one skip per update.
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 5);
}

TEST(Player, NextSongIsPreloadedAndAnOldOneEvicted) {
    Rig rig;
    StderrCapture err;
    auto a = rig.add_file("a.wav", make_sine_wav(0.25, 440.0));
    auto b = rig.add_file("b.wav", make_sine_wav(0.25, 550.0));
    auto c = rig.add_file("c.wav", make_sine_wav(0.25, 660.0));
    rig.set_queue({a, b, c});
    rig.apply(Command::Resume{});
    rig.turn();
    ASSERT_TRUE(rig.chosen(a));
    ASSERT_TRUE(rig.player->source.has_value());
    EXPECT_EQ(rig.player->allowed_to_cache, (std::set<SongId>{a, b}));
    EXPECT_NE(slot_of(*rig.db.get_song(b)), Slot::Empty);
    EXPECT_EQ(slot_of(*rig.db.get_song(c)), Slot::Empty);

    ASSERT_TRUE(rig.run_until([&] { return rig.chosen(b); }, 3000ms));
    EXPECT_EQ(rig.player->allowed_to_cache, (std::set<SongId>{b, c}));
    EXPECT_EQ(slot_of(*rig.db.get_song(a)), Slot::Empty);
    EXPECT_EQ(slot_of(*rig.db.get_song(b)), Slot::Loaded);
    EXPECT_NE(slot_of(*rig.db.get_song(c)), Slot::Empty);
}

TEST(Player, WhilePlaybackIsOffGotoOnlySelectsAndLoads) {
    Rig rig(false);
    StderrCapture err;
    auto a = rig.add_file("a.wav", make_sine_wav(0.2, 440.0));
    auto b = rig.add_file("b.wav", make_sine_wav(0.2, 440.0));
    rig.set_queue({a, b});
    EXPECT_FALSE(rig.update());
    EXPECT_TRUE(rig.chosen(a));
    rig.apply(Command::QueueGoto{{1}});
    EXPECT_FALSE(rig.update());
    EXPECT_TRUE(rig.chosen(b));
    EXPECT_FALSE(rig.player->source.has_value());
    EXPECT_NE(slot_of(*rig.db.get_song(b)), Slot::Empty);
    EXPECT_TRUE(rig.player->allowed_to_cache.count(b));
    // The device runs on, writing what the mix holds.
    ASSERT_TRUE(rig.capture.wait_for_device_writes(4, 3000ms));
    auto out = rig.finish();
    EXPECT_EQ(audible_span(out, 2).frames(), 0);
}

// Choosing another song while one plays drops the old sound; its watcher sends nothing.
TEST(Player, ReplacedSoundSendsNoNextSong) {
    Rig rig;
    auto a = rig.add_file("a.wav", make_sine_wav(2.0, 440.0));
    auto b = rig.add_file("b.wav", make_sine_wav(0.3, 880.0));
    rig.set_queue({a, b});
    rig.apply(Command::Resume{});
    ASSERT_TRUE(rig.run_until([&] { return rig.frames_played() > 4410; }, 3000ms));
    rig.apply(Command::QueueGoto{{1}});
    ASSERT_TRUE(rig.run_until([&] { return !rig.db.playing; }, 3000ms));
    ASSERT_TRUE(rig.watchers_ended(3000ms));
    rig.turn();
    EXPECT_EQ(rig.next_song_sends->load(), 1);
    auto out = rig.finish();
    Span span = audible_span(out, 2);
    // Far less than the 2 s of the first song.
    EXPECT_LT(span.frames(), 44100);
    auto tail = first_channel_s16(out, 2, span.last - 8000, 8000);
    EXPECT_NEAR(dominant_frequency(tail, 44100, 1), 880.0, 18.0);
}

// A song source that fails as an open does while the process is out of descriptors.
class ShortOfDescriptors final : public proto::get::RemoteSongFileSource {
public:
    Result<std::variant<load::Bytes, std::string>> song_file(SongId) override {
        ++requests;
        if (failing)
            return Error::from_errno(EMFILE);
        return std::variant<load::Bytes, std::string>(make_sine_wav(0.2, 440.0));
    }
    std::atomic<bool> failing{true};
    std::atomic<int> requests{0};
};

// Songs a.wav and b.wav for the rig, their files from a source short of descriptors.
struct SongsShortOfDescriptors {
    std::shared_ptr<ShortOfDescriptors> source;
    SongId a, b;
};
SongsShortOfDescriptors add_songs_short_of_descriptors(Rig& rig) {
    auto source = std::make_shared<ShortOfDescriptors>();
    rig.db.remote_song_file_source = source;
    const SongId a = rig.add_song("a.wav");
    return {source, a, rig.add_song("b.wav")};
}

// Out of descriptors, a song's file cannot be opened although nothing is wrong with it: the
// song waits (with growing pauses on the database's clock) instead of being skipped.
TEST(Player, SongThatCannotBeOpenedForWantOfDescriptorsIsTriedAgain) {
    Rig rig(false);
    StderrCapture err;
    auto [source, a, b] = add_songs_short_of_descriptors(rig);
    auto fake_ms = std::make_shared<long long>(0);
    rig.db.now = [fake_ms] { return Clock::time_point(std::chrono::milliseconds(*fake_ms)); };
    rig.set_queue({a, b});
    rig.apply(Command::Resume{});

    EXPECT_FALSE(rig.update());
    EXPECT_EQ(source->requests.load(), 1);
    EXPECT_EQ(rig.player->wait_limit(10s), 1000ms);
    *fake_ms = 600; // not yet: nothing is read
    EXPECT_FALSE(rig.update());
    EXPECT_FALSE(rig.player->loading_song());
    EXPECT_EQ(source->requests.load(), 1);
    EXPECT_EQ(rig.player->wait_limit(10s), 400ms);
    *fake_ms = 1000; // read again, fails again: the pause doubles
    EXPECT_FALSE(rig.update());
    EXPECT_EQ(source->requests.load(), 2);
    EXPECT_EQ(rig.player->wait_limit(10s), 2000ms);

    EXPECT_EQ(rig.player->current_song_id, PlayerSongState{PlayerSongState::StartRequested{a}});
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 0);
    EXPECT_FALSE(rig.player->source.has_value());
    EXPECT_NE(err.text().find("error loading song 0: Too many open files (errno 24)"),
              std::string::npos)
        << err.text();
    source->failing = false;
    *fake_ms = 3000;
    EXPECT_FALSE(rig.update());
    EXPECT_TRUE(rig.chosen(a));
    EXPECT_TRUE(rig.player->source.has_value());
    EXPECT_EQ(rig.player->wait_limit(10s), 10s);
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 0);
    EXPECT_EQ(count_of(rig.seen, Command::ErrorInfo{"NoSongData", "Couldn't load song #0\n(title "
                                                                  "of a.wav)"}),
              0);
}

// While a song waits to be tried again, a change of the queue's current song is followed.
TEST(Player, SongWaitingToBeTriedAgainGivesWayToAnotherChoice) {
    Rig rig(false);
    StderrCapture err;
    auto [source, a, b] = add_songs_short_of_descriptors(rig);
    rig.set_queue({a, b});
    rig.apply(Command::Resume{});
    EXPECT_FALSE(rig.update());
    ASSERT_EQ(rig.player->current_song_id, PlayerSongState{PlayerSongState::StartRequested{a}});
    source->failing = false;
    rig.apply(Command::QueueGoto{{1}});
    EXPECT_FALSE(rig.update());
    EXPECT_TRUE(rig.chosen(b));
    EXPECT_TRUE(rig.player->source.has_value());
    EXPECT_EQ(count_of(rig.seen, Command::NextSong{}), 0);
}
