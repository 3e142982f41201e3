// Commands as a main or control connection delivers them: a stream of encoded commands, each
// decoded, checked to encode back to itself, and applied to a server-side library.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "server/command.hpp"

using orvane::server::Command;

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
        if (!cmd->is<Command::Save>())
            db.apply_command(std::move(cmd).value());
    }
    return 0;
}
