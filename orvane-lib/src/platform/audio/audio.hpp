// Sound output: one sound manager on the default output device, and sounds decoded lazily from
// shared file bytes (MP3, WAV).
//
// Threads: the device's callback thread only mixes frames that a decoder thread of the manager
// has already decoded and converted; it takes no lock and allocates nothing. Every type here may
// be used from any thread; a Sound is used by one thread at a time until it is handed to play().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "load/bytes.hpp"
#include "util/result.hpp"

namespace orvane::platform::audio {

namespace detail {
struct SoundState;
struct NoticeState;
struct Control;
class Engine;
} // namespace detail

// What the device receives: interleaved 32-bit float samples.
struct OutputFormat {
    int sample_rate = 44100;
    int channels = 2;
};

enum class EndState {
    Pending, // still in the mix, or never played
    Ended,   // played to its last sample
    Dropped, // removed (or destroyed) before its end
};

// One-shot notice of a sound's end, for a thread that waits for it.
class EndNotice {
public:
    // Blocks until the sound has played to its end (true) or was dropped first (false).
    bool wait();
    // As wait(), for at most `timeout`; Pending when neither happened in time.
    EndState wait_for(std::chrono::milliseconds timeout);

private:
    friend class Sound;
    explicit EndNotice(std::shared_ptr<detail::NoticeState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::NoticeState> state_;
};

// Controls a sound from another thread while it plays. Pausing takes effect at the next
// device buffer and keeps the position: resume() continues where the sound stopped.
class Controller {
public:
    // Only a pausable sound pauses; for any other sound these do nothing.
    void pause();
    void resume();
    bool paused() const;
    // Frames of this sound handed to the device so far.
    std::uint64_t frames_played() const;

private:
    friend class Sound;
    explicit Controller(std::shared_ptr<detail::Control> control) : control_(std::move(control)) {}
    std::shared_ptr<detail::Control> control_;
};

class Sound {
public:
    // Reads the WAV with SDL's reader; on failure the error (kind InvalidData) carries SDL's text.
    static Result<Sound> wav(load::SharedBytes bytes);
    // Decoded frame by frame while it plays; damaged data ends the sound early, never here.
    static Sound mp3(load::SharedBytes bytes);

    Sound(Sound&&) noexcept;
    Sound& operator=(Sound&&) noexcept;
    ~Sound();

    // The sound obeys pause requests of its Controller, starting paused or not.
    Sound pausable(bool paused) &&;
    // A notice that fires once: when the sound has played to its end, or when it is dropped.
    std::pair<Sound, EndNotice> with_end_notice() &&;
    std::pair<Sound, Controller> controllable() &&;

    // Decodes the next frames into `out` (room for max_frames frames) in the given format,
    // without any device: for measurements and for comparing with what a device received.
    // Returns the number of frames written; 0 at the end.
    std::size_t decode_to(const OutputFormat& format, float* out, std::size_t max_frames);

private:
    friend class SoundManager;
    explicit Sound(std::unique_ptr<detail::SoundState> state);
    std::unique_ptr<detail::SoundState> state_;
};

// Mixes the sounds it is given onto the default output device.
class SoundManager {
public:
    // Opens the default output device; the error carries SDL's text.
    static Result<SoundManager> open_default();
    // How a user chooses the device open_default opens, for the message when it fails.
    static const char* how_to_choose();

    SoundManager(SoundManager&&) noexcept;
    SoundManager& operator=(SoundManager&&) noexcept;
    ~SoundManager();

    // Adds the sound to the mix; it starts within one device buffer.
    void play(Sound sound);
    // Removes every sound (their notices report Dropped); silent from the next device buffer.
    void clear();
    // The device's format (the device may have chosen its own rate and channel count).
    OutputFormat format() const;
    // Frames per device buffer.
    int buffer_frames() const;

private:
    explicit SoundManager(std::unique_ptr<detail::Engine> engine);
    std::unique_ptr<detail::Engine> engine_;
};

} // namespace orvane::platform::audio
