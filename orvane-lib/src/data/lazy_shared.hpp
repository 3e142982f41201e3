// LazyShared<T>: a slot shared between copies of a record, made on first use.
//
// Most records never use theirs (few songs of a large library are ever cached), so no slot is
// allocated until one is needed. A copy shares the slot of its source, making it first if there
// is none yet, so bytes cached through either copy are seen through the other. Making the slot
// is safe from several threads at once: a shared const record may be copied on two threads.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>

namespace orvane::data {

template <class T> class LazyShared {
public:
    LazyShared() = default;
    LazyShared(const LazyShared& other) : slot_(hold(other.get())) {}
    // A record being moved from belongs to the mover alone: no other thread can make its slot
    // meanwhile, so plain loads and stores do (records are moved often while a library loads).
    LazyShared(LazyShared&& other) noexcept : slot_(other.take()) {}
    LazyShared& operator=(const LazyShared& other) {
        if (this != &other)
            delete slot_.exchange(hold(other.get()));
        return *this;
    }
    LazyShared& operator=(LazyShared&& other) noexcept {
        if (this != &other) {
            delete slot_.load(std::memory_order_relaxed);
            slot_.store(other.take(), std::memory_order_relaxed);
        }
        return *this;
    }
    ~LazyShared() { delete slot_.load(); }

    // The slot, made now if there is none yet.
    std::shared_ptr<T> get() const {
        if (const std::shared_ptr<T>* held = slot_.load(std::memory_order_acquire))
            return *held;
        std::shared_ptr<T>* made = hold(std::make_shared<T>());
        std::shared_ptr<T>* expected = nullptr;
        if (slot_.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return *made;
        delete made; // another thread made it first
        return *expected;
    }
    // The slot if one has been made; never makes one.
    std::shared_ptr<T> existing() const {
        const std::shared_ptr<T>* held = slot_.load(std::memory_order_acquire);
        return held ? *held : nullptr;
    }
    bool made() const { return slot_.load(std::memory_order_acquire) != nullptr; }

    // The handle keeps the slot alive, so the pointer stays valid as long as the handle.
    T* operator->() const { return get().get(); }
    T& operator*() const { return *get(); }
    operator std::shared_ptr<T>() const { return get(); }
    operator std::weak_ptr<T>() const { return get(); }

    // Whether both share one slot (making the slots: two records without one are not one).
    friend bool operator==(const LazyShared& a, const LazyShared& b) { return a.get() == b.get(); }
    friend std::ostream& operator<<(std::ostream& os, const LazyShared& s) {
        return os << s.existing().get();
    }

private:
    std::shared_ptr<T>* take() noexcept {
        std::shared_ptr<T>* held = slot_.load(std::memory_order_relaxed);
        slot_.store(nullptr, std::memory_order_relaxed);
        return held;
    }
    static std::shared_ptr<T>* hold(std::shared_ptr<T> slot) {
        return new std::shared_ptr<T>(std::move(slot));
    }

    // One pointer in the record; the share it points to is set once and then only read, so
    // threads may copy it at once. Made, replaced and freed only by the record's owner, except
    // for the one first making, which any thread may win.
    mutable std::atomic<std::shared_ptr<T>*> slot_{nullptr};
};

} // namespace orvane::data
