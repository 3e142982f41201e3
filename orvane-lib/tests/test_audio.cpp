// The audio layer against SDL's disk driver: what reaches the device is compared with the sound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "disk_audio.hpp"
#include "platform/audio/audio.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::platform::audio;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

load::SharedBytes shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const load::Bytes>(std::move(bytes));
}

load::SharedBytes sine_mp3(double seconds, double frequency, int kbps, int rate, int channels) {
    TempDir dir;
    make_sine_mp3(dir / "tone.mp3", seconds, frequency, kbps, rate, channels);
    std::string data = read_file(dir / "tone.mp3");
    return shared(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// The samples of a 16-bit WAV made by make_sine_wav, as the device format holds them.
std::vector<float> wav_samples_as_float(const load::Bytes& wav) {
    std::vector<float> out;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        auto v = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
        out.push_back(static_cast<float>(v) / 32768.0f);
    }
    return out;
}

Sound wav_sound(load::SharedBytes bytes) {
    auto sound = Sound::wav(std::move(bytes));
    if (!sound.ok())
        throw std::runtime_error("wav refused: " + sound.error().message);
    return std::move(sound).value();
}

SoundManager open_manager() {
    auto manager = SoundManager::open_default();
    if (!manager.ok())
        throw std::runtime_error("no audio device: " + manager.error().message);
    return std::move(manager).value();
}

} // namespace

TEST(Audio, OpenFailureCarriesSdlText) {
    TempDir dir;
    struct Case {
        const char* driver;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"bogus", "", "Audio target 'bogus' not available"},
        {"disk", (dir / "missing" / "out.raw").string(),
         "Couldn't open " + (dir / "missing" / "out.raw").string()},
    };
    for (const auto& c : cases) {
        ::setenv("SDL_AUDIODRIVER", c.driver, 1);
        ::setenv("SDL_DISKAUDIOFILE", c.file.c_str(), 1);
        auto manager = SoundManager::open_default();
        ASSERT_FALSE(manager.ok()) << c.driver;
        EXPECT_EQ(manager.error().message, c.expected);
    }
}

// A WAV in the device's own format reaches the device sample for sample, and its end notice
// comes once the last sample was handed over.
TEST(Audio, WavReachesDeviceExactly) {
    DiskAudio capture;
    auto wav = shared(make_sine_wav(0.5, 440.0, 44100, 2));
    int channels = 0;
    {
        SoundManager manager = open_manager();
        ASSERT_EQ(manager.format().sample_rate, 44100);
        channels = manager.format().channels;
        ASSERT_EQ(channels, 2);
        auto sound = Sound::wav(wav);
        ASSERT_TRUE(sound.ok()) << sound.error().message;
        auto [with_notice, notice] = std::move(*sound).with_end_notice();
        auto [playable, controller] = std::move(with_notice).controllable();
        manager.play(std::move(playable));
        ASSERT_EQ(notice.wait_for(5000ms), EndState::Ended);
        // The tone, and a few frames of silence that close the converter.
        EXPECT_GE(controller.frames_played(), 22050u);
        EXPECT_LE(controller.frames_played(), 22050u + 64u);
    }
    auto out = capture.samples();
    auto expected = wav_samples_as_float(*wav);
    auto kept = without_silence(out, channels, 64);
    // The sine starts with one zero frame, which the trimming of leading silence takes along.
    ASSERT_EQ(kept.size() + 2, expected.size());
    const std::size_t offset = 2;
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_NEAR(kept[i], expected[i + offset], 1e-6) << "sample " << i;
}

