#include "server/server.hpp"

#include <thread>

#include "player/player.hpp"
#include "server/get_connection.hpp"
#include "util/log.hpp"

namespace orvane::server {

using proto::Command;

namespace {

// The write half of a main connection, registered as an endpoint. Dropping it (after a failed
// or timed-out write) shuts the socket down, so the peer and its reader thread see the end.
class MainConnectionWriter final : public load::ByteSink {
public:
    explicit MainConnectionWriter(net::TcpStream stream) : stream_(std::move(stream)) {}
    ~MainConnectionWriter() override { stream_.shutdown_both(); }
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        return stream_.write_all(data, size);
    }

private:
    net::TcpStream stream_;
};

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

float seconds_since(data::Clock::time_point now, data::Clock::time_point then) {
    auto d = now - then;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

void forward_commands(load::BufReader& reader, const data::CommandSender& sender) {
    for (;;) {
        auto cmd = Command::from_bytes(reader);
        if (!cmd.ok())
            return;
        if (!sender.send_bounded(std::move(cmd).value(), kMaxQueuedCommands)) {
            log::error("server loop is gone; ending connection thread");
            return;
        }
    }
}

} // namespace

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

bool autosave_due(const data::Database& db) {
    if (!db.modified)
        return false;
    auto now = db.now();
    return seconds_since(now, db.modified->first) > 60.0f &&
           seconds_since(now, db.modified->second) > 5.0f;
}

Status handle_one_connection_as_main(data::SharedDatabase& database, load::BufReader& reader,
                                     std::unique_ptr<load::ByteSink> writer,
                                     const data::CommandSender& sender) {
    {
        auto db = database.lock();
        if (Status st = db->init_connection(*writer); !st)
            return st;
        db->update_endpoints.push_back({data::UpdateEndpoint::Bytes{std::move(writer)}});
    }
    forward_commands(reader, sender);
    return {};
}

void handle_one_connection_as_control(load::BufReader& reader, const data::CommandSender& sender) {
    forward_commands(reader, sender);
}

void handle_connection(net::TcpStream stream, data::CommandSender sender,
                       std::shared_ptr<data::SharedDatabase> database,
                       const ServerOptions& options) {
    // A peer gets a bounded time and length for its first line; afterwards it may idle.
    stream.set_read_deadline(std::chrono::steady_clock::now() + options.first_line_timeout);
    load::BufReader reader(stream, 8192);
    auto line = reader.read_line(kMaxFirstLine);
    stream.set_read_deadline(std::nullopt);
    if (!line.ok() || !load::is_valid_utf8(*line)) {
        stream.shutdown_both();
        return;
    }
    switch (connection_kind(*line)) {
    case ConnectionKind::Main: {
        net::TcpStream write_half = stream.try_clone();
        write_half.set_write_timeout(options.main_write_timeout);
        (void)handle_one_connection_as_main(
            *database, reader, std::make_unique<MainConnectionWriter>(std::move(write_half)),
            sender);
        break;
    }
    case ConnectionKind::Control:
        handle_one_connection_as_control(reader, sender);
        break;
    case ConnectionKind::Get:
        // A peer that stops taking a reply would hold the cover's lock for ever.
        stream.set_write_timeout(kGetWriteTimeout);
        (void)handle_one_connection_as_get(*database, reader, stream);
        break;
    case ConnectionKind::Refused:
        stream.shutdown_both();
        break;
    }
}

Result<void> run_server(std::shared_ptr<data::SharedDatabase> database,
                        std::optional<net::SocketAddress> address,
                        std::optional<HandBack> hand_back, ServerOptions options) {
    net::ignore_sigpipe();
    auto created = player::Player::create();
    if (!created.ok()) {
        log::error("Couldn't open audio output: " + created.error().message);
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

    std::shared_ptr<std::atomic<bool>> stop = options.stop;
    std::shared_ptr<net::TcpListener> listener_handle;
    if (address) {
        auto listener = net::TcpListener::bind(*address);
        if (listener.ok()) {
            if (options.on_listening)
                options.on_listening(listener->port());
            auto shared_listener = std::make_shared<net::TcpListener>(std::move(listener).value());
            listener_handle = shared_listener;
            std::thread([shared_listener, sender = sender, database, options] {
                for (;;) {
                    auto conn = shared_listener->accept();
                    if (!conn.ok()) {
                        if (options.stop && *options.stop)
                            return;
                        continue;
                    }
                    std::thread(handle_connection, std::move(conn).value(), sender, database,
                                options)
                        .detach();
                }
            }).detach();
        } else {
            log::error("Couldn't start TCP listener: " + listener.error().message);
        }
    }

    // The player's watcher threads send NextSong through this shared handle.
    auto player_sender = std::make_shared<data::CommandSender>(sender);
    std::function<void(Command)> send_to_loop = [player_sender](Command c) {
        (void)player_sender->send(std::move(c));
    };

    while (!(stop && *stop)) {
        bool player_applied = false;
        {
            auto db = database->lock();
            player_applied = player.update(*db, send_to_loop);
            if (autosave_due(*db)) {
                auto saved = db->save_database();
                if (!saved.ok())
                    log::error("Autosave failed: " + saved.error().message);
            }
        }
        // After the player applied a command of its own (a skipped song, a stop), its next
        // update must follow at once instead of after the receive time-out.
        auto wait = player_applied ? std::chrono::milliseconds(0) : options.receive_timeout;
        Command command;
        if (receiver.recv_timeout(command, wait) != Channel<Command>::RecvStatus::Item)
            continue;
        // Resume, Pause and Stop act on the sound at once, without the database lock.
        player.before_command(command);
        database->lock()->apply_command(std::move(command));
    }
    // Only tests stop the loop: wake the accept thread so it ends too.
    if (listener_handle)
        ::shutdown(listener_handle->fd(), SHUT_RDWR);
    return {};
}

} // namespace orvane::server
