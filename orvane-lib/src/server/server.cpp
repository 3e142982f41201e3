#include "server/server.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <thread>

#include "platform/audio/audio.hpp"
#include "player/player.hpp"
#include "server/get_connection.hpp"
#include "util/fd_limit.hpp"
#include "util/log.hpp"

namespace orvane::server {

using proto::Command;

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Converts whole seconds and leftover nanoseconds apart, then adds them: 5.25 s becomes 5 +
// 250000000 / 1e9.
float seconds_since(data::Clock::time_point now, data::Clock::time_point then) {
    auto d = now - then;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

// Bytes that are no command, one after another, are one run: its first byte gives the warning
// and a Stop, its end the count, and a run of kMaxUnexpectedRun bytes ends the connection (an
// error). Ends without an error when the input ends or a read fails.
Status forward_commands(load::BufReader& reader, const data::CommandSender& sender) {
    std::size_t run = 0;
    auto end_run = [&](std::string_view then) {
        if (run > 1)
            log::warn(std::to_string(run) + " unexpected bytes in a row when reading commands" +
                      std::string(then));
        run = 0;
    };
    for (;;) {
        auto read = Command::from_bytes_or_unknown(reader);
        if (!read.ok()) {
            end_run(".");
            return {};
        }
        std::optional<Command> command = std::move(read).value();
        if (!command) {
            if (++run == kMaxUnexpectedRun) {
                end_run("; closing the connection.");
                return Error{ErrorKind::InvalidData, "no commands", 0};
            }
            if (run > 1)
                continue;
            log::warn(proto::kUnexpectedByteWarning);
            command = Command(Command::Stop{});
        } else {
            end_run(".");
        }
        if (!sender.send_bounded(std::move(*command), kMaxQueuedCommands)) {
            log::error("server loop is gone; ending connection thread");
            return {};
        }
    }
}

} // namespace

// Case and inner text count: " main\r\n" selects Main, but "Main", "main 1" and an empty line are
// refused.
ConnectionKind connection_kind(std::string_view first_line) {
    auto word = trim(first_line);
    if (word == "main")
        return ConnectionKind::Main;
    if (word == "control")
        return ConnectionKind::Control;
    if (word == "get")
        return ConnectionKind::Get;
    return ConnectionKind::Refused;
}

bool autosave_due(const data::Database& db, std::optional<data::Clock::time_point> last_failure) {
    if (!db.modified)
        return false;
    auto now = db.now();
    if (last_failure && now - *last_failure < kAutosaveRetryDelay)
        return false;
    return seconds_since(now, db.modified->first) > 60.0f &&
           seconds_since(now, db.modified->second) > 5.0f;
}

namespace {

// Takes the endpoint of the main connection `id` out of the list, with the line a broadcast
// prints for a connection it drops; nullptr when a broadcast has dropped it already.
std::unique_ptr<load::ByteSink> take_main_endpoint(data::Database& db, std::uint64_t id) {
    auto& endpoints = db.update_endpoints;
    for (auto it = endpoints.begin(); it != endpoints.end(); ++it) {
        auto* bytes = std::get_if<data::UpdateEndpoint::Bytes>(&it->v);
        auto* writer = bytes ? dynamic_cast<MainConnectionWriter*>(bytes->writer.get()) : nullptr;
        if (!writer || writer->id() != id)
            continue;
        // What is queued still goes out (a peer may have closed only its sending side), then
        // the connection ends.
        writer->close_after_sending();
        auto taken = std::move(bytes->writer);
        endpoints.erase(it);
        log::plain_info("closing 1 connections, " + std::to_string(endpoints.size()) +
                        " are still active");
        return taken;
    }
    return nullptr;
}

} // namespace

Status handle_one_connection_as_main(data::SharedDatabase& database, load::BufReader& reader,
                                     std::unique_ptr<MainConnectionWriter> writer,
                                     const data::CommandSender& sender) {
    const std::uint64_t id = writer->id();
    {
        // Only queued here: the writer threads send it while the lock is free again. The
        // encoding is shared with every connection that comes before the state changes.
        auto db = database.lock();
        for (auto& piece : db->shared_initial_state())
            if (Status st = writer->write_shared(std::move(piece)); !st)
                return st;
        writer->end_initial_state();
        db->update_endpoints.push_back({data::UpdateEndpoint::Bytes{std::move(writer)}});
    }
    Status ended = forward_commands(reader, sender);
    // The input has ended, or a command could not be read: no more broadcasts, and the socket
    // and the connection's slot go as soon as what is queued has been sent.
    std::unique_ptr<load::ByteSink> taken = take_main_endpoint(*database.lock(), id);
    taken.reset(); // after the lock
    return ended;
}

Status handle_one_connection_as_control(load::BufReader& reader,
                                        const data::CommandSender& sender) {
    return forward_commands(reader, sender);
}

namespace {

void serve_connection(net::TcpStream& stream, const ConnectionContext& context) {
    // A peer gets a bounded time and length for its first line; afterwards a control peer may
    // idle up to its limit, a main peer for ever.
    stream.set_read_deadline(std::chrono::steady_clock::now() + context.first_line_timeout);
    load::BufReader reader(stream, 8192);
    auto line = reader.read_line(kMaxFirstLine);
    stream.set_read_deadline(std::nullopt);
    if (!line.ok() || !load::is_valid_utf8(*line)) {
        stream.shutdown_both();
        return;
    }
    switch (connection_kind(*line)) {
    case ConnectionKind::Main:
        // Its writer holds the socket open too: a shutdown is what closes it for the peer.
        if (!handle_one_connection_as_main(
                *context.database, reader,
                context.writers->attach(stream.try_clone(), context.slot), context.sender))
            stream.shutdown_both();
        break;
    case ConnectionKind::Control:
        // Control peers only send, so one that sends nothing for long is gone or idle; it
        // would hold a connection slot for ever.
        stream.set_read_idle_timeout(context.control_idle_timeout);
        (void)handle_one_connection_as_control(reader, context.sender);
        break;
    case ConnectionKind::Get:
        // A peer that stops taking a reply would hold its thread, and what it sends, for ever.
        stream.set_write_timeout(kGetWriteTimeout);
        // Each request must come within the idle limit, so idle peers cannot hold the
        // connection cap for ever.
        stream.set_read_idle_timeout(context.get_idle_timeout);
        (void)handle_one_connection_as_get(*context.database, reader, stream);
        break;
    case ConnectionKind::Refused:
        stream.shutdown_both();
        break;
    }
}

} // namespace

void handle_connection(net::TcpStream stream, const ConnectionContext& context) {
    try {
        serve_connection(stream, context);
    } catch (const std::exception& e) {
        log::error(std::string("connection failed: ") + e.what() + "; closing it");
        stream.shutdown_both();
    } catch (...) {
        log::error("connection failed; closing it");
        stream.shutdown_both();
    }
}

// --- stopping --------------------------------------------------------------------------------

void StopRequest::request() {
    std::optional<data::CommandSender> sender;
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
        sender = sender_;
    }
    if (sender)
        sender->wake();
}

