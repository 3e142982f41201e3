// Commands as a main or control connection delivers them: a stream of encoded commands, each
// decoded, checked to encode back to itself, and applied to a server-side library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "proto/command.hpp"

using orvane::proto::Command;

namespace {

// Queue nodes of a command no deeper than the fuzzers navigate (see fuzz_support.hpp).
bool shallow(const Command& cmd) {
    auto fits = [](const orvane::data::Queue& q) {
        return q.depth() <= orvane::fuzz::kMaxNavigatedDepth;
    };
    if (const auto* u = cmd.as<Command::QueueUpdate>())
        return fits(u->node);
    if (const auto* a = cmd.as<Command::QueueAdd>())
        return std::all_of(a->nodes.begin(), a->nodes.end(), fits);
    if (const auto* i = cmd.as<Command::QueueInsert>())
        return std::all_of(i->nodes.begin(), i->nodes.end(), fits);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvane::load::BufReader reader(std::span<const std::uint8_t>(data, size));
    orvane::data::Database db = orvane::fuzz::sample_database(orvane::fuzz::scratch_dir());
    for (int i = 0; i < 64; ++i) {
        auto cmd = Command::from_bytes(reader);
        if (!cmd.ok())
            break;
        // What was read encodes to bytes that read back as the same command, to the last byte.
        orvane::load::Bytes encoded = orvane::load::to_bytes_vec(*cmd);
        orvane::load::BufReader again(encoded);
        auto back = Command::from_bytes(again);
        if (!back.ok() || !(*back == *cmd) || again.buffered() != 0)
            __builtin_trap();
        // Saving writes files and fsyncs; its decoding is covered above.
        if (!cmd->is<Command::Save>() && shallow(*cmd))
            db.apply_command(std::move(cmd).value());
    }
    return 0;
}
