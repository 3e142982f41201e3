// The sending side of main connections: each has a bounded queue of shared, already-encoded
// commands, and a few writer threads send them with non-blocking writes. Whoever queues (the
// loop under the database lock, a connection thread writing an initial state) never waits on
// a peer.
//
// A few threads over epoll rather than one thread per connection: a broadcast to hundreds of
// clients then wakes a handful of threads instead of hundreds, the kernel's sending still
// spreads over several cores, and a connection costs no thread of its own (the reader thread
// is already one per connection, and threads are one of the things peers can exhaust).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "load/bytes.hpp"
#include "net/tcp.hpp"

namespace orvane::server {

struct WriterLimits {
    // A connection is dropped when a broadcast comes while more than this many bytes wait for
    // it. The piece being sent does not count (so one broadcast larger than this gets through),
    // nor does the initial state until its first piece has gone out (it is queued whole, before
    // the writer threads can take any of it); the rest of it counts from then on, so that
    // clients that hold on to old initial states without reading are let go when the state
    // changes.
    std::size_t queue_bytes = 8u << 20;
    // A connection whose peer takes no byte at all for this long while bytes wait is dropped;
    // one that keeps taking bytes, however slowly, never is. What the peer takes is read from
    // the kernel's send queue, not from our own writes, which wait until the socket has room
    // for a good part of its buffer again.
    std::chrono::milliseconds stall_timeout{30'000};
};

class WriterPool;

// The queue of one main connection, usable from any thread. Writes only queue; they fail
// (ErrorKind::Closed) once the connection has failed: a send error, the queue limit or the
// stall time-out. A failed connection is shut down at once, so its peer and its reader thread
// see the end; dropping the writer shuts it down too, unless close_after_sending came first.
// The socket and the connection's slot are let go once the writer is gone and its thread has
// seen the end.
class MainConnectionWriter final : public load::ByteSink {
public:
    using load::ByteSink::write_all;
    ~MainConnectionWriter() override;
    MainConnectionWriter(const MainConnectionWriter&) = delete;
    MainConnectionWriter& operator=(const MainConnectionWriter&) = delete;

    Status write_all(const std::uint8_t* data, std::size_t size) override;
    Status write_shared(load::SharedBytes bytes) override;
    // Bytes queued from now on are broadcasts; those before are the initial state (any number
    // of pieces), which counts against the queue limit only once its first piece has gone out.
    void end_initial_state();
    // Nothing more will be queued: what is queued is still sent (within the stall time-out),
    // then the connection is shut down. Dropping the writer afterwards leaves that to its
    // thread.
    void close_after_sending();
    // Unique among the pool's writers.
    std::uint64_t id() const;

    struct Outbound;
    struct Worker;

private:
    friend class WriterPool;
    MainConnectionWriter(std::shared_ptr<Outbound> outbound, std::shared_ptr<Worker> worker);
    std::shared_ptr<Outbound> outbound_;
    std::shared_ptr<Worker> worker_;
};

class WriterPool {
public:
    // Starts up to `threads` writer threads (at least one must start).
    static Result<std::shared_ptr<WriterPool>> start(std::size_t threads, WriterLimits limits);
    // Stops and joins the threads; whatever is still queued is not sent.
    ~WriterPool();
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    // A queue for the socket of `stream`, served by one of the threads in turn. `keep_alive`
    // (a connection slot) is held as long as the socket is open.
    std::unique_ptr<MainConnectionWriter> attach(net::TcpStream stream,
                                                 std::shared_ptr<void> keep_alive = nullptr);

    std::size_t thread_count() const { return workers_.size(); }
    // A default for machines of any size: about half the cores, from 2 to 8.
    static std::size_t default_threads();

private:
    WriterPool() = default;
    WriterLimits limits_;
    std::vector<std::shared_ptr<MainConnectionWriter::Worker>> workers_;
    std::atomic<std::size_t> next_worker_{0};
    std::atomic<std::uint64_t> next_id_{0};
    std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace orvane::server
