#include "server/writer_pool.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "util/log.hpp"
#include "util/unique_fd.hpp"

namespace orvane::server {

namespace {

using Clock = std::chrono::steady_clock;

// The epoll key of a worker's wake-up descriptor; connections count up from 0.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
// Buffers handed to one sendmsg.
constexpr std::size_t kIovecs = 16;
// After this many bytes in one turn a connection waits for the others of its thread.
constexpr std::size_t kTurnBytes = 1u << 20;

Error closed_error() {
    return Error{ErrorKind::Closed, "the connection has been dropped", 0};
}

// Bytes the kernel holds for the socket that its peer has not acknowledged (sent or not), or
// -1. While we write nothing, this shrinks exactly as the peer takes bytes.
long unacknowledged_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// How often a thread looks at what the peers of its waiting connections took: a few times per
// stall time-out, so a peer is dropped between one and one and a quarter of it after its last
// byte.
std::chrono::milliseconds progress_check_interval(std::chrono::milliseconds stall_timeout) {
    return std::max(stall_timeout / 4, std::chrono::milliseconds(1));
}

} // namespace

// --- one connection's queue ------------------------------------------------------------------
//
// Pushed by any thread, taken only by its worker. `scheduled` says that the worker has the
// connection in hand (about to send, or waiting for the socket to take more), so a push needs
// no wake-up; the worker clears it when the queue is empty.
//
// While the pool serves no more connections than it has threads, a write that finds the queue
// idle is first offered to the socket by the caller itself (non-blocking, so it never waits on
// the peer): a lone client then gets its bytes without a hand-over to another thread. With more
// connections the threads take all sending, so the kernel's work spreads over several cores.
struct MainConnectionWriter::Outbound {
    Outbound(net::TcpStream s, std::uint64_t k, WriterLimits l,
             std::shared_ptr<std::atomic<std::size_t>> live_count, std::size_t inline_up_to,
             std::shared_ptr<void> slot)
        : stream(std::move(s)), key(k), limits(l), live(std::move(live_count)),
          send_inline_up_to(inline_up_to), keep_alive(std::move(slot)) {}

    net::TcpStream stream;
    const std::uint64_t key;
    const WriterLimits limits;
    const std::shared_ptr<std::atomic<std::size_t>> live; // the pool's attached writers
    const std::size_t send_inline_up_to;
    const std::shared_ptr<void> keep_alive; // released with the socket

    std::mutex mutex;
    std::deque<load::SharedBytes> queue;
    std::size_t offset = 0;  // bytes of queue.front() already sent
    std::size_t queued = 0;  // bytes waiting, offset already taken off
    std::size_t initial = 0; // of which the initial state's (always at the front)
    bool initial_mode = true;
    bool first_piece_out = false; // a whole piece has been taken by the socket
    bool scheduled = false;
    bool failed = false;
    bool closing = false;              // shut down once the queue is sent
    Clock::time_point waiting_since{}; // the last progress while bytes wait
    long unacknowledged_seen = -1;     // the kernel's unacknowledged bytes at the last look

    // Under the lock: the bytes that count against the queue limit. The piece being sent does
    // not, so that a single broadcast larger than the limit still reaches a reading client;
    // neither does the initial state until its first piece has gone out.
    std::size_t counted_backlog() const {
        if (queue.empty())
            return 0;
        if (initial > 0 && !first_piece_out)
            return queued - initial;
        return queued - (queue.front()->size() - offset);
    }

    // Under the lock. The caller shuts the socket down after unlocking.
    void fail_locked() {
        failed = true;
        queue.clear();
        offset = queued = initial = 0;
    }
    void shut_down() { stream.shutdown_both(); }

    // Under the lock: `n` bytes were taken by the socket.
    void advance(std::size_t n) {
        queued -= n;
        initial -= std::min(initial, n);
        while (n > 0) {
            std::size_t left = queue.front()->size() - offset;
            if (n < left) {
                offset += n;
                return;
            }
            n -= left;
            queue.pop_front();
            offset = 0;
            first_piece_out = true;
        }
    }
};

// --- one writer thread ----------------------------------------------------------------------
//
// Takes the connections it is given, sends as much of each as its socket takes, and waits in
// epoll for the sockets that are full; it also drops those that take nothing for too long.
struct MainConnectionWriter::Worker {
    explicit Worker(WriterLimits l) : limits(l) {}

