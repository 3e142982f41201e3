// The sound manager: an SDL output device, a decoder thread and the mixing callback.
//
// Each playing sound is a Voice with its own ring of converted frames. The decoder thread keeps
// every ring filled ahead of time and owns the voices; the device callback only reads rings and
// atomics. Voices pass between the two through lock-free queues: "add" from the decoder thread,
// "released" back once the callback has let go of a voice (removed, or played to its end), and
// only then does the decoder thread destroy it and settle its end notice.
//
// The decoder thread sleeps on a semaphore. The callback posts it (sem_post neither blocks nor
// allocates) when a ring has fallen below half, or when it has released a voice; play() and
// clear() post it too. So the thread wakes a few times per second while a sound plays and not
// at all while the device is silent.
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/ring.hpp"
#include "platform/audio/sound_state.hpp"

namespace orvane::platform::audio {

namespace detail {

namespace {

constexpr std::size_t kMaxVoices = 16;
// About 0.37 s at 44.1 kHz: a decoder thread that is late by a few wake-ups causes no gap.
constexpr std::size_t kRingFrames = std::size_t{1} << 14;
// Only a safety net: the semaphore is what wakes the decoder thread.
constexpr long kFallbackWakeNanos = 1'000'000'000;
constexpr Uint16 kBufferFrames = 1024;

} // namespace

struct Voice {
    Voice(std::unique_ptr<SoundState> s, std::size_t channels)
        : sound(std::move(s)), control(sound->control.get()), ring(kRingFrames, channels) {}

    std::unique_ptr<SoundState> sound; // decoder thread only
    Control* control;                  // kept alive by `sound`
    FrameRing ring;
    std::atomic<bool> removed{false};
    std::atomic<bool> decode_done{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> refill_requested{false};
    bool in_callback = false; // decoder thread only
    bool released = false;    // decoder thread only
};

class Engine {
public:
    Engine() { ::sem_init(&wake_, 0, 0); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Status open() {
        // SDL's own SIGINT/SIGTERM handlers only queue a quit event that a program playing
        // sound never reads; the server handles those signals itself.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return Error::other(SDL_GetError());
        subsystem_ = true;
        SDL_AudioSpec want{};
        want.freq = 44100;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kBufferFrames;
        want.callback = &Engine::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device_ == 0)
            return Error::other(SDL_GetError());
        format_ = OutputFormat{have.freq, have.channels};
        buffer_frames_ = have.samples;
        thread_ = std::thread([this] { run(); });
        SDL_PauseAudioDevice(device_, 0);
        return {};
    }

    ~Engine() {
        // The callback is gone for good once the device is closed; only then may voices die.
        if (device_ != 0)
            SDL_CloseAudioDevice(device_);
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            ::sem_post(&wake_);
            thread_.join();
        }
        live_.clear();
        incoming_.clear();
        if (subsystem_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ::sem_destroy(&wake_);
    }

    void play(std::unique_ptr<SoundState> sound) {
        if (!sound)
            return;
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(sound));
        }
        ::sem_post(&wake_);
    }

    void clear() {
        std::vector<std::unique_ptr<SoundState>> dropped;
        {
            std::lock_guard lock(mutex_);
            for (auto& v : live_)
                v->removed.store(true, std::memory_order_release);
            dropped = std::move(incoming_);
            incoming_.clear();
        }
        ::sem_post(&wake_);
        // Destroyed outside the lock: their notices wake watchers.
        dropped.clear();
    }

    OutputFormat format() const { return format_; }
    int buffer_frames() const { return buffer_frames_; }

private:
    // --- device callback thread: no locks, no allocation ---

    static void callback(void* userdata, Uint8* stream, int len) {
        static_cast<Engine*>(userdata)->mix(reinterpret_cast<float*>(stream),
                                            static_cast<std::size_t>(len));
    }

    void mix(float* out, std::size_t bytes) {
        const std::size_t channels = static_cast<std::size_t>(format_.channels);
        const std::size_t frames = bytes / (sizeof(float) * channels);
        std::fill(out, out + frames * channels, 0.0f);
        Voice* added = nullptr;
        while (to_callback_.pop(added)) {
            if (cb_count_ < kMaxVoices)
                cb_voices_[cb_count_++] = added;
            else
                from_callback_.push(added);
        }
        for (std::size_t i = 0; i < cb_count_;) {
            Voice* v = cb_voices_[i];
            bool release = v->removed.load(std::memory_order_acquire);
            if (!release && !(v->control->pausable.load(std::memory_order_relaxed) &&
                              v->control->paused.load(std::memory_order_relaxed))) {
                bool done = v->decode_done.load(std::memory_order_acquire);
                std::size_t got = v->ring.mix_into(out, frames);
                v->control->frames_played.fetch_add(got, std::memory_order_relaxed);
                std::size_t left = v->ring.available();
                if (done && left == 0) {
                    v->ended.store(true, std::memory_order_release);
                    release = true;
                } else if (!done && left < kRingFrames / 2 &&
                           !v->refill_requested.exchange(true, std::memory_order_acq_rel)) {
                    ::sem_post(&wake_);
                }
            }
            if (release) {
                from_callback_.push(v);
                cb_voices_[i] = cb_voices_[--cb_count_];
                ::sem_post(&wake_);
            } else {
                ++i;
            }
        }
        for (std::size_t i = 0; i < frames * channels; ++i)
            out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }

