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
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include "gui_library_search.hpp"
#include "library_gen.hpp"

namespace {

using namespace orvane;
using namespace orvane::client;

struct Library {
    data::Database db;
    LibrarySorted sorted;
};

const Library& library() {
    static const Library lib = [] {
        auto generated = bench::generate_library(2'000, 10'000, 100'000);
        Library l{data::Database::new_clientside(), {}};
        l.db.sync(std::move(generated.artists), std::move(generated.albums),
                  std::move(generated.songs));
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

void BM_LibrarySearchRebuild(benchmark::State& state) {
    const Library& lib = library();
    const Filter none;
    const LibraryFilters filters{none, none, none};
    LibraryScorer scorer;
    scorer.reset(lib.sorted, lib.db);
    LibrarySearch search;
    SearchLevel* fields[] = {&search.artist, &search.album, &search.song};
    SearchLevel& field = *fields[state.range(0)];
    std::size_t shown = 0, scored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A scorer that has seen "lov" only, so the timed step is the narrowing, not going
        // back to scores it kept.
        scorer.reset(lib.sorted, lib.db);
        set_text(field, "lov");
        benchmark::DoNotOptimize(scorer.build(lib.sorted, lib.db, search, filters));
        state.ResumeTiming();
        set_text(field, "love");
        LibraryFiltered result = scorer.build(lib.sorted, lib.db, search, filters);
        shown = result.size();
        scored = scorer.scored_last_build();
        benchmark::DoNotOptimize(result);
    }
    state.counters["artists_shown"] = static_cast<double>(shown);
    state.counters["names_scored"] = static_cast<double>(scored);
}
BENCHMARK(BM_LibrarySearchRebuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LibrarySearchFirstCharacter(benchmark::State& state) {
    const Library& lib = library();
    const Filter none;
    const LibraryFilters filters{none, none, none};
    LibraryScorer scorer;
    scorer.reset(lib.sorted, lib.db);
    LibrarySearch search;
    std::size_t scored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scorer.reset(lib.sorted, lib.db);
        set_text(search.song, "");
        benchmark::DoNotOptimize(scorer.build(lib.sorted, lib.db, search, filters));
        state.ResumeTiming();
        set_text(search.song, "l");
        LibraryFiltered result = scorer.build(lib.sorted, lib.db, search, filters);
        scored = scorer.scored_last_build();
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

} // namespace

BENCHMARK_MAIN();
