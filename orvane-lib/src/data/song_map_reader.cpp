/*
 * Reads a counted map of songs, spreading the decoding over worker threads when the map is large
 * enough. The calling thread alone touches the reader: it copies encoded entries into batches,
 * queues them on a pool, and adopts the decoded blocks into the map in input order. Workers finish
 * batches in any order, so the caller waits for the oldest one first, which keeps entry order and
 * makes the earliest error the one returned. With no workers, entries are read directly on the
 * calling thread.
 */
#include "data/song_map_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::data {

namespace {

constexpr std::size_t kBatchSongs = 2048;
// Room for a batch of songs of the usual size, so that its buffer rarely grows.
constexpr std::size_t kBatchBytes = kBatchSongs * 256;

// Owned by one side at a time: the reader fills it before submit, a worker decodes it, and the
// reader takes it back once wait has seen `done`. That handover through the mutex is why the other
// fields need no lock.
struct Batch {
    load::Bytes bytes; // `count` encoded entries: key and song
    std::size_t count = 0;
    // The decoded songs, already in the slots the map takes over.
    std::vector<IdMap<Song>::Block> blocks;
    std::optional<Error> error;
    bool done = false; // guarded by the pool's mutex
};

void decode(Batch& batch) {
    load::BufReader r{std::span<const std::uint8_t>(batch.bytes)};
    constexpr std::size_t kPerBlock = IdMap<Song>::Block::capacity();
    // Rounded up, so a partly filled last block is counted too.
    batch.blocks.reserve((batch.count + kPerBlock - 1) / kPerBlock);
    for (std::size_t i = 0; i < batch.count; ++i) {
        auto id = r.read_u64();
        if (!id.ok()) {
            batch.error = id.take_error();
            return;
        }
        auto song = Song::from_bytes(r);
        if (!song.ok()) {
            batch.error = song.take_error();
            return;
        }
        if (batch.blocks.empty() || batch.blocks.back().full())
            batch.blocks.emplace_back();
        batch.blocks.back().emplace(*id, std::move(song).value());
    }
}

// Threads that decode batches in any order; the reader waits for each in its own order.
class DecodePool {
public:
    explicit DecodePool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer threads, or none: see size()
            }
        }
    }
    ~DecodePool() {
        {
            // Set under the mutex, so a worker that has just found nothing to do can't miss the
            // wake-up and sleep through the join.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    std::size_t size() const { return threads_.size(); }

    void submit(std::shared_ptr<Batch> batch) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(batch));
        }
        work_ready_.notify_one();
    }
    void wait(const Batch& batch) {
        std::unique_lock lock(mutex_);
        batch_done_.wait(lock, [&] { return batch.done; });
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // Checked before the queue: batches still waiting at shutdown are dropped
                // undecoded, so an early return waits only for the batches being decoded.
                if (stopping_)
                    return;
                batch = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                decode(*batch);
            } catch (const std::bad_alloc&) {
                // An exception leaving the thread would end the program, so it becomes the batch's
                // error; `done` is still set below and the reader doesn't wait forever.
                batch->error = Error::from_errno(ENOMEM);
            } catch (const std::exception& e) {
                batch->error = Error::other(e.what());
            }
            {
                std::lock_guard lock(mutex_);
                batch->done = true;
            }
            batch_done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    std::deque<std::shared_ptr<Batch>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One entry of the map: its key, then the song.
Status copy_bytes_of_entry(load::BufReader& r, load::Bytes& out) {
    std::size_t at = out.size();
    out.resize(at + 8);
    ORVANE_TRY(r.read_exact(out.data() + at, 8));
    return Song::copy_encoded(r, out);
}

} // namespace

// Leaves one core to the reading thread: 4 cores give 3 workers, 16 give 4. An unknown core count
// is reported as 0 and gives none, like a single core.
unsigned song_decoding_threads() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores - 1, 4u);
}

Result<IdMap<Song>> read_song_map(load::BufReader& r, unsigned threads,
                                  std::uint64_t threads_from) {
    ORVANE_TRY_ASSIGN(std::uint64_t count, load::read_count(r));
    IdMap<Song> out;
    out.reserve_for_read(r, count);
    // On an early return its destructor joins the workers; batches they still hold stay alive
    // through their own shared pointers.
    std::optional<DecodePool> pool;
    if (threads > 0 && count >= threads_from)
        pool.emplace(threads);
    if (!pool || pool->size() == 0) {
        ORVANE_TRY(out.read_entries(r, count));
        return out;
    }

    // Batches in the file's order, and batches to use again (their buffers keep their room).
    std::deque<std::shared_ptr<Batch>> in_flight;
    std::vector<std::shared_ptr<Batch>> spare;
    auto put_front_batch = [&]() -> Status {
        std::shared_ptr<Batch> batch = std::move(in_flight.front());
        in_flight.pop_front();
        pool->wait(*batch);
        if (batch->error)
            return std::move(*batch->error);
        for (auto& block : batch->blocks)
            out.adopt(std::move(block));
        batch->blocks.clear();
        spare.push_back(std::move(batch));
        return {};
    };

    std::uint64_t left = count;
    while (left > 0) {
        std::shared_ptr<Batch> batch;
        if (spare.empty()) {
            batch = std::make_shared<Batch>();
            batch->bytes.reserve(kBatchBytes);
        } else {
            batch = std::move(spare.back());
            spare.pop_back();
        }
        batch->bytes.clear();
        batch->count = 0;
        // `error` needs no reset: a batch with an error ends the read and never reaches `spare`.
        batch->done = false;
        Status copied;
        while (batch->count < kBatchSongs && left > 0) {
            std::size_t entry_start = batch->bytes.size();
            copied = copy_bytes_of_entry(r, batch->bytes);
            if (!copied) {
                // Cuts off the half-copied entry, so the bytes hold exactly `count` whole entries.
                batch->bytes.resize(entry_start);
                break;
            }
            ++batch->count;
            --left;
        }
        // 5000 songs make batches of 2048, 2048 and 904; a fault in a batch's first entry leaves
        // nothing to submit.
        if (batch->count > 0) {
            in_flight.push_back(batch);
            pool->submit(std::move(batch));
        }
        if (!copied) {
            // The songs before the faulty one come first: an error among them is the first.
            while (!in_flight.empty())
                ORVANE_TRY(put_front_batch());
            return copied.take_error();
        }
        // Bounds the memory held when reading outpaces decoding: with 4 workers, at most 8 batches
        // stay in flight after this loop.
        while (in_flight.size() > 2 * pool->size())
            ORVANE_TRY(put_front_batch());
    }
    while (!in_flight.empty())
        ORVANE_TRY(put_front_batch());
    return out;
}

} // namespace orvane::data
