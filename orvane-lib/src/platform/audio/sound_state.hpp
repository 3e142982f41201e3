// Inside of a Sound: its decoder, the conversion to the device format, and the state it shares
// with its Controller and EndNotice. Only the audio layer includes this header.
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/audio.hpp"

namespace orvane::platform::audio::detail {

// Read by the device callback without a lock; written by a Controller.
struct Control {
    std::atomic<bool> pausable{false};
    std::atomic<bool> paused{false};
    std::atomic<std::uint64_t> frames_played{0};
};

struct NoticeState {
    std::mutex mutex;
    std::condition_variable changed;
    EndState state = EndState::Pending;

    // The first settlement wins; later ones are ignored.
    void settle(EndState result);
};

// Format of a decoder's native samples.
struct PcmFormat {
    SDL_AudioFormat format = AUDIO_S16SYS;
    int channels = 0;
    int rate = 0;
    bool operator==(const PcmFormat&) const = default;
};

// Native samples as the file holds them; valid until the decoder's next call.
struct PcmChunk {
    const void* data = nullptr;
    std::size_t bytes = 0;
    PcmFormat format;
};

// A file's samples in their own format, produced chunk by chunk (at most about one MP3 frame,
// because SDL's audio stream loses the tail of large puts).
class Decoder {
public:
    virtual ~Decoder() = default;
    // The next chunk; false at the end of the data.
    virtual bool next(PcmChunk& chunk) = 0;
};

std::unique_ptr<Decoder> make_mp3_decoder(load::SharedBytes bytes);
// Reads the whole WAV through SDL; nullptr and SDL's error text on failure.
std::unique_ptr<Decoder> make_wav_decoder(const load::SharedBytes& bytes);

struct StreamDeleter {
    void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
};
using UniqueStream = std::unique_ptr<SDL_AudioStream, StreamDeleter>;

struct SoundState {
    std::unique_ptr<Decoder> decoder;
    std::shared_ptr<Control> control = std::make_shared<Control>();
    std::shared_ptr<NoticeState> notice; // absent unless asked for
    bool reached_end = false;            // set by the engine before it drops the sound

    ~SoundState();

    // Fills `out` with up to max_frames converted frames; fewer only at the end of the sound.
    std::size_t produce(const OutputFormat& format, float* out, std::size_t max_frames);

private:
    bool start_stream(const PcmFormat& from, const OutputFormat& to);
    void finish_stream();

    UniqueStream stream_;
    PcmFormat stream_from_;
    OutputFormat stream_to_;
    PcmChunk pending_; // a chunk in a new format, put once the old stream is drained
    bool has_pending_ = false;
    bool stream_flushed_ = false;
    bool input_done_ = false;
};

} // namespace orvane::platform::audio::detail
