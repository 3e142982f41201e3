// Real audio output captured to a file: SDL's "disk" driver writes exactly the PCM that the
// device callback produced. Set up before the device is opened; read after it is closed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace orvane::test {

class DiskAudio {
public:
    // paced: real-time output (SDL's default for the disk driver); otherwise as fast as possible.
    explicit DiskAudio(bool paced = true) : file_(dir_ / "out.raw") {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        if (paced)
            ::unsetenv("SDL_DISKAUDIODELAY");
        else
            ::setenv("SDL_DISKAUDIODELAY", "0", 1);
    }

    const fs::path& file() const { return file_; }

    // Bytes the device has written so far.
    std::uintmax_t bytes_written() const {
        std::error_code ec;
        const auto size = fs::file_size(file_, ec);
        return ec ? 0 : size;
    }

    // Waits until the device has written `times` more times (it goes on writing silence while
    // nothing plays): a bound on the device's progress instead of a sleep.
    bool wait_for_device_writes(int times, std::chrono::milliseconds timeout) const {
        for (int i = 0; i < times; ++i) {
            const auto before = bytes_written();
            if (!wait_until([&] { return bytes_written() > before; }, timeout))
                return false;
        }
        return true;
    }

    // Interleaved 32-bit float samples written so far.
    std::vector<float> samples() const {
        const std::string raw = read_file(file_);
        std::vector<float> out(raw.size() / sizeof(float));
        std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
        return out;
    }

private:
    TempDir dir_;
    fs::path file_;
};

// Frame indices [first, last] of the non-silent part (|sample| > threshold); {0, -1} if silent.
struct Span {
    std::ptrdiff_t first = 0;
    std::ptrdiff_t last = -1;
    std::ptrdiff_t frames() const { return last - first + 1; }
};

inline Span audible_span(const std::vector<float>& s, int channels, float threshold = 1e-4f) {
    std::ptrdiff_t frames = static_cast<std::ptrdiff_t>(s.size()) / channels;
    Span span;
    bool found = false;
    for (std::ptrdiff_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            if (std::fabs(s[static_cast<std::size_t>(f * channels + c)]) > threshold) {
                if (!found)
                    span.first = f;
                found = true;
                span.last = f;
            }
        }
    }
    if (!found)
        return {0, -1};
    return span;
}

// First channel of float frames [first, first+count) as 16-bit samples (for dominant_frequency).
inline std::vector<std::int16_t> first_channel_s16(const std::vector<float>& s, int channels,
                                                   std::ptrdiff_t first, std::ptrdiff_t count) {
    std::vector<std::int16_t> out;
    for (std::ptrdiff_t f = first; f < first + count; ++f)
        out.push_back(static_cast<std::int16_t>(
            std::lround(s[static_cast<std::size_t>(f * channels)] * 32767.0f)));
    return out;
}

// The frames without leading and trailing all-zero frames, and with every run of at least
// min_run all-zero frames inside cut out.
inline std::vector<float> without_silence(const std::vector<float>& s, int channels,
                                          std::size_t min_run) {
    std::size_t ch = static_cast<std::size_t>(channels);
    std::size_t frames = s.size() / ch;
    auto zero = [&](std::size_t f) {
        for (std::size_t c = 0; c < ch; ++c)
            if (s[f * ch + c] != 0.0f)
                return false;
        return true;
    };
    std::vector<float> out;
    for (std::size_t f = 0; f < frames;) {
        std::size_t run = 0;
        while (f + run < frames && zero(f + run))
            ++run;
        if (run >= min_run || f == 0 || f + run == frames) {
            f += run;
            continue;
        }
        std::size_t end = f + std::max<std::size_t>(run, 1);
        for (; f < end && f < frames; ++f)
            for (std::size_t c = 0; c < ch; ++c)
                out.push_back(s[f * ch + c]);
    }
    return out;
}

} // namespace orvane::test
