// Reading the songs' map of a dbfile on several threads.
//
// The songs are most of a library's bytes and nearly all of its load time. This thread copies
// the encoded songs off the reader in batches (finding where each ends and checking its limits,
// which is cheap), other threads decode the batches, and this thread puts the decoded songs into
// the map in the file's order, so the result, a repeated key included, and the first error are
// those of reading the map on one thread.
#pragma once

#include "data/id_map.hpp"
#include "data/song.hpp"

namespace orvane::data {

// Threads worth starting for a load on this machine (0: read on the calling thread alone).
unsigned song_decoding_threads();

// Maps of fewer songs are read on the calling thread: starting threads costs more.
inline constexpr std::uint64_t kSongDecodingThreadsFrom = 4096;

// Reads an IdMap<Song> as IdMap<Song>::from_bytes does, with up to `threads` decoding threads
// for a map of at least `threads_from` songs (none for a smaller one, or when no thread can be
// started).
Result<IdMap<Song>> read_song_map(load::BufReader& r, unsigned threads,
                                  std::uint64_t threads_from = kSongDecodingThreadsFrom);

} // namespace orvane::data
