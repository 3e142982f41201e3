// The library browser's search on a generated library of 2,000 artists, 10,000 albums and
// 100,000 songs.
//
//   BM_LibrarySearchRebuild/<field>   the result rebuilt after typing one more character of a
//                                     plain word ("lov" -> "love", case-insensitive) into the
//                                     artist (0), album (1) or song (2) field, the pattern's
//                                     compilation included
//   BM_LibrarySearchFirstCharacter    the rebuild after the first character ("l") typed into
//                                     the empty song field: every title is scored
//   BM_RegexScanBaseline              one partial-match test of "love" over every artist,
//                                     album and song name, nothing else
//   BM_LibraryScrollFrame             one frame of the browser (640x720 of a 1280x800 window,
//                                     software renderer) while its list scrolls by three lines
//                                     a frame
//   BM_LibraryTypingFrame             the frame after one more character ("lov" -> "love") in
//                                     the song field: result, rows and drawing
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdlib>

#include "bench_support.hpp"
#include "bench_window.hpp"
#include "library_gen.hpp"
#include "platform/window/window.hpp"
#include "views/library/gui_library.hpp"
#include "views/library/gui_library_search.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;

struct Library {
    data::Database db;
    LibrarySorted sorted;
};

const Library& library() {
    static const Library lib = [] {
        Library l{data::Database::new_clientside(), {}};
        bench::sync_generated_library(l.db, 2'000, 10'000, 100'000);
        l.sorted = sort_library(l.db);
        return l;
    }();
    return lib;
}

void set_text(SearchLevel& level, const std::string& text) {
    level.text = text;
    auto compiled = search_regex_new(text, true);
    level.regex = compiled.ok() ? *compiled : std::nullopt;
}

// A search over the generated library without tag filters.
struct Search {
    const Library& lib = library();
    const Filter none;
    const LibraryFilters filters{none, none, none};
    LibraryScorer scorer;
    LibrarySearch search;

    Search() { scorer.reset(lib.sorted, lib.db); }

    // One iteration: `field` holds `before`, then `after`; only the rebuild for `after` is timed.
    // The scorer has seen `before` only, so the timed step is the narrowing, not going back to
    // scores it kept.
    LibraryFiltered type(benchmark::State& state, SearchLevel& field, const std::string& before,
                         const std::string& after) {
        state.PauseTiming();
        scorer.reset(lib.sorted, lib.db);
        set_text(field, before);
        benchmark::DoNotOptimize(scorer.build(lib.sorted, lib.db, search, filters));
        state.ResumeTiming();
        set_text(field, after);
        return scorer.build(lib.sorted, lib.db, search, filters);
    }
};

void BM_LibrarySearchRebuild(benchmark::State& state) {
    Search s;
    SearchLevel* fields[] = {&s.search.artist, &s.search.album, &s.search.song};
    SearchLevel& field = *fields[state.range(0)];
    std::size_t shown = 0, scored = 0;
    for (auto _ : state) {
        LibraryFiltered result = s.type(state, field, "lov", "love");
        shown = result.size();
        scored = s.scorer.scored_last_build();
        benchmark::DoNotOptimize(result);
    }
    state.counters["artists_shown"] = static_cast<double>(shown);
    state.counters["names_scored"] = static_cast<double>(scored);
}
BENCHMARK(BM_LibrarySearchRebuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LibrarySearchFirstCharacter(benchmark::State& state) {
    Search s;
    std::size_t scored = 0;
    for (auto _ : state) {
        LibraryFiltered result = s.type(state, s.search.song, "", "l");
        scored = s.scorer.scored_last_build();
        benchmark::DoNotOptimize(result);
    }
    state.counters["names_scored"] = static_cast<double>(scored);
}
BENCHMARK(BM_LibrarySearchFirstCharacter)->Unit(benchmark::kMillisecond);

void BM_RegexScanBaseline(benchmark::State& state) {
    const Library& lib = library();
    std::vector<std::string> names;
    for (const auto& [id, a] : lib.db.artists)
        names.push_back(a.name);
    for (const auto& [id, a] : lib.db.albums)
        names.push_back(a.name);
    for (const auto& [id, s] : lib.db.songs)
        names.push_back(s.title);
    RE2::Options options;
    options.set_case_sensitive(false);
    const RE2 re("love", options);
    std::size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const std::string& name : names)
            matched += RE2::PartialMatch(name, re);
        benchmark::DoNotOptimize(matched);
    }
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_RegexScanBaseline)->Unit(benchmark::kMillisecond);

namespace win = orvane::platform::window;

// A browser over the generated library, drawn by the software renderer into an off-screen
// window (or the X display if one is set), in the left half of it.
struct BrowserFrames {
    bench::BenchWindow screen;
    data::Database db = data::Database::new_clientside();
    LibraryBrowser browser{GuiElemConfig(Rect{0, 0, 1, 1}), Clock::now()};
    bench::ElemFrames handler;

    BrowserFrames() {
        if (!screen.error.empty())
            return;
        handler.root = &browser;
        handler.font = &*screen.font;
        handler.db = &db;
        handler.area = Rect{0, 0, 640, 720};
        bench::sync_generated_library(db, 2'000, 10'000, 100'000);
    }
    void frame() { screen.frame(handler); }
};

void BM_LibraryScrollFrame(benchmark::State& state) {
    BrowserFrames f;
    if (bench::setup_failed(state, f.screen.error))
        return;
    f.frame(); // sorts, scores and builds the rows of the whole library
    f.frame();
    auto& box = f.browser.library_scroll_box;
    for (auto _ : state) {
        box.scroll_target += 3 * 32.0f;
        if (box.scroll_target >= box.max_scroll)
            box.scroll_target = 0;
        f.frame();
    }
    state.counters["rows"] = static_cast<double>(box.inner().rows.size());
    state.counters["rows_with_text"] = static_cast<double>(*box.inner().texts);
}
BENCHMARK(BM_LibraryScrollFrame)->Unit(benchmark::kMillisecond);

void BM_LibraryTypingFrame(benchmark::State& state) {
    BrowserFrames f;
    if (bench::setup_failed(state, f.screen.error))
        return;
    f.frame();
    TextField& field = f.browser.search_song;
    for (auto _ : state) {
        state.PauseTiming();
        // A browser that has seen "lov" only, so the timed frame narrows the search.
        f.browser.updated_library();
        while (!field.text().empty())
            field.key_focus({}, true, win::keys::Backspace, 0);
        for (char c : std::string("lov"))
            field.char_focus({}, static_cast<unsigned char>(c));
        f.frame();
        state.ResumeTiming();
        field.char_focus({}, U'e');
        f.frame();
    }
    state.counters["rows"] = static_cast<double>(f.browser.library_scroll_box.inner().rows.size());
}
BENCHMARK(BM_LibraryTypingFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
