#include "data/cover.hpp"

#include "data/database.hpp"
#include "util/path.hpp"

namespace orvane::data {

bool Cover::get_bytes(Mutex<Database>& database,
                      const std::function<void(const load::Bytes&)>& consume) const {
    std::shared_ptr<CoverCache> cache = data.get();
    std::lock_guard cache_lock(cache->mutex);
    if (cache->data) {
        cache->data->first = Clock::now();
        consume(*cache->data->second);
        return true;
    }
    std::optional<fs::path> path;
    {
        auto db = database.lock();
        path = path_under(db->lib_directory, location);
    }
    if (!path)
        return false; // a location a peer sent that leads out of the library
    auto bytes = load::read_file(path->string(), kMaxCoverBytes);
    if (!bytes.ok())
        return false;
    auto shared = std::make_shared<const load::Bytes>(std::move(bytes).value());
    cache->data.emplace(Clock::now(), shared);
    consume(*shared);
    return true;
}

} // namespace orvane::data
