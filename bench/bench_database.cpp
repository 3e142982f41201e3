// The database: loading and saving a dbfile of 100,000 songs, 10,000 albums and 2,000 artists
// (MB/s and the time of one load or save), adding 1,000,000 songs one by one, and one broadcast
// of a typical command to 1,000 main connections (byte writers).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.hpp"
#include "library_gen.hpp"
#include "test_support.hpp"

namespace {

using namespace orvane;
using proto::Command;
namespace fs = std::filesystem;

using bench::QuietStderr;

// The static is built on the first call only, so the directory passed by later calls is ignored
// and the save and load benchmarks share one database.
data::Database& library(const fs::path& dir) {
    static data::Database db = bench::generated_database(dir, 2'000, 10'000, 100'000);
    return db;
}

// The generated library, saved to and loaded from a fresh directory.
struct LibraryInDir {
    // Must stay declared before db, whose initialiser already uses its path.
    test::TempDir dir;
    data::Database& db = library(dir.path());

    LibraryInDir() {
        // The shared database may still hold the paths of an earlier fixture, so both are pointed
        // at this one before anything is saved.
        db.dir = dir.path();
        db.db_file = dir / "dbfile";
    }
    // Removes the backups that saves leave beside the dbfile.
    void remove_backups() const {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "dbfile")
                fs::remove(e.path());
    }
};

void BM_SaveDbfile(benchmark::State& state) {
    LibraryInDir lib;
    QuietStderr quiet;
    std::uintmax_t size = 0;
    for (auto _ : state) {
        auto saved = lib.db.save_database();
        if (!saved.ok()) {
            state.SkipWithError(saved.error().message.c_str());
            break;
        }
        // Measuring the file and deleting backups stay outside the timing, and backups can't pile
        // up from one iteration to the next.
        state.PauseTiming();
        size = fs::file_size(lib.db.db_file);
        lib.remove_backups();
        state.ResumeTiming();
    }
    // Takes the last save's size for every iteration, which holds because the library doesn't
    // change between saves.
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
// Wall-clock time is used so that waiting for the disk counts, which CPU time would leave out.
BENCHMARK(BM_SaveDbfile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDbfile(benchmark::State& state) {
    LibraryInDir lib;
    QuietStderr quiet;
    if (!lib.db.save_database().ok()) {
        state.SkipWithError("save failed");
        return;
    }
    const auto size = fs::file_size(lib.db.db_file);
    for (auto _ : state) {
        auto loaded = data::Database::load_database_from_dir(lib.dir.path(), lib.dir.path());
        // The song count is compared only after a successful load, as a failed result has no
        // database to look into.
        if (!loaded.ok() || loaded->songs.size() != lib.db.songs.size()) {
            state.SkipWithError("load failed");
            break;
        }
        // The loaded database is destroyed at the end of the loop body with the timer running, so
        // each figure includes freeing it.
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_LoadDbfile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddMillionSongsOneByOne(benchmark::State& state) {
    constexpr std::size_t kSongs = 1'000'000;
    for (auto _ : state) {
        data::Database db = data::Database::new_empty_in_dir("/nonexistent", "/nonexistent");
        for (std::size_t i = 0; i < kSongs; ++i) {
            data::Song s;
            // Spreads the songs evenly over artist ids 0 to 999: song 2,500 gets artist 500, and
            // each id ends up with 1,000 songs.
            s.artist = i % 1000;
            benchmark::DoNotOptimize(db.add_song_new(std::move(s)));
        }
        // Freeing a million songs is kept out of the figure: moving db into the inner scope
        // destroys them there, before timing resumes.
        state.PauseTiming();
        if (db.songs.size() != kSongs)
            state.SkipWithError("wrong count");
        { data::Database gone = std::move(db); }
        state.ResumeTiming();
    }
    // The rate counter divides the total by elapsed time, so 3 iterations in 1.5 s would show
    // 2,000,000 songs/s.
    state.counters["songs/s"] = benchmark::Counter(static_cast<double>(kSongs * state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddMillionSongsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// A main connection's writer: copies the bytes as a socket's send buffer would take them.
class CopyingWriter final : public load::ByteSink {
public:
    using ByteSink::write_all;
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        // The buffer only grows, so repeats of the same command cost a copy and no new allocation.
        if (buffer_.size() < size)
            buffer_.resize(size);
        std::memcpy(buffer_.data(), data, size);
        return {};
    }

private:
    load::Bytes buffer_;
};

void broadcast_to_writers(benchmark::State& state, const Command& cmd) {
    data::Database db = data::Database::new_clientside();
    for (int i = 0; i < 1000; ++i)
        db.update_endpoints.push_back(
            {data::UpdateEndpoint::Bytes{std::make_unique<CopyingWriter>()}});
    for (auto _ : state)
        db.broadcast_update(cmd);
    // A dropped endpoint would make later broadcasts cheaper, so the result only counts if all
    // 1,000 are still there.
    if (db.update_endpoints.size() != 1000)
        state.SkipWithError("endpoints were dropped");
    // Size of the command encoded once, not multiplied by the number of writers.
    state.counters["bytes"] = static_cast<double>(load::to_bytes_vec(cmd).size());
}

// Adding an album of twelve songs to the queue.
void BM_BroadcastQueueAddTo1000Writers(benchmark::State& state) {
    std::vector<data::Queue> songs;
    // Ids 100 to 111 make the twelve songs; none were added to the database, they just fill the
    // command.
    for (data::SongId id = 100; id < 112; ++id)
        songs.push_back(data::Queue::song(id));
    broadcast_to_writers(state, Command::QueueAdd{{}, {data::Queue::folder(songs, "Album name")}});
}
BENCHMARK(BM_BroadcastQueueAddTo1000Writers)->Unit(benchmark::kMicrosecond);

void BM_BroadcastTagTo1000Writers(benchmark::State& state) {
    broadcast_to_writers(state, Command::TagSongPropertySet{4711, "Genre=", "Rock"});
}
BENCHMARK(BM_BroadcastTagTo1000Writers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
