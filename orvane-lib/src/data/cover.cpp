/*
 * Serves a cover's bytes from its shared cache, filled from the file on a miss.
 */
#include "data/cover.hpp"

#include "data/database.hpp"

namespace orvane::data {

bool Cover::get_bytes(Mutex<Database>& database,
                      const std::function<void(const load::Bytes&)>& consume) const {
    std::lock_guard cache_lock(data->mutex);
    if (data->data) {
        data->data->first = Clock::now();
        consume(*data->data->second);
        return true;
    }
    // The database lock covers just the path lookup, so the file read does not hold it.
    fs::path path;
    {
        auto db = database.lock();
        path = db->lib_directory / location;
    }
    auto bytes = load::read_file(path.string());
    // A failed read leaves the cache empty, so the next call tries again.
    if (!bytes.ok())
        return false;
    auto shared = std::make_shared<const load::Bytes>(std::move(bytes).value());
    data->data.emplace(Clock::now(), shared);
    consume(*shared);
    return true;
}

} // namespace orvane::data