    const WriterLimits limits;
    UniqueFd epoll;
    UniqueFd wake;
    std::thread thread;

    std::mutex mutex; // guards the three below
    std::vector<std::shared_ptr<Outbound>> ready;
    bool wake_pending = false;
    bool stopping = false;

    // The thread's own.
    std::unordered_map<std::uint64_t, std::shared_ptr<Outbound>> waiting; // socket full
    std::deque<std::shared_ptr<Outbound>> runnable;
    std::optional<Clock::time_point> next_stall_check; // none: look at the next turn

    Status open() {
        epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!epoll.valid())
            return Error::from_errno(errno);
        wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake.valid())
            return Error::from_errno(errno);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0)
            return Error::from_errno(errno);
        return {};
    }

    void signal_wake() {
        std::uint64_t one = 1;
        while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void schedule(std::shared_ptr<Outbound> o) {
        bool wake_up;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            ready.push_back(std::move(o));
            wake_up = !std::exchange(wake_pending, true);
        }
        if (wake_up)
            signal_wake();
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        signal_wake();
        if (thread.joinable())
            thread.join();
    }

    // Thread entry. Takes the worker's mutex and, briefly, each connection's own; never the
    // database lock.
    void run() {
        for (;;) {
            try {
                if (run_once())
                    return;
            } catch (const std::exception& e) {
                log::error(std::string("main connection writer: ") + e.what());
            }
        }
    }

    // One wait and one turn over the runnable connections; true when stopping.
    bool run_once() {
        std::array<epoll_event, 64> events{};
        // Checked on every turn, so that a busy thread still drops its stalled connections.
        int until_stall = drop_stalled();
        int timeout = runnable.empty() ? until_stall : 0;
        int n = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno != EINTR) {
            log::error("main connection writer: epoll_wait: " + Error::from_errno(errno).message);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
            if (key == kWakeKey) {
                std::uint64_t count;
                while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
                continue;
            }
            if (auto it = waiting.find(key); it != waiting.end())
                runnable.push_back(it->second);
        }
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return true;
            for (auto& o : ready)
                runnable.push_back(std::move(o));
            ready.clear();
            wake_pending = false;
        }
        for (std::size_t turn = runnable.size(); turn > 0; --turn) {
            auto o = std::move(runnable.front());
            runnable.pop_front();
            bool again = false;
            try {
                again = flush(o);
            } catch (const std::exception& e) {
                log::error(std::string("main connection writer failed: ") + e.what() +
                           "; closing the connection");
                {
                    std::lock_guard lock(o->mutex);
                    o->fail_locked();
                }
                o->shut_down();
                forget(*o);
            }
            if (again)
                runnable.push_back(std::move(o));
        }
        return false;
    }

    // Sends what the socket takes. True when the connection should have another turn.
    bool flush(const std::shared_ptr<Outbound>& o) {
        std::size_t sent = 0;
        for (;;) {
            std::array<load::SharedBytes, kIovecs> hold;
            std::array<iovec, kIovecs> iov{};
            std::size_t count = 0;
            {
                std::unique_lock lock(o->mutex);
                if (o->failed || o->queue.empty()) {
                    // A failed connection stays marked: nothing is queued for it any more.
                    bool sent_all = !o->failed;
                    if (sent_all)
                        o->scheduled = false;
                    if (sent_all && o->closing)
                        o->fail_locked();
                    lock.unlock();
                    if (sent_all && o->closing)
                        o->shut_down();
                    forget(*o);
                    return false;
                }
                std::size_t offset = o->offset;
                for (auto it = o->queue.begin(); it != o->queue.end() && count < kIovecs; ++it) {
                    hold[count] = *it;
                    iov[count].iov_base = const_cast<std::uint8_t*>((*it)->data() + offset);
                    iov[count].iov_len = (*it)->size() - offset;
                    offset = 0;
                    ++count;
                }
            }
            msghdr msg{};
            msg.msg_iov = iov.data();
            msg.msg_iovlen = count;
            ssize_t n = ::sendmsg(o->stream.fd(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                std::lock_guard lock(o->mutex);
                if (o->failed)
                    continue;
                o->advance(static_cast<std::size_t>(n));
                o->waiting_since = Clock::now();
                sent += static_cast<std::size_t>(n);
                if (sent >= kTurnBytes && !o->queue.empty())
                    return true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm(o);
                return false;
            }
            {
                std::lock_guard lock(o->mutex);
                o->fail_locked();
            }
            o->shut_down();
            forget(*o);
            return false;
        }
    }

    void forget(const Outbound& o) {
        auto it = waiting.find(o.key);
        if (it == waiting.end())
            return;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, o.stream.fd(), nullptr);
        waiting.erase(it);
    }

    // Waits for the socket to take more (one-shot, re-armed each time it fills again).
    void arm(const std::shared_ptr<Outbound>& o) {
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLONESHOT;
        ev.data.u64 = o->key;
        if (waiting.count(o->key) != 0) {
            ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, o->stream.fd(), &ev);
            note_waiting(*o);
            return;
        }
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, o->stream.fd(), &ev) != 0) {
            {
                std::lock_guard lock(o->mutex);
                o->fail_locked();
            }
            o->shut_down();
            return;
        }
        waiting.emplace(o->key, o);
        note_waiting(*o);
    }

    // The socket is full: from here on the peer's progress is what the kernel's queue loses.
    void note_waiting(Outbound& o) {
        long unacknowledged = unacknowledged_bytes(o.stream.fd());
        auto now = Clock::now();
        Clock::time_point due;
        {
            std::lock_guard lock(o.mutex);
            o.unacknowledged_seen = unacknowledged;
            due = std::min(o.waiting_since + o.limits.stall_timeout,
                           now + progress_check_interval(o.limits.stall_timeout));
        }
        if (!next_stall_check || due < *next_stall_check)
            next_stall_check = due;
    }

    // Notes which waiting connections' peers took bytes since the last look, and drops those
    // whose peers took none within the stall time-out. Gives the milliseconds until the next
    // look, or -1 (wait for ever).
    int drop_stalled() {
        if (waiting.empty())
            return -1;
        auto now = Clock::now();
        if (next_stall_check && now < *next_stall_check)
            return until(*next_stall_check, now);
        next_stall_check.reset();
        std::optional<Clock::time_point> next;
        std::vector<std::shared_ptr<Outbound>> stalled;
        for (auto& [key, o] : waiting) {
            long unacknowledged = unacknowledged_bytes(o->stream.fd());
            std::lock_guard lock(o->mutex);
            if (o->failed || o->queue.empty())
                continue;
            if (unacknowledged >= 0 && unacknowledged < o->unacknowledged_seen)
                o->waiting_since = now;
            o->unacknowledged_seen = unacknowledged;
            auto due = o->waiting_since + o->limits.stall_timeout;
            if (due <= now) {
                o->fail_locked();
                stalled.push_back(o);
                continue;
            }
            due = std::min(due, now + progress_check_interval(o->limits.stall_timeout));
            if (!next || due < *next)
                next = due;
        }
        for (auto& o : stalled) {
            o->shut_down();
            forget(*o);
        }
        next_stall_check = next;
        return next ? until(*next, now) : -1;
    }

    static int until(Clock::time_point due, Clock::time_point now) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        return static_cast<int>(std::clamp<long long>(ms, 1, 1 << 30));
    }
};

