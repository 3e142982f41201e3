// Audio costs: MP3 decoding speed, CPU while a 320 kbps MP3 plays, and the time from
// Player::update to the first sample handed to the output device.
//
// Fixtures are sine tones encoded by `lame` into a temporary directory. Output goes to SDL's
// dummy driver (paced like a real device) unless SDL_AUDIODRIVER is set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "load/bytes.hpp"
#include "platform/audio/audio.hpp"
#include "player/player.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace orvane;
using namespace std::chrono_literals;

namespace {

struct Fixtures {
    test::TempDir root;
    fs::path dir = root.path();
    std::map<std::string, load::SharedBytes> cache;

    // A stereo 44.1 kHz sine MP3 of the given length and bit rate; made once.
    const fs::path& mp3(double seconds, int kbps) {
        std::string name =
            std::to_string(static_cast<int>(seconds)) + "s-" + std::to_string(kbps) + "k.mp3";
        fs::path path = dir / name;
        if (!fs::exists(path))
            test::make_sine_mp3(path, seconds, 440.0, kbps);
        return paths.emplace(name, path).first->second;
    }
    load::SharedBytes bytes(const fs::path& path) {
        auto& slot = cache[path.string()];
        if (!slot)
            slot = std::make_shared<const load::Bytes>(load::read_file(path.string()).value());
        return slot;
    }

private:
    std::map<std::string, fs::path> paths;
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

void use_paced_driver() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Decoding and conversion of a 60 s, 320 kbps MP3 to the device format, as fast as it goes.
// x_realtime: seconds of audio per second of work. range(0): device sample rate.
void BM_Mp3DecodeThroughput(benchmark::State& state) {
    auto bytes = fixtures().bytes(fixtures().mp3(60.0, 320));
    platform::audio::OutputFormat format{static_cast<int>(state.range(0)), 2};
    std::vector<float> buffer(4096 * 2);
    double audio_seconds = 0;
    for (auto _ : state) {
        auto sound = platform::audio::Sound::mp3(bytes);
        std::size_t frames = 0;
        for (std::size_t n; (n = sound.decode_to(format, buffer.data(), 4096)) > 0;)
            frames += n;
        benchmark::DoNotOptimize(buffer.data());
        audio_seconds += static_cast<double>(frames) / format.sample_rate;
    }
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3DecodeThroughput)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

// The whole process's CPU time over 4 s of real time, as a percentage of one core: with a
// 5-minute 320 kbps MP3 playing (range(0) = 1: decoder thread, mixing callback, driver) and
// with the device open but silent (0), so the difference is the cost of playing.
void BM_PlaybackCpu(benchmark::State& state) {
    use_paced_driver();
    auto bytes = fixtures().bytes(fixtures().mp3(300.0, 320));
    auto manager = platform::audio::SoundManager::open_default();
    if (!manager.ok()) {
        state.SkipWithError(manager.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto [sound, controller] = platform::audio::Sound::mp3(bytes).controllable();
        if (state.range(0) != 0)
            manager->play(std::move(sound));
        std::this_thread::sleep_for(500ms); // start-up and the first fill
        double cpu0 = process_cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(4000ms);
        double cpu = process_cpu_seconds() - cpu0;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["frames_played"] = static_cast<double>(controller.frames_played());
        manager->clear();
    }
}
BENCHMARK(BM_PlaybackCpu)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// From Player::update (playback just turned on) to the first sample of the song handed to the
// device. range(0) = 1: the song's bytes are cached (the player preloads the next song);
// 0: they are read from the file first.
void BM_StartLatency(benchmark::State& state) {
    use_paced_driver();
    const bool cached = state.range(0) != 0;
    const fs::path& file = fixtures().mp3(10.0, 320);
    auto player = player::Player::create();
    if (!player.ok()) {
        state.SkipWithError(player.error().message.c_str());
        return;
    }
    data::Database db = data::Database::new_empty_in_dir(fixtures().dir / "db", file.parent_path());
    data::Song song;
    song.location = file.filename();
    data::SongId id = db.add_song_new(std::move(song));
    db.queue = data::Queue::folder({data::Queue::song(id)});
    player::SendCommand send = [](proto::Command) {};
    int round = 0;
    for (auto _ : state) {
        // Start at varying points of the device's buffer cycle, as a command would.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds((round++ * 7919) % 23000));
        state.ResumeTiming();
        if (!cached)
            db.get_song(id)->uncache_data();
        db.apply_command(proto::Command::Resume{});
        player->on_resume();
        auto t0 = std::chrono::steady_clock::now();
        // A song's file is read on a loader thread: the loop, woken by it, updates again.
        const auto give_up = t0 + std::chrono::seconds(10);
        player->update(db, send);
        while (!player->source && player->loading_song() &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
            player->update(db, send);
        }
        if (!player->source) {
            state.SkipWithError("the song did not start");
            return;
        }
        while (player->source->controller.frames_played() == 0)
            std::this_thread::yield();
        auto elapsed = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // Back to a stopped player with the song chosen, as after a Stop.
        player->on_stop();
        db.apply_command(proto::Command::Stop{});
        player->update(db, send);
    }
    state.counters["device_buffer_ms"] =
        1000.0 * player->manager.buffer_frames() / player->manager.format().sample_rate;
}
BENCHMARK(BM_StartLatency)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
