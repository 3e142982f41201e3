// A dbfile as the server finds it at start-up: written to a scratch directory and loaded; a
// library that loads must encode to maps that load back equal. The songs' map read with decoding
// threads must give what one thread gives, the same map or the same error.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "data/song_map_reader.hpp"
#include "db/database.hpp"
#include "fuzz_support.hpp"
#include "util/unique_fd.hpp"

namespace {

// Puts each input through two checks. check_song_map_on_threads() compares two ways of decoding
// the songs in memory; then write_dbfile() stores the input in the scratch directory, the database
// loads it, and its four maps are encoded and decoded again. Input that is refused just ends the
// run, while a broken expectation or a failed write traps, which the fuzzer reports as a crash.
void write_dbfile(const orvane::fuzz::fs::path& dir, const std::uint8_t* data, std::size_t size) {
    // The same file is reused for each input of this process; without O_TRUNC a short input would
    // keep the tail of a longer one before it.
    orvane::UniqueFd fd(
        ::open((dir / "dbfile").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        __builtin_trap();
    // write() may take fewer bytes than asked, so the rest is sent again. An empty input leaves an
    // empty file.
    while (size > 0) {
        ssize_t n = ::write(fd.get(), data, size);
        if (n <= 0)
            __builtin_trap();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void check_song_map_on_threads(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    load::BufReader before{std::span<const std::uint8_t>(data, size)};
    if (!data::IdMap<data::Artist>::from_bytes(before).ok() ||
        !data::IdMap<data::Album>::from_bytes(before).ok())
        return;
    // The songs start where the first two maps end. With 100 bytes of input and 60 still buffered,
    // that is at byte 40.
    std::span<const std::uint8_t> songs(data + (size - before.buffered()), before.buffered());
    load::BufReader alone{songs};
    load::BufReader threaded{songs};
    auto one = data::IdMap<data::Song>::from_bytes(alone);
    auto many = data::read_song_map(threaded, 2, 0);
    if (one.ok() != many.ok())
        __builtin_trap();
    // On success the maps must match and both readers must stop at the same byte; on failure the
    // messages must match.
    if (one.ok() ? !(*one == *many) || alone.buffered() != threaded.buffered()
                 : one.error().message != many.error().message)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_song_map_on_threads(data, size);
    const auto& dir = orvane::fuzz::scratch_dir();
    write_dbfile(dir, data, size);
    auto loaded = orvane::data::Database::load_database_from_dir(dir, dir);
    if (!loaded.ok())
        return 0;
    const orvane::data::Database& db = *loaded;
    // A loaded library has to start with an empty queue, stopped and unmodified, whatever bytes
    // the file held.
    if (db.queue != orvane::data::Queue::new_root() || db.playing || db.modified)
        __builtin_trap();

    orvane::load::Bytes encoded;
    orvane::load::VecSink sink(encoded);
    if (!db.artists.to_bytes(sink) || !db.albums.to_bytes(sink) || !db.songs.to_bytes(sink) ||
        !db.covers.to_bytes(sink))
        __builtin_trap();
    // The maps lie back to back in one buffer, so they must be read in the order they were
    // written. A byte left over at the end counts as a failure.
    orvane::load::BufReader reader(encoded);
    auto artists = orvane::data::IdMap<orvane::data::Artist>::from_bytes(reader);
    auto albums = orvane::data::IdMap<orvane::data::Album>::from_bytes(reader);
    auto songs = orvane::data::IdMap<orvane::data::Song>::from_bytes(reader);
    auto covers = orvane::data::IdMap<orvane::data::Cover>::from_bytes(reader);
    if (!artists.ok() || !albums.ok() || !songs.ok() || !covers.ok() || reader.buffered() != 0)
        __builtin_trap();
    if (!(*artists == db.artists) || !(*albums == db.albums) || !(*songs == db.songs) ||
        !(*covers == db.covers))
        __builtin_trap();
    return 0;
}
