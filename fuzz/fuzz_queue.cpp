// A queue node as a peer sends it in QueueUpdate, QueueAdd and QueueInsert: decoded, checked to
// encode back to itself, asked for its songs and durations, and then played through as the
// server would after inserting it into its queue.
#include <cstddef>
#include <cstdint>
#include <span>

#include "data/queue.hpp"
#include "fuzz_support.hpp"
#include "proto/command.hpp"

using orvane::data::Queue;
using orvane::proto::Command;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::load::BufReader reader(std::span<const std::uint8_t>(data, size));
    auto node = Queue::from_bytes(reader);
    if (!node.ok())
        return 0;
    orvane::load::Bytes encoded = orvane::load::to_bytes_vec(*node);
    orvane::load::BufReader again(encoded);
    auto back = Queue::from_bytes(again);
    if (!back.ok() || !(*back == *node) || again.buffered() != 0)
        __builtin_trap();

    auto durations = [](orvane::data::SongId id) -> std::uint64_t { return 1000 * (id % 7); };
    (void)node->len();
    (void)node->get_current_song();
    (void)node->get_next_song();
    (void)node->duration_total(durations);
    (void)node->duration_remaining(durations);

    // Shuffle nodes nested directly in each other cost cubic time in the depth when the server
    // asks for their orders (a known cost, bounded by the nesting limit); deeper trees would make
    // the fuzzer hunt that instead of faults.
    if (node->depth() > orvane::fuzz::kMaxNavigatedDepth)
        return 0;
    orvane::data::Database db = orvane::fuzz::sample_database(orvane::fuzz::scratch_dir());
    db.apply_command(Command::QueueInsert{{}, 1, {*node}});
    db.apply_command(Command::QueueGoto{{1}});
    for (int i = 0; i < 32; ++i)
        db.apply_command(Command::NextSong{});
    db.apply_command(Command::QueueUpdate{{}, std::move(node).value()});
    for (int i = 0; i < 32; ++i)
        db.apply_command(Command::NextSong{});
    db.apply_command(Command::QueueRemove{{0}});
    return 0;
}
