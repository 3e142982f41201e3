// The cache of a song's file bytes: empty, loading (a loader thread runs) or loaded.
//
// Loader threads are detached and hand their result through a promise, so neither dropping a
// slot that is loading nor destroying the song ever waits for a file read. Only fill_slot (and
// cached_data_now through it) waits, and never with the slot's lock held; collect_finished
// takes a loader's result only once it is there.
#include "db/song_cache.hpp"

#include <cerrno>
#include <exception>
#include <thread>

#include "db/database.hpp"
#include "util/log.hpp"
#include "util/path.hpp"

namespace orvane::data {

namespace {

Result<load::SharedBytes> load_from_path(const SongDataSource::Path& source) {
    const std::string shown = log::quoted_cut(source.path.string());
    log::info_start("loading song from " + shown);
    auto bytes = source.inside_library
                     ? load::read_file(source.path.string(), kMaxSongFileBytes)
                     : Result<load::Bytes>(Error{ErrorKind::InvalidData,
                                                 "location outside the library directory", 0});
    if (!bytes.ok()) {
        log::error("error loading " + shown + ": " + bytes.error().message);
        return bytes.take_error();
    }
    log::info_done("loaded song from " + shown);
    return load::SharedBytes(std::make_shared<const load::Bytes>(std::move(bytes).value()));
}

Result<load::SharedBytes> load_from_remote(const SongDataSource::Remote& remote) {
    const std::string id = std::to_string(remote.id);
    log::info_start("loading song " + id);
    if (!remote.client)
        return Error::other("no get connection");
    // The source serialises requests over its one connection.
    auto reply = remote.client->song_file(remote.id);
    if (!reply.ok()) {
        log::error("error loading song " + id + ": " + reply.error().message);
        return reply.take_error();
    }
    if (auto* refusal = std::get_if<std::string>(&reply.value())) {
        log::error("error loading song " + id + ": " + *refusal);
        return Error::other(*refusal);
    }
    return load::SharedBytes(
        std::make_shared<const load::Bytes>(std::get<load::Bytes>(std::move(reply.value()))));
}

} // namespace

SongDataSource song_data_source(const Song& song, const Database& db) {
    if (db.remote_song_file_source)
        return SongDataSource{SongDataSource::Remote{song.id, db.remote_song_file_source}};
    // Shown as the plain join either way; a location a peer sent may not lead outside.
    bool inside = path_under(db.lib_directory, song.location).has_value();
    return SongDataSource{SongDataSource::Path{db.lib_directory / song.location, inside}};
}

Result<load::SharedBytes> read_song_data(const SongDataSource& source) {
    if (auto* path = std::get_if<SongDataSource::Path>(&source.v))
        return load_from_path(*path);
    return load_from_remote(std::get<SongDataSource::Remote>(source.v));
}

bool is_transient(const Error& error) {
    return error.os_error == EMFILE || error.os_error == ENFILE || error.os_error == ENOMEM ||
           error.os_error == EAGAIN;
}

bool cache_data_start_thread(const Song& song, const Database& db, std::function<void()> on_done) {
    return start_loader(*song.data_cache.get(), song_data_source(song, db), std::move(on_done)) ==
           LoaderStart::Started;
}

LoaderStart start_loader(SongDataSlot& slot, SongDataSource source, std::function<void()> on_done) {
    std::lock_guard lock(slot.mutex);
    if (!std::holds_alternative<SongDataSlot::Empty>(slot.state))
        return LoaderStart::Busy;
    std::promise<Result<load::SharedBytes>> promise;
    auto result = promise.get_future().share();
    try {
        // Song loader thread: reads a file or uses the get client; touches no slot.
        std::thread([source = std::move(source), promise = std::move(promise),
                     on_done = std::move(on_done)]() mutable {
            try {
                promise.set_value(read_song_data(source));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
            if (on_done)
                on_done();
        }).detach();
    } catch (const std::system_error& e) {
        log::error(std::string("couldn't start a song loader thread: ") + e.what());
        return LoaderStart::NoThread;
    }
    slot.state = SongDataSlot::Loading{std::move(result)};
    return LoaderStart::Started;
}

SlotLook collect_finished(SongDataSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&slot.state))
        return {SlotLook::State::Loaded, loaded->bytes, std::nullopt};
    auto* loading = std::get_if<SongDataSlot::Loading>(&slot.state);
    if (!loading)
        return {};
    if (loading->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return {SlotLook::State::Loading, nullptr, std::nullopt};
    Result<load::SharedBytes> bytes = Error::other("song loader ended abnormally");
    try {
        bytes = loading->result.get();
    } catch (...) {
        // The loader ended abnormally: the slot becomes empty.
    }
    if (!bytes.ok()) {
        slot.state = SongDataSlot::Empty{};
        return {SlotLook::State::Empty, nullptr, bytes.take_error()};
    }
    slot.state = SongDataSlot::Loaded{*bytes};
    return {SlotLook::State::Loaded, *bytes, std::nullopt};
}

std::optional<load::SharedBytes> cached_data_now(const Song& song, const Database& db) {
    auto slot = song.data_cache.get();
    auto bytes = fill_slot(*slot, song_data_source(song, db));
    if (!bytes.ok())
        return std::nullopt;
    return std::move(bytes).value();
}

Result<load::SharedBytes> fill_slot(SongDataSlot& slot, const SongDataSource& source) {
    std::unique_lock lock(slot.mutex);
    if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&slot.state))
        return loaded->bytes;
    Result<load::SharedBytes> bytes = Error::other("song loader ended abnormally");
    if (auto* loading = std::get_if<SongDataSlot::Loading>(&slot.state)) {
        auto result = loading->result;
        lock.unlock();
        try {
            bytes = result.get();
        } catch (...) {
            // The loader ended abnormally: the slot becomes empty.
        }
    } else {
        lock.unlock();
        bytes = read_song_data(source);
    }
    lock.lock();
    if (auto* loaded = std::get_if<SongDataSlot::Loaded>(&slot.state))
        return loaded->bytes; // filled meanwhile by another caller
    if (bytes.ok())
        slot.state = SongDataSlot::Loaded{*bytes};
    else
        slot.state = SongDataSlot::Empty{};
    return bytes;
}

} // namespace orvane::data