bool StopRequest::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void StopRequest::attach(data::CommandSender sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
}

// --- accepting -------------------------------------------------------------------------------

namespace {

// Counts the open connections; a slot is held while its connection is open.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
public:
    explicit ConnectionSlots(std::size_t cap) : cap_(cap) {}
    std::size_t cap() const { return cap_; }
    // A slot, or nullptr when `cap` connections are open.
    std::shared_ptr<void> take() {
        std::size_t n = open_.load();
        do {
            if (n >= cap_)
                return nullptr;
        } while (!open_.compare_exchange_weak(n, n + 1));
        auto self = shared_from_this();
        return std::shared_ptr<void>(self.get(), [self](void*) { --self->open_; });
    }

private:
    const std::size_t cap_;
    std::atomic<std::size_t> open_{0};
};

// Errors of accept that concern only the connection being accepted (see accept(2)); it is
// gone, and the next one can be taken at once.
bool connection_only_error(int err) {
    switch (err) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

// Warns once per episode of trouble, not once per attempt.
class EpisodeWarning {
public:
    void failed(const std::string& text) {
        if (!std::exchange(active_, true))
            log::warn(text);
    }
    void recovered() { active_ = false; }

private:
    bool active_ = false;
};

// Accept thread: takes the connections, refuses those past the cap and those whose thread
// cannot be started, and ends when the listener is shut down for a stop. Takes no lock.
void accept_loop(std::shared_ptr<net::TcpListener> listener, ConnectionContext base,
                 std::shared_ptr<StopRequest> stop, std::shared_ptr<ConnectionSlots> slots) {
    EpisodeWarning out_of_resources, too_many, no_thread;
    for (;;) {
        try {
            auto conn = listener->accept();
            if (stop && stop->requested())
                return;
            if (!conn.ok()) {
                if (connection_only_error(conn.error().os_error))
                    continue;
                // Out of descriptors or memory: accepting again at once would only spin.
                out_of_resources.failed(
                    "Couldn't accept a TCP connection: " + conn.error().message +
                    "; retrying every " + std::to_string(kAcceptBackOff.count()) + " ms");
                std::this_thread::sleep_for(kAcceptBackOff);
                continue;
            }
            out_of_resources.recovered();
            net::TcpStream stream = std::move(conn).value();
            ConnectionContext context = base;
            context.slot = slots->take();
            if (!context.slot) {
                too_many.failed("Too many TCP connections (" + std::to_string(slots->cap()) +
                                "); refusing new ones");
                stream.shutdown_both();
                continue;
            }
            too_many.recovered();
            try {
                std::thread([stream = std::move(stream), context = std::move(context)]() mutable {
                    handle_connection(std::move(stream), context);
                }).detach();
                no_thread.recovered();
            } catch (const std::exception& e) {
                // The lambda (and with it the connection) is gone: the peer sees the end.
                no_thread.failed(std::string("Couldn't start a thread for a new connection (") +
                                 e.what() + "); refusing it");
            }
        } catch (const std::exception& e) {
            // Whatever went wrong concerned one connection at most; accepting goes on.
            log::error(std::string("accepting a TCP connection failed: ") + e.what());
            std::this_thread::sleep_for(kAcceptBackOff);
        }
    }
}

} // namespace

