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
    LazyShared(const LazyShared& other) : slot_(other.get()) {}
    LazyShared(LazyShared&& other) noexcept : slot_(other.slot_.exchange(nullptr)) {}
    LazyShared& operator=(const LazyShared& other) {
        if (this != &other)
            slot_.store(other.get());
        return *this;
    }
    LazyShared& operator=(LazyShared&& other) noexcept {
        if (this != &other)
            slot_.store(other.slot_.exchange(nullptr));
        return *this;
    }
    ~LazyShared() = default;

    // The slot, made now if there is none yet.
    std::shared_ptr<T> get() const {
        std::shared_ptr<T> current = slot_.load(std::memory_order_acquire);
        if (current)
            return current;
        auto made = std::make_shared<T>();
        if (slot_.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return made;
        return current; // another thread made it first
    }
    // The slot if one has been made; never makes one.
    std::shared_ptr<T> existing() const { return slot_.load(std::memory_order_acquire); }
    bool made() const { return existing() != nullptr; }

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
    mutable std::atomic<std::shared_ptr<T>> slot_;
};

} // namespace orvane::data
