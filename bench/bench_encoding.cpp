// Encoding and decoding a SyncDatabase of 100,000 generated songs (with 10,000 albums and
// 2,000 artists), as a new main connection receives it. Decoding reads through a BufReader
// with an 8 KiB buffer, over bytes in memory and over a file. Reports bytes/s and songs/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "library_gen.hpp"
#include "load/fd_io.hpp"
#include "proto/command.hpp"

namespace {

using namespace orvane;
using proto::Command;

constexpr std::size_t kSongs = 100'000;
constexpr std::size_t kAlbums = 10'000;
constexpr std::size_t kArtists = 2'000;

// The library is generated on the first call and kept for the rest of the run, so the benchmarks
// share one command. They reach it before their timed loops, which keeps the generation out of the
// figures.
const Command& sync_command() {
    static const Command cmd = [] {
        bench::GeneratedLibrary lib = bench::generate_library(kArtists, kAlbums, kSongs);
        return Command(Command::SyncDatabase{std::move(lib.artists), std::move(lib.albums),
                                             std::move(lib.songs)});
    }();
    return cmd;
}

// Encoded once from the shared command. The static lives until the program ends, so references to
// it can be held freely.
const load::Bytes& sync_bytes() {
    static const load::Bytes bytes = load::to_bytes_vec(sync_command());
    return bytes;
}

// Hands out bytes in memory as a socket or file would: copied into the reader's buffer.
class MemorySource final : public load::ByteSource {
public:
    // Keeps a reference, not a copy, so the bytes must outlive the source.
    explicit MemorySource(const load::Bytes& bytes) : bytes_(bytes) {}
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override {
        // pos_ never passes the size, so the subtraction cannot wrap. The last piece may be
        // shorter than max, and after it each call returns 0.
        std::size_t n = std::min(max, bytes_.size() - pos_);
        std::memcpy(dst, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const load::Bytes& bytes_;
    std::size_t pos_ = 0;
};

void report(benchmark::State& state) {
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(sync_bytes().size()) * state.iterations());
    // kIsRate divides the total by the elapsed time: 10 iterations are 1,000,000 songs, which over
    // 2 s gives 500,000 songs/s.
    state.counters["songs/s"] = benchmark::Counter(n * kSongs, benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(sync_bytes().size()) / 1e6;
}

void BM_EncodeSyncDatabase(benchmark::State& state) {
    const Command& cmd = sync_command();
    load::Bytes out;
    // Room for the whole encoding up front, and clear() keeps the capacity, so the loop times
    // encoding without the vector growing.
    out.reserve(sync_bytes().size());
    for (auto _ : state) {
        out.clear();
        load::VecSink sink(out);
        if (!cmd.to_bytes(sink).ok())
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_EncodeSyncDatabase)->Unit(benchmark::kMillisecond);

void check_decoded(benchmark::State& state, const Result<Command>& got) {
    // The song count is compared too, so a decode that succeeds with a shortened list still counts
    // as failed.
    if (!got.ok() || got->as<Command::SyncDatabase>()->songs.size() != kSongs)
        state.SkipWithError("decoding failed");
}

void BM_DecodeSyncDatabaseFromMemory(benchmark::State& state) {
    const load::Bytes& bytes = sync_bytes();
    for (auto _ : state) {
        // A new source starts at position 0, and a new reader holds nothing over from the previous
        // pass.
        MemorySource source(bytes);
        load::BufReader reader(source, 8192);
        auto got = Command::from_bytes(reader);
        check_decoded(state, got);
        benchmark::DoNotOptimize(got);
    }
    report(state);
}
BENCHMARK(BM_DecodeSyncDatabaseFromMemory)->Unit(benchmark::kMillisecond);

void BM_DecodeSyncDatabaseFromFile(benchmark::State& state) {
    // A writable array, because mkstemp replaces the X characters in place; unlink later needs the
    // resulting name.
    char path[] = "/tmp/orvane-bench-sync-XXXXXX";
    int fd = ::mkstemp(path);
    const load::Bytes& bytes = sync_bytes();
    load::FdSink sink(fd);
    // The descriptor is tested first, so nothing is written when mkstemp failed.
    if (fd < 0 || !sink.write_all(bytes.data(), bytes.size()).ok()) {
        state.SkipWithError("can't write the temporary file");
        return;
    }
    // Writing the file, and then each decode, leaves the descriptor's offset past the data, so
    // every pass rewinds before it reads.
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        load::FdSource source(fd);
        load::BufReader reader(source, 8192);
        auto got = Command::from_bytes(reader);
        check_decoded(state, got);
        benchmark::DoNotOptimize(got);
    }
    ::close(fd);
    ::unlink(path);
    report(state);
}
BENCHMARK(BM_DecodeSyncDatabaseFromFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
