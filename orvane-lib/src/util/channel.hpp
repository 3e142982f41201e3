// The one channel between threads: multi-producer, single receiver, unbounded unless a sender
// asks for a bound.
//
// The channel is closed for the receiver when every Sender is gone, and for senders when the
// Receiver is gone. Four ways to send:
// - send: never waits; the system's own producers (the server loop's senders, the broadcast).
// - send_or_drop: never waits; drops the item while `limit` items are queued (senders that hold
//   a lock and must not stall).
// - send_bounded: waits while `limit` items are queued, so a producer fed by an outside peer
//   cannot outrun the receiver and fill memory.
// - send_within: never waits; each item carries a cost in bytes, and an item that would take
//   the queued total past a budget breaks the channel instead (the queued items are dropped and
//   both sides see it closed), so a receiver that falls behind is cut off rather than waited
//   for. One item is always taken into an empty queue, however large.
// The receiver waits (recv, recv_timeout) or polls (try_recv, poll); a receiver that cannot
// wait on a thread, such as an event loop, can ask to be told of every item (on_send). A sender
// can end a wait in recv_timeout without an item (wake), for the receiver to look elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

template <class T> class Channel {
    struct Entry {
        T item;
        std::size_t cost = 0;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::condition_variable space; // an item was taken, or the receiver is gone
        std::deque<Entry> items;
        std::size_t queued_cost = 0;
        std::size_t senders = 0;
        bool receiver_alive = true;
        bool woken = false;  // see Sender::wake
        bool broken = false; // a send_within went past its budget
        std::function<void()> on_send;

        // Called with the mutex held after an item was queued or the channel closed.
        void changed() {
            ready.notify_one();
            if (on_send)
                on_send();
        }
        T take_front() {
            T out = std::move(items.front().item);
            queued_cost -= items.front().cost;
            items.pop_front();
            space.notify_one();
            return out;
        }
        bool closed_for_receiver() const { return broken || (items.empty() && senders == 0); }
    };

public:
    enum class SendStatus { Sent, Closed, OverBudget };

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
            return send_or_drop(std::move(item), std::numeric_limits<std::size_t>::max());
        }
        // Never waits: drops the item when `limit` or more are queued. False when it was
        // dropped or the receiver is gone. For senders that must not stall (they hold a lock).
        bool send_or_drop(T item, std::size_t limit) const {
            if (!state_)
                return false;
            std::lock_guard lock(state_->mutex);
            if (!open_locked() || state_->items.size() >= limit)
                return false;
            state_->items.push_back({std::move(item), 0});
            state_->changed();
            return true;
        }
        // Waits while `limit` or more items are queued. False when the receiver is gone.
        bool send_bounded(T item, std::size_t limit) const {
            if (!state_)
                return false;
            std::unique_lock lock(state_->mutex);
            state_->space.wait(lock,
                               [&] { return !open_locked() || state_->items.size() < limit; });
            if (!open_locked())
                return false;
            state_->items.push_back({std::move(item), 0});
            state_->changed();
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
        // Never waits. OverBudget: the item would have taken the queued cost past `budget`; the
        // channel is broken (see above) and every later send answers Closed.
        SendStatus send_within(T item, std::size_t cost, std::size_t budget) const {
            if (!state_)
                return SendStatus::Closed;
            std::deque<Entry> dropped; // destroyed after the lock is released
            std::lock_guard lock(state_->mutex);
            if (!open_locked())
                return SendStatus::Closed;
            if (!state_->items.empty() && state_->queued_cost + cost > budget) {
                state_->broken = true;
                dropped.swap(state_->items);
                state_->queued_cost = 0;
                state_->space.notify_all();
                state_->changed();
                return SendStatus::OverBudget;
            }
            state_->items.push_back({std::move(item), cost});
            state_->queued_cost += cost;
            state_->changed();
            return SendStatus::Sent;
        }
        bool valid() const { return state_ != nullptr; }
        // False once the receiver is gone or the channel broke.
        bool is_open() const {
            if (!state_)
                return false;
            std::lock_guard lock(state_->mutex);
            return open_locked();
        }

    private:
        bool open_locked() const { return state_->receiver_alive && !state_->broken; }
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
                if (--state_->senders == 0) {
                    state_->ready.notify_all();
                    if (state_->on_send)
                        state_->on_send();
                }
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    // Timeout: nothing arrived in time (recv_timeout), or nothing is queued now (poll).
    enum class RecvStatus { Item, Timeout, Closed };

    struct Polled {
        RecvStatus status = RecvStatus::Timeout;
        std::optional<T> item; // set exactly when status is Item
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                close();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // Waits up to `timeout` for an item; Closed when empty and no sender is left; Timeout
        // also early when a sender called wake().
        template <class Rep, class Period>
        RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout) {
            std::unique_lock lock(state_->mutex);
            bool got = state_->ready.wait_for(lock, timeout, [&] {
                return !state_->items.empty() || state_->closed_for_receiver() || state_->woken;
            });
            if (!state_->items.empty()) {
                out = state_->take_front();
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
            return state_->take_front();
        }

        // Never waits, and tells an empty channel from a closed one. Queued items are handed
        // out before Closed, except after a break, which drops them.
        Polled poll() {
            std::lock_guard lock(state_->mutex);
            if (!state_->items.empty())
                return {RecvStatus::Item, state_->take_front()};
            return {state_->closed_for_receiver() ? RecvStatus::Closed : RecvStatus::Timeout,
                    std::nullopt};
        }

        // Waits for an item; nullopt once closed.
        std::optional<T> recv() {
            std::unique_lock lock(state_->mutex);
            state_->ready.wait(
                lock, [&] { return !state_->items.empty() || state_->closed_for_receiver(); });
            if (state_->items.empty())
                return std::nullopt;
            return state_->take_front();
        }

        // True when poll would answer Closed.
        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->items.empty() && state_->closed_for_receiver();
        }

        // `notify` is called after every item queued from now on and when the channel closes
        // for this receiver. It runs on the sending thread with the channel's lock held, so it
        // must only hand the news on (post a task, set a flag) and never touch the channel.
        // Once this receiver is gone it is never called again.
        void on_send(std::function<void()> notify) {
            std::lock_guard lock(state_->mutex);
            state_->on_send = std::move(notify);
        }

    private:
        void close() {
            if (!state_)
                return;
            std::deque<Entry> dropped; // destroyed outside the lock
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
                dropped.swap(state_->items);
                state_->queued_cost = 0;
                state_->on_send = nullptr;
                state_->space.notify_all();
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        return {Sender(s), Receiver(s)};
    }
};

} // namespace orvane
