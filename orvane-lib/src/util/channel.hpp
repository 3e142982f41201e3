// An unbounded multi-producer channel between threads, with a timed receive.
// The channel is closed for the receiver when every Sender is gone, and for senders when the
// Receiver is gone. Producers fed by outside peers use send_bounded, which holds them back
// while the receiver is behind, so a fast peer cannot fill memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

template <class T> class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable space; // an item was taken, or the receiver is gone
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiver_alive = true;
        bool woken = false; // see Sender::wake
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { add(); }
        Sender(const Sender& o) : state_(o.state_) { add(); }
        Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
        Sender& operator=(Sender o) {
            std::swap(state_, o.state_);
            return *this;
        }
        ~Sender() { release(); }

        // Never waits. False when the receiver is gone (the item is dropped).
        bool send(T item) const {
            if (!state_)
                return false;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive)
                    return false;
                state_->items.push_back(std::move(item));
            }
            state_->ready.notify_one();
            return true;
        }
        // Waits while `limit` or more items are queued. False when the receiver is gone.
        bool send_bounded(T item, std::size_t limit) const {
            if (!state_)
                return false;
            {
                std::unique_lock lock(state_->mutex);
                state_->space.wait(
                    lock, [&] { return !state_->receiver_alive || state_->items.size() < limit; });
                if (!state_->receiver_alive)
                    return false;
                state_->items.push_back(std::move(item));
            }
            state_->ready.notify_one();
            return true;
        }
        // Makes the receiver's current (or next) recv_timeout return Timeout at once, without an
        // item, so that it can look at something other than the channel (a stop request).
        void wake() const {
            if (!state_)
                return;
            {
                std::lock_guard lock(state_->mutex);
                state_->woken = true;
            }
            state_->ready.notify_all();
        }
        bool valid() const { return state_ != nullptr; }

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
            bool last;
            {
                std::lock_guard lock(state_->mutex);
                last = --state_->senders == 0;
            }
            if (last)
                state_->ready.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    enum class RecvStatus { Item, Timeout, Closed };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (state_) {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
                state_->items.clear();
            }
            if (state_)
                state_->space.notify_all();
        }

        // Waits up to `timeout` for an item; Closed when empty and no sender is left; Timeout
        // also early when a sender called wake().
        template <class Rep, class Period>
        RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout) {
            std::unique_lock lock(state_->mutex);
            bool got = state_->ready.wait_for(lock, timeout, [&] {
                return !state_->items.empty() || state_->senders == 0 || state_->woken;
            });
            if (!state_->items.empty()) {
                out = std::move(state_->items.front());
                state_->items.pop_front();
                state_->space.notify_one();
                return RecvStatus::Item;
            }
            if (std::exchange(state_->woken, false))
                return RecvStatus::Timeout;
            return got ? RecvStatus::Closed : RecvStatus::Timeout;
        }

        std::optional<T> try_recv() {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty())
                return std::nullopt;
            T out = std::move(state_->items.front());
            state_->items.pop_front();
            state_->space.notify_one();
            return out;
        }

        // Waits for an item; nullopt once closed.
        std::optional<T> recv() {
            std::unique_lock lock(state_->mutex);
            state_->ready.wait(lock,
                               [&] { return !state_->items.empty() || state_->senders == 0; });
            if (state_->items.empty())
                return std::nullopt;
            T out = std::move(state_->items.front());
            state_->items.pop_front();
            state_->space.notify_one();
            return out;
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

} // namespace orvane
