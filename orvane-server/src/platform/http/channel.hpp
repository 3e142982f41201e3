// The runtime's two channels.
//
// BoundedChannel: a fixed capacity; a plain thread's send blocks while the channel is full.
// Start-up receives the server loop's command sender through one of capacity 2.
//
// UnboundedChannel: a send that never waits, from any thread; a receive that never waits and
// tells an empty channel from a closed one. Each web event stream reads one.
//
// Both close for the receiver once every Sender is gone and for senders once the Receiver is
// gone; items still queued when the Receiver goes are dropped with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::platform::http {

namespace detail {

template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed; // an item, a free slot, or a side gone
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

// Shared sender bookkeeping: copies count as senders; the last one gone closes the channel.
template <class T> class SenderBase {
public:
    SenderBase() = default;
    explicit SenderBase(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) { add(); }
    SenderBase(const SenderBase& o) : state_(o.state_) { add(); }
    SenderBase(SenderBase&& o) noexcept : state_(std::move(o.state_)) {}
    SenderBase& operator=(SenderBase o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~SenderBase() { release(); }

    // False once the receiver is gone (or for a default-constructed sender).
    bool is_open() const {
        if (!state_)
            return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

protected:
    std::shared_ptr<ChannelState<T>> state_;

private:
    void add() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void release() {
        if (!state_)
            return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->changed.notify_all();
        state_.reset();
    }
};

template <class T> class ReceiverBase {
public:
    explicit ReceiverBase(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
    ReceiverBase(ReceiverBase&&) noexcept = default;
    ReceiverBase& operator=(ReceiverBase&& o) noexcept {
        if (this != &o) {
            close();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~ReceiverBase() { close(); }

protected:
    void close() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items); // destroyed outside the lock
        }
        state_->changed.notify_all();
        state_.reset();
    }
    std::shared_ptr<ChannelState<T>> state_;
};

} // namespace detail

template <class T> class BoundedChannel {
public:
    class Sender : public detail::SenderBase<T> {
    public:
        using detail::SenderBase<T>::SenderBase;
        Sender(std::shared_ptr<detail::ChannelState<T>> s, std::size_t capacity)
            : detail::SenderBase<T>(std::move(s)), capacity_(capacity) {}

        // Waits while the channel is full; false (item dropped) once the receiver is gone.
        bool send(T item) const {
            auto& st = this->state_;
            if (!st)
                return false;
            {
                std::unique_lock lock(st->mutex);
                st->changed.wait(
                    lock, [&] { return !st->receiver_alive || st->items.size() < capacity_; });
                if (!st->receiver_alive)
                    return false;
                st->items.push_back(std::move(item));
            }
            st->changed.notify_all();
            return true;
        }

    private:
        std::size_t capacity_ = 1;
    };

    class Receiver : public detail::ReceiverBase<T> {
    public:
        using detail::ReceiverBase<T>::ReceiverBase;

        // Waits for the next item; nullopt once the channel is empty and every sender is gone.
        std::optional<T> recv() {
            auto& st = this->state_;
            std::optional<T> out;
            {
                std::unique_lock lock(st->mutex);
                st->changed.wait(lock, [&] { return !st->items.empty() || st->senders == 0; });
                if (st->items.empty())
                    return std::nullopt;
                out.emplace(std::move(st->items.front()));
                st->items.pop_front();
            }
            st->changed.notify_all(); // a slot is free
            return out;
        }
    };

    // capacity 0 is taken as 1: a send must be able to complete.
    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto s = std::make_shared<detail::ChannelState<T>>();
        return {Sender(s, capacity == 0 ? 1 : capacity), Receiver(s)};
    }
};

template <class T> class UnboundedChannel {
public:
    class Sender : public detail::SenderBase<T> {
    public:
        using detail::SenderBase<T>::SenderBase;

        // Never waits; false (item dropped) once the receiver is gone.
        bool send(T item) const {
            auto& st = this->state_;
            if (!st)
                return false;
            std::lock_guard lock(st->mutex);
            if (!st->receiver_alive)
                return false;
            st->items.push_back(std::move(item));
            return true;
        }
    };

    enum class Status { Item, Empty, Closed };

    struct Received {
        Status status = Status::Empty;
        std::optional<T> item; // set exactly when status is Item
    };

    class Receiver : public detail::ReceiverBase<T> {
    public:
        using detail::ReceiverBase<T>::ReceiverBase;

        // Never waits. Queued items are handed out before the channel reports Closed.
        Received try_recv() {
            auto& st = this->state_;
            std::lock_guard lock(st->mutex);
            if (st->items.empty())
                return {st->senders == 0 ? Status::Closed : Status::Empty, std::nullopt};
            Received r{Status::Item, std::move(st->items.front())};
            st->items.pop_front();
            return r;
        }
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<detail::ChannelState<T>>();
        return {Sender(s), Receiver(s)};
    }
};

} // namespace orvane::platform::http