    // --- decoder thread: takes mutex_ only to change live_ and take incoming_ ---

    void sleep() {
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kFallbackWakeNanos;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
        deadline.tv_nsec %= 1'000'000'000;
        while (::sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
        // One pass serves every post made so far.
        while (::sem_trywait(&wake_) == 0) {
        }
    }

    void run() {
        std::unique_lock lock(mutex_, std::defer_lock);
        for (;;) {
            sleep();
            lock.lock();
            if (stopping_)
                return;
            for (auto& sound : incoming_)
                live_.push_back(std::make_unique<Voice>(
                    std::move(sound), static_cast<std::size_t>(format_.channels)));
            incoming_.clear();
            lock.unlock();

            service();

            std::vector<std::unique_ptr<Voice>> dead;
            lock.lock();
            for (auto it = live_.begin(); it != live_.end();) {
                Voice& v = **it;
                if (v.released || (v.removed.load(std::memory_order_acquire) && !v.in_callback)) {
                    dead.push_back(std::move(*it));
                    it = live_.erase(it);
                } else {
                    ++it;
                }
            }
            lock.unlock();
            for (auto& v : dead)
                v->sound->reached_end = v->ended.load(std::memory_order_acquire);
            dead.clear(); // settles the end notices
        }
    }

    // Reads live_ without the lock: only this thread changes it.
    void service() {
        Voice* gone = nullptr;
        while (from_callback_.pop(gone)) {
            gone->in_callback = false;
            gone->released = true;
            --in_callback_count_;
        }
        for (auto& vp : live_) {
            Voice& v = *vp;
            if (v.released || v.removed.load(std::memory_order_acquire))
                continue;
            if (!v.decode_done.load(std::memory_order_relaxed))
                fill(v);
            if (!v.in_callback && in_callback_count_ < kMaxVoices && to_callback_.push(&v)) {
                v.in_callback = true;
                ++in_callback_count_;
            }
        }
    }

    void fill(Voice& v) {
        v.refill_requested.store(false, std::memory_order_release);
        for (;;) {
            std::size_t room = 0;
            float* region = v.ring.write_region(room);
            if (room == 0)
                return;
            std::size_t n = v.sound->produce(format_, region, room);
            v.ring.commit(n);
            if (n < room) {
                v.decode_done.store(true, std::memory_order_release);
                return;
            }
        }
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
    OutputFormat format_;
    int buffer_frames_ = 0;

    // Callback side.
    std::array<Voice*, kMaxVoices> cb_voices_{};
    std::size_t cb_count_ = 0;
    SpscQueue<Voice*, 64> to_callback_;
    SpscQueue<Voice*, 64> from_callback_;

    // Decoder thread side.
    std::thread thread_;
    std::mutex mutex_;
    sem_t wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<SoundState>> incoming_;
    std::vector<std::unique_ptr<Voice>> live_;
    std::size_t in_callback_count_ = 0;
};

} // namespace detail

SoundManager::SoundManager(std::unique_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
SoundManager::SoundManager(SoundManager&&) noexcept = default;
SoundManager& SoundManager::operator=(SoundManager&&) noexcept = default;
SoundManager::~SoundManager() = default;

Result<SoundManager> SoundManager::open_default() {
    auto engine = std::make_unique<detail::Engine>();
    ORVANE_TRY(engine->open());
    return SoundManager(std::move(engine));
}

const char* SoundManager::how_to_choose() {
    return "Choose the audio output with SDL's environment variables: SDL_AUDIODRIVER names the "
           "driver (pulseaudio, pipewire, alsa, ...; AUDIODEV names the device), "
           "SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE=FILE plays into a file, "
           "SDL_AUDIODRIVER=dummy plays into nothing.";
}

void SoundManager::play(Sound sound) {
    engine_->play(std::move(sound.state_));
}

void SoundManager::clear() {
    engine_->clear();
}

OutputFormat SoundManager::format() const {
    return engine_->format();
}

int SoundManager::buffer_frames() const {
    return engine_->buffer_frames();
}

} // namespace orvane::platform::audio