// Other rates and channel counts are converted; the tone and the length survive.
TEST(Audio, SoundsAreConvertedToTheDeviceFormat) {
    struct Case {
        const char* name;
        bool mp3;
        int rate;
        int channels;
        double frequency;
        int kbps;
    };
    const Case cases[] = {
        {"wav mono 22050", false, 22050, 1, 660.0, 0},
        {"wav stereo 48000", false, 48000, 2, 1000.0, 0},
        {"mp3 stereo 44100", true, 44100, 2, 440.0, 192},
        {"mp3 mono 22050", true, 22050, 1, 880.0, 64},
    };
    const double seconds = 0.6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskAudio capture;
        int channels = 0;
        int rate = 0;
        int buffer = 0;
        {
            SoundManager manager = open_manager();
            channels = manager.format().channels;
            rate = manager.format().sample_rate;
            buffer = manager.buffer_frames();
            Sound sound =
                c.mp3 ? Sound::mp3(sine_mp3(seconds, c.frequency, c.kbps, c.rate, c.channels))
                      : wav_sound(shared(make_sine_wav(seconds, c.frequency, c.rate, c.channels)));
            auto [playable, notice] = std::move(sound).with_end_notice();
            manager.play(std::move(playable));
            ASSERT_EQ(notice.wait_for(5000ms), EndState::Ended);
        }
        auto out = capture.samples();
        Span span = audible_span(out, channels);
        EXPECT_NEAR(static_cast<double>(span.frames()), seconds * rate, buffer);
        auto mono = first_channel_s16(out, channels, span.first, span.frames());
        EXPECT_NEAR(dominant_frequency(mono, rate, 1), c.frequency, c.frequency * 0.02);
    }
}

// Pause holds the position; resume continues from there, so nothing is lost or repeated.
TEST(Audio, PauseHoldsPositionAndResumeContinues) {
    DiskAudio capture;
    auto wav = shared(make_sine_wav(0.8, 440.0, 44100, 2));
    {
        SoundManager manager = open_manager();
        auto paused_sound = wav_sound(wav).pausable(false);
        auto [with_notice, notice] = std::move(paused_sound).with_end_notice();
        auto [playable, controller] = std::move(with_notice).controllable();
        manager.play(std::move(playable));
        ASSERT_TRUE(wait_until([&] { return controller.frames_played() > 8000; }, 3000ms));
        controller.pause();
        EXPECT_TRUE(controller.paused());
        // One device buffer may still have been in the making; then the device goes on.
        ASSERT_TRUE(capture.wait_for_device_writes(2, 3000ms));
        auto held = controller.frames_played();
        // A quarter of a second of the device's output while held (two channels of floats).
        const auto at_hold = capture.bytes_written();
        ASSERT_TRUE(wait_until(
            [&] { return capture.bytes_written() >= at_hold + 44100 / 4 * 2 * sizeof(float); },
            3000ms));
        EXPECT_EQ(controller.frames_played(), held);
        EXPECT_LT(held, 35280u);
        EXPECT_EQ(notice.wait_for(0ms), EndState::Pending);
        controller.resume();
        ASSERT_EQ(notice.wait_for(5000ms), EndState::Ended);
        EXPECT_GE(controller.frames_played(), 35280u);
        EXPECT_LE(controller.frames_played(), 35280u + 64u);
    }
    auto out = capture.samples();
    auto kept = without_silence(out, 2, 64);
    auto expected = wav_samples_as_float(*wav);
    ASSERT_EQ(kept.size() + 2, expected.size());
    const std::size_t offset = 2;
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_NEAR(kept[i], expected[i + offset], 1e-6) << "sample " << i;
    // The pause shows as a gap of silence of about the time the sound was held.
    Span span = audible_span(out, 2);
    EXPECT_GT(span.frames(), 35280 + 44100 / 4);
}

// A sound that is not pausable ignores pause requests.
TEST(Audio, OnlyPausableSoundsPause) {
    DiskAudio capture(false);
    SoundManager manager = open_manager();
    auto [with_notice, notice] = wav_sound(shared(make_sine_wav(0.3, 440.0))).with_end_notice();
    auto [playable, controller] = std::move(with_notice).controllable();
    controller.pause();
    EXPECT_FALSE(controller.paused());
    manager.play(std::move(playable));
    EXPECT_EQ(notice.wait_for(5000ms), EndState::Ended);
}

