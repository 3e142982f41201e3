// Mutex<T>: data that is only reachable through a held lock.
#pragma once

#include <mutex>
#include <utility>

namespace orvane {

template <class T> class Mutex {
public:
    class Guard {
    public:
        explicit Guard(Mutex& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T& operator*() { return *value_; }
        T* operator->() { return value_; }
        T& get() { return *value_; }
        // The underlying lock, for condition variables and early release.
        std::unique_lock<std::mutex>& unique_lock() { return lock_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    template <class... Args>
    explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    T value_;
};

} // namespace orvane