// --- the writer ------------------------------------------------------------------------------

MainConnectionWriter::MainConnectionWriter(std::shared_ptr<Outbound> outbound,
                                           std::shared_ptr<Worker> worker)
    : outbound_(std::move(outbound)), worker_(std::move(worker)) {}

MainConnectionWriter::~MainConnectionWriter() {
    Outbound& o = *outbound_;
    o.live->fetch_sub(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(o.mutex);
        // Still sending what is queued: the worker has the connection and ends it when done.
        if (o.closing && !o.failed && o.scheduled)
            return;
        o.fail_locked();
    }
    o.shut_down();
    // The worker may be waiting on the socket; it lets go of the connection at its next look.
    worker_->schedule(outbound_);
}

Status MainConnectionWriter::write_all(const std::uint8_t* data, std::size_t size) {
    return write_shared(std::make_shared<const load::Bytes>(data, data + size));
}

Status MainConnectionWriter::write_shared(load::SharedBytes bytes) {
    Outbound& o = *outbound_;
    const std::size_t size = bytes ? bytes->size() : 0;
    bool wake_worker = false;
    {
        std::unique_lock lock(o.mutex);
        if (o.failed)
            return closed_error();
        if (size == 0)
            return {};
        if (!o.initial_mode && o.counted_backlog() > o.limits.queue_bytes) {
            o.fail_locked();
            lock.unlock();
            o.shut_down();
            return Error{ErrorKind::TooLarge, "the connection's send queue is full", 0};
        }
        std::size_t taken = 0;
        if (o.queue.empty() && !o.scheduled &&
            o.live->load(std::memory_order_relaxed) <= o.send_inline_up_to) {
            // Idle and not in the worker's hands: nobody else sends on this socket now.
            ssize_t n;
            do {
                n = ::send(o.stream.fd(), bytes->data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                Error error = Error::from_errno(errno);
                o.fail_locked();
                lock.unlock();
                o.shut_down();
                return error;
            }
            taken = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (taken == size) {
                o.first_piece_out = true;
                return {};
            }
        }
        if (o.queue.empty())
            o.waiting_since = Clock::now();
        o.queue.push_back(std::move(bytes));
        if (taken > 0) // only when the queue was empty: the rest of this piece waits
            o.offset = taken;
        o.queued += size - taken;
        if (o.initial_mode)
            o.initial += size - taken;
        wake_worker = !std::exchange(o.scheduled, true);
    }
    if (wake_worker)
        worker_->schedule(outbound_);
    return {};
}

void MainConnectionWriter::end_initial_state() {
    std::lock_guard lock(outbound_->mutex);
    outbound_->initial_mode = false;
}

void MainConnectionWriter::close_after_sending() {
    Outbound& o = *outbound_;
    {
        std::lock_guard lock(o.mutex);
        o.closing = true;
        // In the worker's hands: it shuts the connection down once the queue is sent.
        if (o.failed || o.scheduled)
            return;
        o.fail_locked();
    }
    o.shut_down();
}

std::uint64_t MainConnectionWriter::id() const {
    return outbound_->key;
}

// --- the pool --------------------------------------------------------------------------------

Result<std::shared_ptr<WriterPool>> WriterPool::start(std::size_t threads, WriterLimits limits) {
    std::shared_ptr<WriterPool> pool(new WriterPool());
    pool->limits_ = limits;
    std::optional<Error> last_error;
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        auto worker = std::make_shared<MainConnectionWriter::Worker>(limits);
        if (Status st = worker->open(); !st) {
            last_error = st.take_error();
            continue;
        }
        try {
            worker->thread = std::thread([w = worker.get()] { w->run(); });
        } catch (const std::system_error& e) {
            last_error = Error::other(e.what());
            continue;
        }
        pool->workers_.push_back(std::move(worker));
    }
    if (pool->workers_.empty())
        return *last_error;
    return pool;
}

WriterPool::~WriterPool() {
    for (auto& w : workers_)
        w->stop();
}

std::unique_ptr<MainConnectionWriter> WriterPool::attach(net::TcpStream stream,
                                                         std::shared_ptr<void> keep_alive) {
    auto worker = workers_[next_worker_++ % workers_.size()];
    live_->fetch_add(1, std::memory_order_relaxed);
    auto outbound = std::make_shared<MainConnectionWriter::Outbound>(
        std::move(stream), next_id_++, limits_, live_, workers_.size(), std::move(keep_alive));
    return std::unique_ptr<MainConnectionWriter>(
        new MainConnectionWriter(std::move(outbound), std::move(worker)));
}

std::size_t WriterPool::default_threads() {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores / 2, 2, 8);
}

} // namespace orvane::server
