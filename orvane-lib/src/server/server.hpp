// The server loop and the TCP connection kinds ("main", "control", "get").
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "load/bytes.hpp"
#include "net/tcp.hpp"
#include "server/writer_pool.hpp"

namespace orvane::server {

// Hands a command sender to the web interface; false when its receiving side is gone.
using HandBack = std::function<bool(data::CommandSender)>;

// Limits for peers: the first line of a connection, and the time a peer may take to send it.
inline constexpr std::size_t kMaxFirstLine = 4096;
inline constexpr std::chrono::seconds kFirstLineTimeout{10};
// A get connection whose peer takes no piece of a reply within this time is closed.
inline constexpr std::chrono::seconds kGetWriteTimeout{5};
// A get connection whose next request does not come within this time is closed; generous, since
// a client keeps its get connections open for its whole run.
inline constexpr std::chrono::minutes kGetIdleTimeout{10};
// Commands read from connections wait while this many are queued for the loop, so a peer
// cannot outrun a stalled loop and fill memory (TCP then holds the peer back).
inline constexpr std::size_t kMaxQueuedCommands = 256;
// How long the accept thread pauses after a failure such as running out of descriptors.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};
// A control connection that sends no byte for this long is closed, so idle peers cannot hold the
// connection cap for ever; generous, since a person may keep one open between commands.
// (Main connections have no such limit: they legitimately idle while they receive.)
inline constexpr std::chrono::minutes kControlIdleTimeout{10};
// A run of this many bytes that are no command closes the connection. A peer in step with the
// protocol sends none, and a stray byte or a short burst of noise is far shorter; a run this
// long means the peer is out of step or speaks another protocol, so nothing more it sends would
// read as commands. Random bytes (219 of the 256 values are no tag) make such a run about once
// in 10^278 tries.
inline constexpr std::size_t kMaxUnexpectedRun = 4096;

// Asks run_server to end: it stops accepting, finishes the command it is applying, saves the
// database if it is modified, and returns. Usable from any thread, before or while it runs.
class StopRequest {
public:
    void request();
    bool requested() const;
    // Called by run_server with its channel, so that a request wakes the waiting loop.
    void attach(data::CommandSender sender);

private:
    mutable std::mutex mutex_;
    bool requested_ = false;
    std::optional<data::CommandSender> sender_;
};

struct ServerOptions {
    std::chrono::milliseconds receive_timeout{10000};
    std::chrono::seconds first_line_timeout = kFirstLineTimeout;
    std::chrono::milliseconds control_idle_timeout = kControlIdleTimeout;
    WriterLimits writer_limits;
    // Writer threads for the main connections; 0: WriterPool::default_threads().
    std::size_t writer_threads = 0;
    // Connections open at once; the newest past it are refused. 0: from the descriptor limit.
    std::size_t max_connections = 0;
    std::shared_ptr<StopRequest> stop;
    // Called with the bound port once the listener is up (tests bind port 0).
    std::function<void(int port)> on_listening;
    // When the TCP listener cannot be started, return its error instead of running on without
    // TCP: for a caller that has nothing else to serve.
    bool tcp_required = false;
    std::chrono::milliseconds get_idle_timeout = kGetIdleTimeout;
};

// Runs the server: player, command channel, TCP listener, and the loop that applies commands.
// Returns when options.stop is requested: nothing after a successful (or no) save, else the
// save's error, reported as autosave reports it. Returns early with an error (already
// reported on standard error) when no audio output can be opened, the hand-back fails or, with
// options.tcp_required, the listener cannot be started; the caller then ends its thread.
Result<void> run_server(std::shared_ptr<data::SharedDatabase> database,
                        std::optional<net::SocketAddress> address,
                        std::optional<HandBack> hand_back, ServerOptions options = {});

// Which handler a first line selects: the trimmed line must be exactly one of the three words.
enum class ConnectionKind { Main, Control, Get, Refused };
ConnectionKind connection_kind(std::string_view first_line);

// What a connection thread works with.
struct ConnectionContext {
    data::CommandSender sender;
    std::shared_ptr<data::SharedDatabase> database;
    std::shared_ptr<WriterPool> writers;
    std::chrono::seconds first_line_timeout = kFirstLineTimeout;
    // Held while the connection is open (by the thread, and by a main connection's socket).
    std::shared_ptr<void> slot;
    std::chrono::milliseconds control_idle_timeout = kControlIdleTimeout;
    std::chrono::milliseconds get_idle_timeout = kGetIdleTimeout;
};

// Serves one accepted connection to its end. Whatever goes wrong in it (even an exception)
// ends this connection only, with one line.
void handle_connection(net::TcpStream stream, const ConnectionContext& context);

// Queues the initial state, registers the writer as an endpoint (one holding of the lock),
// then forwards every command read to the loop. When the input ends or a command cannot be
// read, the connection leaves the endpoints at once and closes once what is queued for it has
// gone out. Both give an error when the peer sent a run of kMaxUnexpectedRun bytes that are no
// command (the connection is then to be closed at once); the main handler also when its initial
// state could not be queued.
Status handle_one_connection_as_main(data::SharedDatabase& database, load::BufReader& reader,
                                     std::unique_ptr<MainConnectionWriter> writer,
                                     const data::CommandSender& sender);
Status handle_one_connection_as_control(load::BufReader& reader, const data::CommandSender& sender);

// Autosave rule: more than 60 s since the first unsaved change and more than 5 s since the last;
// after a failed autosave, not before kAutosaveRetryDelay has passed (a full disk would
// otherwise be tried, and reported, at every turn of the loop).
inline constexpr std::chrono::seconds kAutosaveRetryDelay{10};
bool autosave_due(const data::Database& db,
                  std::optional<data::Clock::time_point> last_failure = std::nullopt);

} // namespace orvane::server