TEST(Audio, ClearRemovesEverySound) {
    DiskAudio capture;
    SoundManager manager = open_manager();
    auto [a, a_notice] = wav_sound(shared(make_sine_wav(3.0, 440.0))).with_end_notice();
    auto [a_playable, a_controller] = std::move(a).controllable();
    auto [b, b_notice] = Sound::mp3(sine_mp3(3.0, 880.0, 128, 44100, 2)).with_end_notice();
    auto [b_playable, b_controller] = std::move(b).controllable();
    manager.play(std::move(a_playable));
    manager.play(std::move(b_playable));
    ASSERT_TRUE(wait_until(
        [&] { return a_controller.frames_played() > 0 && b_controller.frames_played() > 0; },
        3000ms));
    manager.clear();
    EXPECT_EQ(a_notice.wait_for(2000ms), EndState::Dropped);
    EXPECT_EQ(b_notice.wait_for(2000ms), EndState::Dropped);
    auto a_after = a_controller.frames_played();
    auto b_after = b_controller.frames_played();
    ASSERT_TRUE(capture.wait_for_device_writes(3, 3000ms));
    EXPECT_EQ(a_controller.frames_played(), a_after);
    EXPECT_EQ(b_controller.frames_played(), b_after);
    EXPECT_LT(a_after, 44100u);
    // Still usable after a clear.
    auto [c, c_notice] = wav_sound(shared(make_sine_wav(0.1, 440.0))).with_end_notice();
    manager.play(std::move(c));
    EXPECT_EQ(c_notice.wait_for(3000ms), EndState::Ended);
}

TEST(Audio, NoticeReportsDroppedForSoundsNeverPlayed) {
    auto [sound, notice] = Sound::mp3(shared({1, 2, 3})).with_end_notice();
    EXPECT_EQ(notice.wait_for(0ms), EndState::Pending);
    { Sound gone = std::move(sound); }
    EXPECT_FALSE(notice.wait());
}

TEST(Audio, BrokenWavIsRefusedWithSdlText) {
    auto junk = Sound::wav(shared({'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', 'f'}));
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(junk.error().message,
              "Could not find RIFF or WAVE identifiers (not a Waveform file)");
    // A header that promises more data than there is is not accepted either.
    auto wav = make_sine_wav(0.1, 440.0);
    wav.resize(30);
    EXPECT_FALSE(Sound::wav(shared(wav)).ok());
}

// Damaged MP3 data ends the sound instead of hanging it.
TEST(Audio, DamagedMp3EndsTheSound) {
    DiskAudio capture(false);
    SoundManager manager = open_manager();
    std::vector<std::uint8_t> junk(20000);
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
    auto [sound, notice] = Sound::mp3(shared(junk)).with_end_notice();
    manager.play(std::move(sound));
    EXPECT_EQ(notice.wait_for(3000ms), EndState::Ended);
}

// Offline decoding gives the same frames as the device receives: the full length of the MP3,
// its encoder delay and padding removed.
TEST(Audio, DecodeToGivesTheWholeMp3) {
    auto bytes = sine_mp3(3.0, 440.0, 128, 44100, 2);
    Sound sound = Sound::mp3(bytes);
    std::vector<float> buffer(4096 * 2);
    std::size_t total = 0;
    std::vector<float> all;
    for (std::size_t n; (n = sound.decode_to({44100, 2}, buffer.data(), 4096)) > 0;) {
        total += n;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n * 2));
    }
    // Exactly 3 s of tone, plus the few frames of silence that close the converter.
    EXPECT_GE(total, 132300u);
    EXPECT_LE(total, 132300u + 64u);
    EXPECT_NEAR(dominant_frequency(first_channel_s16(all, 2, 0, 132300), 44100, 1), 440.0, 4.0);
    EXPECT_EQ(sound.decode_to({44100, 2}, buffer.data(), 4096), 0u);
}
