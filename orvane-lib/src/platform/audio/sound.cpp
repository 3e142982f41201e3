// Sounds: decoders for MP3 (libmpg123 fed from memory) and WAV (SDL's reader), the conversion to
// the device format through SDL's audio stream, and the wrappers' shared state.
#include <mpg123.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/audio/sound_state.hpp"

namespace orvane::platform::audio {

namespace detail {

// Both waits in EndNotice test the state under this same mutex, so storing it under the lock means
// a waiter cannot miss the change between its test and going to sleep.
void NoticeState::settle(EndState result) {
    {
        std::lock_guard lock(mutex);
        if (state != EndState::Pending)
            return;
        state = result;
    }
    // Runs after the inner scope has released the mutex, so a woken thread does not block on it
    // straight away. Calls that lose the race return earlier and wake nobody.
    changed.notify_all();
}

namespace {

// --- MP3 ---

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using UniqueMpg123 = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// Input is handed to mpg123 in small pieces so it never holds a copy of the whole file.
constexpr std::size_t kFeedBytes = 16 * 1024;

// Pulls PCM out of mpg123 one frame at a time, feeding more input only when asked. A null handle_
// marks the decoder as finished, whether setup failed or the data ran out.
class Mp3Decoder final : public Decoder {
public:
    explicit Mp3Decoder(load::SharedBytes bytes) : bytes_(std::move(bytes)) {
        static std::once_flag init;
        // mpg123_init is process-wide, and the static flag makes all decoders share a single call
        // even when built on different threads.
        std::call_once(init, [] { mpg123_init(); });
        int err = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &err));
        // The constructor reports no error: without a handle the first next() returns false, so
        // the sound is simply empty.
        if (!handle_)
            return;
        mpg123_param(handle_.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        // 16-bit output at the file's own rate; the audio stream does the rest.
        mpg123_format_none(handle_.get());
        const long* rates = nullptr;
        std::size_t rate_count = 0;
        mpg123_rates(&rates, &rate_count);
        for (std::size_t i = 0; i < rate_count; ++i)
            mpg123_format(handle_.get(), rates[i], MPG123_MONO | MPG123_STEREO,
                          MPG123_ENC_SIGNED_16);
        if (mpg123_open_feed(handle_.get()) != MPG123_OK)
            handle_.reset();
    }

    bool next(PcmChunk& chunk) override {
        if (!handle_ || !bytes_)
            return false;
        for (;;) {
            off_t frame_number = 0;
            unsigned char* audio = nullptr;
            std::size_t size = 0;
            // The audio pointer refers to memory owned by the handle, so a chunk has to be
            // consumed before the next call, which may overwrite it or free it through finish().
            int r = mpg123_decode_frame(handle_.get(), &frame_number, &audio, &size);
            // This result announces a format and is no audio yet; the stored format_ is attached
            // to the chunks that follow.
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
                format_ = PcmFormat{AUDIO_S16SYS, channels, static_cast<int>(rate)};
                continue;
            }
            if (r == MPG123_OK) {
                if (size == 0)
                    continue;
                chunk = PcmChunk{audio, size, format_};
                return true;
            }
            if (r == MPG123_NEED_MORE) {
                // With all input handed over, a request for more means the end, and an incomplete
                // last frame is given up.
                if (fed_ >= bytes_->size())
                    return finish();
                // A 40000-byte file goes in as pieces of 16384, 16384 and 7232 bytes.
                std::size_t n = std::min(kFeedBytes, bytes_->size() - fed_);
                if (mpg123_feed(handle_.get(), bytes_->data() + fed_, n) != MPG123_OK)
                    return finish();
                fed_ += n;
                continue;
            }
            // MPG123_DONE, or data mpg123 cannot get past: the sound ends here.
            return finish();
        }
    }

private:
    // Frees the handle at once and makes later next() calls return false without touching mpg123.
    bool finish() {
        handle_.reset();
        return false;
    }

    load::SharedBytes bytes_;
    UniqueMpg123 handle_;
    std::size_t fed_ = 0;
    PcmFormat format_;
};

// --- WAV ---

struct WavBufferDeleter {
    void operator()(Uint8* p) const { SDL_FreeWAV(p); }
};

constexpr std::size_t kWavChunkFrames = 1024;

// A cursor over samples already loaded in full. The byte count passed in must be a multiple of
// frame_bytes, which keeps each chunk on frame boundaries.
class WavDecoder final : public Decoder {
public:
    WavDecoder(std::unique_ptr<Uint8, WavBufferDeleter> samples, std::size_t bytes,
               PcmFormat format, std::size_t frame_bytes)
        : samples_(std::move(samples)), bytes_(bytes), format_(format), frame_bytes_(frame_bytes) {}

