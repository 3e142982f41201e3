#include "data/cover.hpp"

#include <atomic>

#include "util/path.hpp"

namespace orvane::data {

namespace {

// The bytes of all covers together, within kCoverMemoryBytes: the kept covers in the order of
// their use, and the bytes reserved for the buffers alive (kept, or still shared by a reply
// after their cover let them go). A buffer gives its reservation back when its last share goes,
// without the lock. The lock is taken last, after a cover's cache lock or the database lock,
// and nothing else is locked while it is held.
class CoverMemory {
public:
    // Never destroyed: covers may outlive static destruction on threads that are never joined.
    static CoverMemory& instance() {
        static CoverMemory* memory = new CoverMemory;
        return *memory;
    }

    // The cover's kept bytes, now the most recently used; none when it keeps none.
    load::SharedBytes use(CoverCache& cache) {
        std::lock_guard lock(mutex_);
        if (cache.kept)
            order_.splice(order_.begin(), order_, cache.place);
        return cache.kept;
    }

    // Room for a buffer of `size` bytes, made by letting the least recently used kept bytes go;
    // false when even that leaves no room (replies being sent hold the rest). A buffer let go
    // is freed here unless a reply still sends it; the freeing takes no lock.
    bool reserve(std::uint64_t size) {
        if (size > kCoverMemoryBytes)
            return false;
        std::lock_guard lock(mutex_);
        while (used_.load() + size > kCoverMemoryBytes) {
            if (order_.empty())
                return false;
            CoverCache* oldest = order_.back();
            order_.pop_back();
            oldest->kept.reset();
        }
        used_ += size;
        return true;
    }

    // A buffer of `bytes` that gives `reserved` bytes back when its last share goes; when it
    // cannot be made (std::bad_alloc), they are given back at once.
    static load::SharedBytes make_buffer(load::Bytes bytes, std::uint64_t reserved) {
        std::unique_ptr<const load::Bytes> owned;
        try {
            owned = std::make_unique<const load::Bytes>(std::move(bytes));
        } catch (...) {
            instance().release(reserved);
            throw;
        }
        // Should the share fail to be made, the deleter runs at once.
        return load::SharedBytes(owned.release(), [reserved](const load::Bytes* b) {
            delete b;
            instance().release(reserved);
        });
    }
    void release(std::uint64_t size) { used_ -= size; }

    // Keeps `bytes` (made by make_buffer) as the cover's, the most recently used.
    void keep(CoverCache& cache, load::SharedBytes bytes) {
        std::lock_guard lock(mutex_);
        if (cache.kept)
            order_.erase(cache.place);
        cache.kept = std::move(bytes);
        order_.push_front(&cache);
        cache.place = order_.begin();
    }

    void forget(CoverCache& cache) {
        load::SharedBytes gone; // freed after the lock
        std::lock_guard lock(mutex_);
        if (cache.kept)
            order_.erase(cache.place);
        gone = std::move(cache.kept);
    }

    bool holds(const CoverCache& cache) {
        std::lock_guard lock(mutex_);
        return cache.kept != nullptr;
    }

private:
    std::mutex mutex_;
    std::list<CoverCache*> order_; // most recently used first
    std::atomic<std::uint64_t> used_{0};
};

} // namespace

CoverCache::~CoverCache() {
    CoverMemory::instance().forget(*this);
}

bool CoverCache::holds_bytes() const {
    return CoverMemory::instance().holds(*this);
}

std::optional<CoverBody>
Cover::get_bytes(const std::function<std::filesystem::path()>& library_directory) const {
    std::shared_ptr<CoverCache> cache = data.get();
    CoverMemory& memory = CoverMemory::instance();
    if (load::SharedBytes kept = memory.use(*cache))
        return CoverBody{std::move(kept)};
    std::lock_guard cache_lock(cache->mutex);
    // Read by the request this one waited for.
    if (load::SharedBytes kept = memory.use(*cache))
        return CoverBody{std::move(kept)};
    std::optional<std::filesystem::path> path = path_under(library_directory(), location);
    if (!path)
        return std::nullopt; // a location a peer sent that leads out of the library
    auto file = load::open_sized_file(*path, kMaxCoverBytes);
    if (!file.ok())
        return std::nullopt;
    const std::uint64_t size = file->size;
    if (!memory.reserve(size))
        return CoverBody{std::move(file).value()};
    // A file that changes meanwhile is taken as far as the size it had when opened.
    auto bytes = load::read_up_to(file->fd.get(), static_cast<std::size_t>(size));
    if (!bytes.ok()) {
        memory.release(size);
        return std::nullopt;
    }
    try {
        load::SharedBytes shared = CoverMemory::make_buffer(std::move(bytes).value(), size);
        memory.keep(*cache, shared);
        return CoverBody{std::move(shared)};
    } catch (const std::bad_alloc&) {
        return std::nullopt; // the reservation went back with the buffer
    }
}

} // namespace orvane::data
