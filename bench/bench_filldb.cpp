// Scanning a library of 2,000 MP3s of about 30 s at 128 kbps, with and without
// --skip-duration; reports files per second.
//
// The library is generated once into a cache directory under the build tree: a few dozen
// tones are encoded by `lame` (in parallel), and each of the 2,000 files is one of them behind
// its own ID3v2.4 tag (artist, album, title, year, genre; no TLEN, so every duration is
// walked). Each album directory holds a cover image.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kArtists = 100;
constexpr int kAlbumsPerArtist = 4;
constexpr int kSongsPerAlbum = 5;
// 100 artists * 4 albums * 5 songs = 2,000 files.
constexpr int kFiles = kArtists * kAlbumsPerArtist * kSongsPerAlbum;
// The files share these tones in turn: 2,000 = 62 * 32 + 16, so the first 16 tones are used 63
// times and the others 62 times.
constexpr int kTones = 32;

// The build must define the macro as a string literal. The path should be absolute, because
// BM_Scan changes the working directory before the scan resolves it.
fs::path cache_dir() {
    return fs::path(ORVANE_BENCH_CACHE_DIR);
}
fs::path library_dir() {
    return cache_dir() / "library";
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!f)
        throw std::runtime_error("can't write " + path.string());
}

// Writes the number as four bytes of 7 bits, highest first, with the top bit of each clear. 300 =
// 2 * 128 + 44 becomes 00 00 02 2C. Only 28 bits fit; higher ones are dropped.
std::string synchsafe(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0x7F);
        v >>= 7;
    }
    return out;
}

// An ID3v2.4 tag of UTF-8 text frames.
std::string id3v24(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, text] : frames) {
        // The leading byte 3 marks the text as UTF-8 and counts towards the frame size: "Artist 5"
        // gives 9. The two zero bytes added after the size are the frame's flags.
        std::string content = "\x03" + text;
        body += id + synchsafe(static_cast<std::uint32_t>(content.size())) + std::string(2, '\0') +
                content;
    }
    // The explicit length 6 is needed because the literal contains zero bytes, at which a plain
    // conversion would stop. The size that follows covers the frames but not this 10-byte header.
    return std::string("ID3\x04\x00\x00", 6) + synchsafe(static_cast<std::uint32_t>(body.size())) +
           body;
}

// Encodes the tones with up to 8 lame processes at a time.
void encode_tones(const fs::path& dir) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (int i = next++; i < kTones; i = next++) {
            fs::path mp3 = dir / ("tone" + std::to_string(i) + ".mp3");
            if (fs::exists(mp3))
                continue;
            // Made under another name first: an interrupted run leaves no tone that looks done.
            fs::path tmp = mp3.string() + ".part";
            try {
                orvane::test::make_sine_mp3(tmp, 28.0 + 4.0 * i / kTones, 220.0 + 20.0 * i, 128);
            } catch (const std::exception&) {
                failed = true;
                return;
            }
            fs::rename(tmp, mp3);
        }
    };
    std::vector<std::thread> threads;
    unsigned n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    if (failed)
        throw std::runtime_error("lame failed");
}

void make_library() {
    fs::path done = cache_dir() / "library.complete";
    if (fs::exists(done))
        return;
    fs::path tones = cache_dir() / "tones";
    fs::create_directories(tones);
    std::cerr << "bench_filldb: generating " << kFiles << " MP3s in " << library_dir() << "\n";
    encode_tones(tones);
    std::vector<std::string> audio;
    for (int i = 0; i < kTones; ++i)
        audio.push_back(orvane::test::read_file(tones / ("tone" + std::to_string(i) + ".mp3")));

    fs::remove_all(library_dir());
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20000, '\0');
    int n = 0;
    for (int a = 0; a < kArtists; ++a) {
        std::string artist = "Artist " + std::to_string(a);
        for (int b = 0; b < kAlbumsPerArtist; ++b) {
            std::string album = "Album " + std::to_string(b);
            fs::path dir = library_dir() / artist / album;
            fs::create_directories(dir);
            write_bytes(dir / "cover.png", png);
            for (int s = 0; s < kSongsPerAlbum; ++s, ++n) {
                std::string tag = id3v24({{"TPE1", artist},
                                          {"TALB", album},
                                          {"TIT2", "Song " + std::to_string(s)},
                                          {"TDRC", std::to_string(1970 + n % 50)},
                                          {"TCON", "(" + std::to_string(n % 80) + ")"}});
                write_bytes(dir / (std::to_string(s) + ".mp3"), tag + audio[n % kTones]);
            }
        }
    }
    write_bytes(done, "");
}

// The whole run, as the program does it, in a scratch working directory.
void BM_Scan(benchmark::State& state, bool skip_duration) {
    make_library();
    fs::path work = cache_dir() / (skip_duration ? "work-skip" : "work-walk");
    fs::create_directories(work);
    fs::path old_cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is restored after the loop for the
    // next benchmark.
    fs::current_path(work);
    // The tool's messages go to standard error unbuffered; /dev/null keeps the writes.
    std::ofstream null("/dev/null");
    null << std::unitbuf;
    std::vector<std::string> args{library_dir().string()};
    if (skip_duration)
        args.push_back("--skip-duration");
    for (auto _ : state) {
        int status = orvane::filldb::run(args, null, [] { return orvane::Status{}; });
        if (status != 0)
            state.SkipWithError("scan failed");
        // Files left by the run are deleted off the clock, so the next one starts in an empty
        // directory.
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(work))
            fs::remove(e.path());
        state.ResumeTiming();
    }
    fs::current_path(old_cwd);
    state.SetItemsProcessed(state.iterations() * kFiles);
    // This kind of counter is multiplied by the iterations before it is divided by the time, so it
    // takes the files of one scan, not the total.
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Scan, skip_duration, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Scan, walk_durations, false)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