    bool next(PcmChunk& chunk) override {
        if (pos_ >= bytes_)
            return false;
        // With 4-byte frames a full chunk is 4096 bytes, so 10000 bytes come out as 4096, 4096 and
        // 1808.
        std::size_t n = std::min(bytes_ - pos_, kWavChunkFrames * frame_bytes_);
        chunk = PcmChunk{samples_.get() + pos_, n, format_};
        pos_ += n;
        return true;
    }

private:
    std::unique_ptr<Uint8, WavBufferDeleter> samples_;
    std::size_t bytes_;
    PcmFormat format_;
    std::size_t frame_bytes_;
    std::size_t pos_ = 0;
};

} // namespace

std::unique_ptr<Decoder> make_mp3_decoder(load::SharedBytes bytes) {
    return std::make_unique<Mp3Decoder>(std::move(bytes));
}

std::unique_ptr<Decoder> make_wav_decoder(const load::SharedBytes& bytes) {
    if (!bytes) {
        SDL_SetError("no data");
        return nullptr;
    }
    // SDL takes the size as an int, so a larger value would not survive the cast below.
    if (bytes->size() > static_cast<std::size_t>(INT_MAX)) {
        SDL_SetError("WAV file too large");
        return nullptr;
    }
    SDL_RWops* rw = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
    if (!rw)
        return nullptr;
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // The argument 1 makes SDL close rw on success and on failure alike, so no path here has to.
    // The samples land in a buffer of SDL's own, and the input bytes are not needed afterwards.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length))
        return nullptr;
    std::unique_ptr<Uint8, WavBufferDeleter> samples(buffer);
    PcmFormat format{spec.format, spec.channels, spec.freq};
    // Refuse here what the conversion could not take later.
    UniqueStream probe(
        SDL_NewAudioStream(format.format, format.channels, format.rate, AUDIO_F32SYS, 2, 44100));
    if (!probe)
        return nullptr;
    // 16-bit stereo gives 16 / 8 * 2 = 4 bytes per frame; a length of 4098 then leaves 4096 usable
    // bytes.
    std::size_t frame_bytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
    // The audio stream takes whole frames only; a cut-off last frame is dropped.
    std::size_t usable = length - length % frame_bytes;
    return std::make_unique<WavDecoder>(std::move(samples), usable, format, frame_bytes);
}

// Settling here releases threads blocked on the notice however the sound goes away. reached_end
// must be set before destruction, or a fully played sound counts as dropped.
SoundState::~SoundState() {
    if (notice)
        notice->settle(reached_end ? EndState::Ended : EndState::Dropped);
}

// Replaces any current stream, along with whatever it still held. On failure stream_ is null, and
// produce() then treats the input as finished.
bool SoundState::start_stream(const PcmFormat& from, const OutputFormat& to) {
    stream_.reset(SDL_NewAudioStream(from.format, static_cast<Uint8>(from.channels), from.rate,
                                     AUDIO_F32SYS, static_cast<Uint8>(to.channels),
                                     to.sample_rate));
    stream_from_ = from;
    stream_to_ = to;
    stream_flushed_ = false;
    return stream_ != nullptr;
}

// Needs a live stream_. After the flush nothing more is put into this stream; produce() drains it
// and then discards it.
void SoundState::finish_stream() {
    // A few frames of silence before the flush keep the converter from dropping the last
    // real frames.
    constexpr int kPadFrames = 32;
    // Room for 32 frames of 8 channels at 4 bytes per sample, 1024 bytes; 16-bit stereo uses 128
    // of them.
    std::array<Uint8, kPadFrames * 8 * 4> pad{};
    // Unsigned 8-bit samples rest at the midpoint 0x80, so zeros would be a loud offset and not
    // silence.
    Uint8 silence = stream_from_.format == AUDIO_U8 ? 0x80 : 0x00;
    std::size_t pad_bytes = static_cast<std::size_t>(kPadFrames) *
                            SDL_AUDIO_BITSIZE(stream_from_.format) / 8 *
                            static_cast<std::size_t>(stream_from_.channels);
    pad_bytes = std::min(pad_bytes, pad.size());
    std::memset(pad.data(), silence, pad_bytes);
    SDL_AudioStreamPut(stream_.get(), pad.data(), static_cast<int>(pad_bytes));
    SDL_AudioStreamFlush(stream_.get());
    stream_flushed_ = true;
}

