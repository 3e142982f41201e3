// Lock-free single-producer, single-consumer buffers between the decoder thread and the device
// callback. Neither side ever waits or allocates after construction.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace orvane::platform::audio::detail {

// Interleaved float frames. Positions count frames written/read since construction.
class FrameRing {
public:
    // capacity_frames must be a power of two.
    FrameRing(std::size_t capacity_frames, std::size_t channels)
        : data_(capacity_frames * channels), capacity_(capacity_frames), channels_(channels) {}

    // Producer: the contiguous free region (may be shorter than all free space at the wrap).
    float* write_region(std::size_t& frames) {
        std::size_t w = write_.load(std::memory_order_relaxed);
        std::size_t r = read_.load(std::memory_order_acquire);
        std::size_t free = capacity_ - (w - r);
        std::size_t start = w & (capacity_ - 1);
        frames = std::min(free, capacity_ - start);
        return data_.data() + start * channels_;
    }
    // Producer: publishes frames written into the region.
    void commit(std::size_t frames) {
        write_.store(write_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }

    // Consumer: adds up to `frames` frames onto `out`; returns how many it took.
    std::size_t mix_into(float* out, std::size_t frames) {
        std::size_t r = read_.load(std::memory_order_relaxed);
        std::size_t w = write_.load(std::memory_order_acquire);
        std::size_t n = std::min(frames, w - r);
        for (std::size_t done = 0; done < n;) {
            std::size_t start = (r + done) & (capacity_ - 1);
            std::size_t run = std::min(n - done, capacity_ - start);
            const float* src = data_.data() + start * channels_;
            float* dst = out + done * channels_;
            for (std::size_t i = 0; i < run * channels_; ++i)
                dst[i] += src[i];
            done += run;
        }
        read_.store(r + n, std::memory_order_release);
        return n;
    }
    // Consumer: frames ready to read.
    std::size_t available() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }

private:
    std::vector<float> data_;
    std::size_t capacity_;
    std::size_t channels_;
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

// A fixed-size queue of small values.
template <class T, std::size_t N> class SpscQueue {
    static_assert((N & (N - 1)) == 0, "N must be a power of two");

public:
    bool push(T item) {
        std::size_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) == N)
            return false;
        items_[t & (N - 1)] = item;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& item) {
        std::size_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire))
            return false;
        item = items_[h & (N - 1)];
        head_.store(h + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, N> items_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

} // namespace orvane::platform::audio::detail
