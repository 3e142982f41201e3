// Box<T>: an owned, never-null value on the heap with value semantics (copies are deep).
// Lets recursive tree types hold one child by value.
#pragma once

#include <memory>
#include <utility>

namespace orvane {

template <class T> class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&& other) noexcept =
        default; // the moved-from box is empty and may only be destroyed or assigned
    Box& operator=(const Box& other) {
        if (this != &other)
            ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&& other) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    T& get() { return *ptr_; }
    const T& get() const { return *ptr_; }

    bool operator==(const Box& o) const { return *ptr_ == *o.ptr_; }

private:
    std::unique_ptr<T> ptr_;
};

} // namespace orvane
