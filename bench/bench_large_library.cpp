// A large library: 100,000 songs on 10,000 albums of 2,000 artists, two tags per song.
//
// - BM_ServerMemoryPerSong: the resident memory of the running server (orvane-server as a
//   child process) with that library minus its resident memory with an empty one, per song,
//   and the time from the start to the listening port.
// - BM_LoadDbfileVsRead: loading the dbfile against reading its bytes: (load of the large file
//   minus load of an empty one) divided by the time to read the large file's bytes. Each is
//   timed in a fresh process, as at a server's start (a warm heap would hide the page faults),
//   and, as a second figure, repeated within this process.
// - BM_MirrorMemoryPerSong: a client's mirror filled from the initial state (decoded from
//   bytes as the receiver does), resident memory per song, measured in a forked child.
// - BM_InitialStateUnderLock: the time a new main connection's initial state takes under the
//   database lock (queued into a writer that keeps the shared pieces).
//
// Each figure is the median of several runs; the counters carry min and max as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bench_support.hpp"
#include "library_gen.hpp"
#include "load/fd_io.hpp"
#include "server_child.hpp"
#include "test_support.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSongs = 100'000;
constexpr std::size_t kAlbums = 10'000;
constexpr std::size_t kArtists = 2'000;

using bench::QuietStderr;

// Two database directories, one holding the large library's dbfile, one an empty dbfile.
struct Libraries {
    test::TempDir root;
    fs::path large = root / "large";
    fs::path empty = root / "empty";
    fs::path music = root / "music";
    Libraries() {
        QuietStderr quiet;
        fs::create_directories(large);
        fs::create_directories(empty);
        fs::create_directories(music);
        auto db = bench::generated_database(large, kArtists, kAlbums, kSongs);
        if (!db.save_database().ok())
            std::abort();
        auto none = data::Database::new_empty_in_dir(empty, music);
        if (!none.save_database().ok())
            std::abort();
    }
};

Libraries& libraries() {
    static Libraries libs;
    return libs;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void report(benchmark::State& state, const std::string& name, const Spread& s) {
    state.counters[name] = s.median;
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_max"] = s.max;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// VmRSS of a process in bytes; 0 when it cannot be read.
double resident_bytes(int pid) {
    const long kib = test::rss_kib(pid);
    return kib < 0 ? 0 : static_cast<double>(kib) * 1024.0;
}

struct ServerFigures {
    double rss = 0;
    double startup_ms = 0;
};

std::optional<ServerFigures> run_server_on(const fs::path& db_dir, const fs::path& music) {
    const char* server_env = std::getenv("ORVANE_SERVER");
    auto start = Clock::now();
    test::ServerChild child(db_dir, music,
                            {.program = server_env ? server_env : ORVANE_SERVER_PROGRAM});
    // Looked for every 0.2 ms: the usual 10 ms steps would blur a start of 20 ms.
    if (!child.wait_ready(std::chrono::seconds(60), std::chrono::microseconds(200)))
        return std::nullopt;
    ServerFigures figures;
    figures.startup_ms = ms_since(start);
    // The loop and the writer threads have settled by now; the figure is the steady state.
    test::sleep_ms(200);
    figures.rss = resident_bytes(child.pid());
    return figures;
}

void BM_ServerMemoryPerSong(benchmark::State& state) {
    Libraries& libs = libraries();
    std::vector<double> per_song, startup_large, startup_empty;
    for (auto _ : state) {
        auto empty = run_server_on(libs.empty, libs.music);
        auto large = run_server_on(libs.large, libs.music);
        if (!empty || !large)
            return state.SkipWithError("the server did not start");
        per_song.push_back((large->rss - empty->rss) / kSongs);
        startup_large.push_back(large->startup_ms);
        startup_empty.push_back(empty->startup_ms);
    }
    report(state, "bytes_per_song", spread(per_song));
    report(state, "startup_ms_large", spread(startup_large));
    report(state, "startup_ms_empty", spread(startup_empty));
}
BENCHMARK(BM_ServerMemoryPerSong)->Iterations(7)->Unit(benchmark::kMillisecond);

// The baseline: the file's bytes read into one buffer of the file's size; gives the count read.
std::size_t read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return 0;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(st.st_size)]);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(st.st_size)) {
        ssize_t n =
            ::read(fd.get(), buffer.get() + done, static_cast<std::size_t>(st.st_size) - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.get());
    return done;
}

// This program run again with one of these options times one read or one load on a fresh heap
// and prints the milliseconds.
constexpr const char* kReadOnce = "--read-dbfile-once";
constexpr const char* kLoadOnce = "--load-dbfile-once";

int run_once(const std::string& mode, const fs::path& dir) {
    QuietStderr quiet;
    auto t0 = Clock::now();
    double ms = 0;
    if (mode == kReadOnce) {
        if (read_whole_file(dir / "dbfile") == 0)
            return 1;
        ms = ms_since(t0);
    } else {
        auto loaded = data::Database::load_database_from_dir(dir, dir);
        ms = ms_since(t0); // before the database is dropped again
        if (!loaded.ok())
            return 1;
    }
    std::printf("%.4f\n", ms);
    return 0;
}

std::optional<double> once_in_fresh_process(const char* mode, const fs::path& dir) {
    auto result = test::run_process({"/proc/self/exe", mode, dir.string()});
    if (result.exit_code != 0)
        return std::nullopt;
    return std::stod(result.out);
}