// Each pass takes one step and loops: start a stream for a pending chunk, hand out converted
// frames, discard a drained stream, stop, or decode more. That order gets converted audio out
// before new input is read.
std::size_t SoundState::produce(const OutputFormat& to, float* out, std::size_t max_frames) {
    const std::size_t channels = static_cast<std::size_t>(to.channels);
    const std::size_t frame_bytes = sizeof(float) * channels;
    if (stream_ &&
        (stream_to_.sample_rate != to.sample_rate || stream_to_.channels != to.channels)) {
        // Another consumer format: what the old stream held is lost.
        stream_.reset();
        stream_flushed_ = false;
    }
    auto put = [&](const PcmChunk& chunk) {
        // A refused put ends the input, but the flush still lets frames already accepted be
        // played.
        if (SDL_AudioStreamPut(stream_.get(), chunk.data, static_cast<int>(chunk.bytes)) != 0) {
            input_done_ = true;
            finish_stream();
        }
    };
    std::size_t written = 0;
    while (written < max_frames) {
        if (!stream_ && has_pending_) {
            has_pending_ = false;
            if (start_stream(pending_.format, to))
                put(pending_);
            else
                input_done_ = true;
            continue;
        }
        if (stream_) {
            int available = SDL_AudioStreamAvailable(stream_.get());
            // Sizes here are in bytes, and a partial frame is left in the stream. For stereo
            // floats a frame is 8 bytes, so 100 available bytes yield at most 12 frames.
            if (available > 0 && static_cast<std::size_t>(available) >= frame_bytes) {
                std::size_t want = std::min(static_cast<std::size_t>(available) / frame_bytes,
                                            max_frames - written);
                int got = SDL_AudioStreamGet(stream_.get(), out + written * channels,
                                             static_cast<int>(want * frame_bytes));
                if (got > 0) {
                    written += static_cast<std::size_t>(got) / frame_bytes;
                    continue;
                }
            }
            // Less than one whole frame remains after the flush, so the stream is spent. Dropping
            // it lets the next pass start the pending chunk or reach the end.
            if (stream_flushed_) {
                stream_.reset();
                stream_flushed_ = false;
                continue;
            }
        }
        // Tested only after draining, so the tail flushed by finish_stream() is delivered before
        // the loop stops.
        if (input_done_)
            break;
        PcmChunk chunk;
        if (!decoder || !decoder->next(chunk)) {
            input_done_ = true;
            if (stream_)
                finish_stream();
            continue;
        }
        if (chunk.bytes == 0)
            continue;
        if (!stream_) {
            if (!start_stream(chunk.format, to)) {
                input_done_ = true;
                continue;
            }
        } else if (!(chunk.format == stream_from_)) {
            // The file changed its format: drain the old stream first.
            pending_ = chunk;
            // pending_ keeps only a pointer to the decoder's samples. They stay valid because the
            // decoder is not called again until this chunk has been put into its new stream.
            has_pending_ = true;
            finish_stream();
            continue;
        }
        put(chunk);
    }
    return written;
}

} // namespace detail

// --- EndNotice ---

bool EndNotice::wait() {
    // The predicate also covers a sound settled before the call, which returns at once. False
    // means the sound was dropped before its end.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->state != EndState::Pending; });
    return state_->state == EndState::Ended;
}

// Returns Pending if the timeout passes without a settlement.
EndState EndNotice::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->state != EndState::Pending; });
    return state_->state;
}

// --- Controller ---

void Controller::pause() {
    // Without Sound::pausable() the request is ignored, and nothing is remembered for later.
    if (control_->pausable.load())
        control_->paused.store(true);
}

void Controller::resume() {
    control_->paused.store(false);
}

bool Controller::paused() const {
    return control_->pausable.load() && control_->paused.load();
}

std::uint64_t Controller::frames_played() const {
    return control_->frames_played.load();
}

// --- Sound ---

Sound::Sound(std::unique_ptr<detail::SoundState> state) : state_(std::move(state)) {}
Sound::Sound(Sound&&) noexcept = default;
Sound& Sound::operator=(Sound&&) noexcept = default;
Sound::~Sound() = default;

// Parses the data up front, so a bad file is reported here, unlike in mp3(), where it only shows
// as a sound that ends early.
Result<Sound> Sound::wav(load::SharedBytes bytes) {
    auto decoder = detail::make_wav_decoder(bytes);
    if (!decoder)
        return Error{ErrorKind::InvalidData, SDL_GetError(), 0};
    auto state = std::make_unique<detail::SoundState>();
    state->decoder = std::move(decoder);
    return Sound(std::move(state));
}

Sound Sound::mp3(load::SharedBytes bytes) {
    auto state = std::make_unique<detail::SoundState>();
    state->decoder = detail::make_mp3_decoder(std::move(bytes));
    return Sound(std::move(state));
}

// Consumes the sound and leaves the source without state. Controllers taken earlier share the same
// Control, so they see the new flags.
Sound Sound::pausable(bool paused) && {
    state_->control->pausable.store(true);
    state_->control->paused.store(paused);
    return std::move(*this);
}

std::pair<Sound, EndNotice> Sound::with_end_notice() && {
    // The destructor settles only the notice stored last, so a replaced one must be settled now or
    // its waiters would block forever.
    if (state_->notice)
        state_->notice->settle(EndState::Dropped);
    state_->notice = std::make_shared<detail::NoticeState>();
    EndNotice notice(state_->notice);
    return {std::move(*this), std::move(notice)};
}

std::pair<Sound, Controller> Sound::controllable() && {
    Controller controller(state_->control);
    return {std::move(*this), std::move(controller)};
}

std::size_t Sound::decode_to(const OutputFormat& format, float* out, std::size_t max_frames) {
    // A moved-from Sound has no state and yields 0 frames.
    return state_ ? state_->produce(format, out, max_frames) : 0;
}

} // namespace orvane::platform::audio
