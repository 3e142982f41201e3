// The server loop and the TCP connection kinds ("main", "control", "get").
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/database.hpp"
#include "load/bytes.hpp"
#include "net/tcp.hpp"

namespace orvane::server {

// Hands a command sender to the web interface; false when its receiving side is gone.
using HandBack = std::function<bool(data::CommandSender)>;

// Limits for peers: the first line of a connection, and the time a peer may take to send it.
inline constexpr std::size_t kMaxFirstLine = 4096;
inline constexpr std::chrono::seconds kFirstLineTimeout{10};
// A main client that does not take a broadcast within this time is dropped.
inline constexpr std::chrono::seconds kMainWriteTimeout{5};
// A get connection whose peer takes no piece of a reply within this time is closed.
inline constexpr std::chrono::seconds kGetWriteTimeout{5};
// Commands read from connections wait while this many are queued for the loop, so a peer
// cannot outrun a stalled loop and fill memory (TCP then holds the peer back).
inline constexpr std::size_t kMaxQueuedCommands = 256;

struct ServerOptions {
    std::chrono::milliseconds receive_timeout{10000};
    std::chrono::seconds main_write_timeout = kMainWriteTimeout;
    std::chrono::seconds first_line_timeout = kFirstLineTimeout;
    // Set by tests to end the loop; the real server never stops it.
    std::shared_ptr<std::atomic<bool>> stop;
    // Called with the bound port once the listener is up (tests bind port 0).
    std::function<void(int port)> on_listening;
};

// Runs the server: player, command channel, TCP listener, and the loop that applies commands.
// Returns only when options.stop is set, or with an error (already reported on standard error)
// when no audio output can be opened or the hand-back fails; the caller then ends its thread.
Result<void> run_server(std::shared_ptr<data::SharedDatabase> database,
                        std::optional<net::SocketAddress> address,
                        std::optional<HandBack> hand_back, ServerOptions options = {});

// Which handler a first line selects: the trimmed line must be exactly one of the three words.
enum class ConnectionKind { Main, Control, Get, Refused };
ConnectionKind connection_kind(std::string_view first_line);

// Serves one accepted connection to its end.
void handle_connection(net::TcpStream stream, data::CommandSender sender,
                       std::shared_ptr<data::SharedDatabase> database,
                       const ServerOptions& options);

// Writes the initial state, registers the writer as an endpoint (one holding of the lock),
// then forwards every command read to the loop.
Status handle_one_connection_as_main(data::SharedDatabase& database, load::BufReader& reader,
                                     std::unique_ptr<load::ByteSink> writer,
                                     const data::CommandSender& sender);
void handle_one_connection_as_control(load::BufReader& reader, const data::CommandSender& sender);

// Autosave rule: more than 60 s since the first unsaved change and more than 5 s since the last.
bool autosave_due(const data::Database& db);

} // namespace orvane::server
