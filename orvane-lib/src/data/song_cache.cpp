// The cache of a song's file bytes: empty, loading (a loader thread runs) or loaded.
//
// Loader threads are detached and hand their result through a promise, so neither dropping a
// slot that is loading nor destroying the song ever waits for a file read. Only
// cached_data_now waits, with the slot's lock held.
#include <exception>
#include <thread>

#include "data/database.hpp"
#include "data/song.hpp"
#include "util/log.hpp"

namespace orvane::data {

namespace {

std::optional<load::SharedBytes> load_from_path(const std::filesystem::path& path) {
    const std::string shown = log::quoted(path.string());
    log::info_start("loading song from " + shown);
    auto bytes = load::read_file(path.string());
    if (!bytes.ok()) {
        log::error("error loading " + shown + ": " + bytes.error().message);
        return std::nullopt;
    }
    log::info_done("loaded song from " + shown);
    return std::make_shared<const load::Bytes>(std::move(bytes).value());
}

std::optional<load::SharedBytes> load_from_remote(const SongDataSource::Remote& remote) {
    const std::string id = std::to_string(remote.id);
    log::info_start("loading song " + id);
    if (!remote.client)
        return std::nullopt;
    // The source serialises requests over its one connection.
    auto reply = remote.client->song_file(remote.id);
    if (!reply.ok()) {
        log::error("error loading song " + id + ": " + reply.error().message);
        return std::nullopt;
    }
    if (auto* refusal = std::get_if<std::string>(&reply.value())) {
        log::error("error loading song " + id + ": " + *refusal);
        return std::nullopt;
    }
    return std::make_shared<const load::Bytes>(std::get<load::Bytes>(std::move(reply.value())));
}

} // namespace

SongDataSource Song::data_source(const Database& db) const {
    if (db.remote_song_file_source)
        return SongDataSource{SongDataSource::Remote{id, db.remote_song_file_source}};
    return SongDataSource{SongDataSource::Path{db.lib_directory / location}};
}

std::optional<load::SharedBytes> Song::load_data(const SongDataSource& source) {
    if (auto* path = std::get_if<SongDataSource::Path>(&source.v))
        return load_from_path(path->path);
    return load_from_remote(std::get<SongDataSource::Remote>(source.v));
}

bool Song::uncache_data() const {
    std::lock_guard lock(data_cache->mutex);
    if (std::holds_alternative<SongDataSlot::Loading>(data_cache->state))
        return false;
    data_cache->state = SongDataSlot::Empty{};
    return true;
}

bool Song::cache_data_start_thread(const Database& db) const {
    std::lock_guard lock(data_cache->mutex);
    if (!std::holds_alternative<SongDataSlot::Empty>(data_cache->state))
        return false;
    std::promise<std::optional<load::SharedBytes>> promise;
    auto result = promise.get_future();
    try {
        // Song loader thread: reads a file or uses the get client; touches no slot.
        std::thread([source = data_source(db), promise = std::move(promise)]() mutable {
            try {
                promise.set_value(load_data(source));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error& e) {
        log::error(std::string("couldn't start a song loader thread: ") + e.what());
        return false;
    }
    data_cache->state = SongDataSlot::Loading{std::move(result)};
    return true;
}

std::optional<load::SharedBytes> Song::cached_data() const {
    std::lock_guard lock(data_cache->mutex);
    if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&data_cache->state))
        return loaded->bytes;
    return std::nullopt;
}

std::optional<load::SharedBytes> Song::cached_data_now(const Database& db) const {
    std::lock_guard lock(data_cache->mutex);
    auto taken = std::exchange(data_cache->state, SongDataSlot::Empty{});
    std::optional<load::SharedBytes> bytes;
    if (auto* loading = std::get_if<SongDataSlot::Loading>(&taken)) {
        try {
            bytes = loading->result.get();
        } catch (...) {
            // The loader ended abnormally: the slot stays empty.
        }
    } else if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&taken)) {
        bytes = std::move(loaded->bytes);
    } else {
        bytes = load_data(data_source(db));
    }
    if (bytes)
        data_cache->state = SongDataSlot::Loaded{*bytes};
    return bytes;
}

} // namespace orvane::data