Result<void> run_server(std::shared_ptr<data::SharedDatabase> database,
                        std::optional<net::SocketAddress> address,
                        std::optional<HandBack> hand_back, ServerOptions options) {
    net::ignore_sigpipe();
    auto created = player::Player::create();
    if (!created.ok()) {
        log::error("Couldn't open audio output: " + created.error().message);
        log::error(platform::audio::SoundManager::how_to_choose());
        return created.take_error();
    }
    player::Player player = std::move(created).value();

    auto [sender, receiver] = Channel<Command>::make();
    if (hand_back) {
        if (!(*hand_back)(sender)) {
            log::error("Couldn't hand the command sender to the web interface");
            return Error::other("hand-back failed");
        }
        hand_back.reset();
    }
    database->lock()->command_sender = sender;
    std::shared_ptr<StopRequest> stop = options.stop;
    if (stop)
        stop->attach(sender);

    std::shared_ptr<net::TcpListener> listener;
    if (address) {
        auto writers = WriterPool::start(options.writer_threads ? options.writer_threads
                                                                : WriterPool::default_threads(),
                                         options.writer_limits);
        auto bound = net::TcpListener::bind(*address);
        if (!writers.ok()) {
            log::error("Couldn't start TCP listener: " + writers.error().message);
            if (options.tcp_required)
                return writers.take_error();
        } else if (!bound.ok()) {
            log::error("Couldn't start TCP listener: " + bound.error().message);
            if (options.tcp_required)
                return bound.take_error();
        } else {
            listener = std::make_shared<net::TcpListener>(std::move(bound).value());
            if (options.on_listening)
                options.on_listening(listener->port());
            auto slots = std::make_shared<ConnectionSlots>(
                options.max_connections ? options.max_connections : connection_cap());
            ConnectionContext base{sender,
                                   database,
                                   std::move(writers).value(),
                                   options.first_line_timeout,
                                   nullptr,
                                   options.control_idle_timeout,
                                   options.get_idle_timeout};
            try {
                std::thread(accept_loop, listener, std::move(base), stop, std::move(slots))
                    .detach();
            } catch (const std::exception& e) {
                log::error(std::string("Couldn't start TCP listener: ") + e.what());
                if (options.tcp_required)
                    return Error::other(e.what());
                listener.reset();
            }
        }
    }

    // The player's watcher threads send NextSong through this shared handle.
    auto player_sender = std::make_shared<data::CommandSender>(sender);
    std::function<void(Command)> send_to_loop = [player_sender](Command c) {
        (void)player_sender->send(std::move(c));
    };

    std::optional<data::Clock::time_point> autosave_failed_at;
    while (!(stop && stop->requested())) {
        bool player_applied = false;
        {
            auto db = database->lock();
            player_applied = player.update(*db, send_to_loop);
            if (autosave_due(*db, autosave_failed_at)) {
                auto saved = db->save_database();
                autosave_failed_at.reset();
                if (!saved.ok()) {
                    log::error("Autosave failed: " + saved.error().message);
                    autosave_failed_at = db->now();
                }
            }
        }
        // After the player applied a command of its own (a skipped song, a stop), its next
        // update must follow at once instead of after the receive time-out.
        auto wait = player_applied ? std::chrono::milliseconds(0)
                                   : player.wait_limit(options.receive_timeout);
        Command command;
        if (receiver.recv_timeout(command, wait) != Channel<Command>::RecvStatus::Item)
            continue;
        if (stop && stop->requested())
            break; // commands that came after the request are not applied
        // Resume, Pause and Stop act on the sound at once, without the database lock.
        player.before_command(command);
        database->lock()->apply_command(std::move(command));
    }

    // Stopping: no new connections (the accept thread wakes and ends), then the last save.
    if (listener)
        ::shutdown(listener->fd(), SHUT_RDWR);
    auto db = database->lock();
    if (!db->modified)
        return {};
    auto saved = db->save_database();
    if (!saved.ok()) {
        log::error("Autosave failed: " + saved.error().message);
        return saved.take_error();
    }
    return {};
}

} // namespace orvane::server