void BM_LoadDbfileVsReadFreshProcess(benchmark::State& state) {
    Libraries& libs = libraries();
    std::vector<double> read_ms, load_ms, empty_ms, ratio;
    for (auto _ : state) {
        auto read = once_in_fresh_process(kReadOnce, libs.large);
        auto load_empty = once_in_fresh_process(kLoadOnce, libs.empty);
        auto load = once_in_fresh_process(kLoadOnce, libs.large);
        if (!read || !load_empty || !load)
            return state.SkipWithError("a run failed");
        read_ms.push_back(*read);
        load_ms.push_back(*load);
        empty_ms.push_back(*load_empty);
        ratio.push_back((*load - *load_empty) / *read);
    }
    report(state, "read_ms", spread(read_ms));
    report(state, "load_ms", spread(load_ms));
    report(state, "load_empty_ms", spread(empty_ms));
    report(state, "load_over_read", spread(ratio));
}
BENCHMARK(BM_LoadDbfileVsReadFreshProcess)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_LoadDbfileVsRead(benchmark::State& state) {
    Libraries& libs = libraries();
    QuietStderr quiet;
    const auto size = fs::file_size(libs.large / "dbfile");
    std::vector<double> read_ms, load_ms, empty_ms, ratio;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::size_t got = read_whole_file(libs.large / "dbfile");
        double read = ms_since(t0);
        if (got != size)
            return state.SkipWithError("read failed");

        auto t1 = Clock::now();
        auto none = data::Database::load_database_from_dir(libs.empty, libs.music);
        double load_empty = ms_since(t1);

        auto t2 = Clock::now();
        auto loaded = data::Database::load_database_from_dir(libs.large, libs.music);
        double load = ms_since(t2);
        if (!none.ok() || !loaded.ok() || loaded->songs.size() != kSongs)
            return state.SkipWithError("load failed");
        read_ms.push_back(read);
        load_ms.push_back(load);
        empty_ms.push_back(load_empty);
        ratio.push_back((load - load_empty) / read);
    }
    report(state, "read_ms", spread(read_ms));
    report(state, "load_ms", spread(load_ms));
    report(state, "load_empty_ms", spread(empty_ms));
    report(state, "load_over_read", spread(ratio));
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_LoadDbfileVsRead)->Iterations(9)->Unit(benchmark::kMillisecond);

// The initial state as a main connection's writer receives it.
class KeepingSink final : public load::ByteSink {
public:
    using ByteSink::write_all;
    Status write_all(const std::uint8_t*, std::size_t size) override {
        bytes += size;
        return {};
    }
    Status write_shared(load::SharedBytes shared) override {
        bytes += shared ? shared->size() : 0;
        pieces.push_back(std::move(shared));
        return {};
    }
    std::size_t bytes = 0;
    std::vector<load::SharedBytes> pieces;
};

data::Database& loaded_large() {
    static data::Database db = [] {
        QuietStderr quiet;
        auto loaded = data::Database::load_database_from_dir(libraries().large, libraries().music);
        if (!loaded.ok())
            std::abort();
        return std::move(loaded).value();
    }();
    return db;
}

void BM_InitialStateUnderLock(benchmark::State& state) {
    data::Database& db = loaded_large();
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        KeepingSink sink;
        auto t0 = Clock::now();
        if (!db.init_connection(sink).ok())
            return state.SkipWithError("init_connection failed");
        ms.push_back(ms_since(t0));
        bytes = sink.bytes;
    }
    report(state, "under_lock_ms", spread(ms));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_InitialStateUnderLock)->Iterations(9)->Unit(benchmark::kMillisecond);

// The mirror's growth in a forked child, so nothing of the benchmark's own heap is counted.
std::optional<double> mirror_bytes_per_song(const load::Bytes& initial_state) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The parent's freed heap would be reused without showing in the resident figure.
        ::malloc_trim(0);
        double before = resident_bytes(::getpid());
        auto db = data::Database::new_clientside();
        load::BufReader reader{std::span<const std::uint8_t>(initial_state)};
        while (reader.buffered() > 0) {
            auto cmd = proto::Command::from_bytes(reader);
            if (!cmd.ok())
                ::_exit(1);
            db.apply_command(std::move(cmd).value());
        }
        double per_song = (resident_bytes(::getpid()) - before) / kSongs;
        if (db.songs.size() != kSongs)
            ::_exit(1);
        (void)!::write(fds[1], &per_song, sizeof per_song);
        ::_exit(0);
    }
    ::close(fds[1]);
    double per_song = 0;
    bool got = ::read(fds[0], &per_song, sizeof per_song) == sizeof per_song;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return per_song;
}

void BM_MirrorMemoryPerSong(benchmark::State& state) {
    KeepingSink sink;
    if (!loaded_large().init_connection(sink).ok())
        return state.SkipWithError("init_connection failed");
    load::Bytes initial_state;
    for (const auto& piece : sink.pieces)
        initial_state.insert(initial_state.end(), piece->begin(), piece->end());
    sink.pieces.clear();
    std::vector<double> per_song;
    for (auto _ : state) {
        auto figure = mirror_bytes_per_song(initial_state);
        if (!figure)
            return state.SkipWithError("the mirror child failed");
        per_song.push_back(*figure);
    }
    report(state, "bytes_per_song", spread(per_song));
}
BENCHMARK(BM_MirrorMemoryPerSong)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == kReadOnce || std::string(argv[1]) == kLoadOnce))
        return run_once(argv[1], argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
