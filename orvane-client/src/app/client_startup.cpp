/*
 * Turns the command line into a running client: one connection carries commands in both
 * directions, and two more carry get requests, for images and for song data. client_main checks
 * the arguments, installs the signal handler, announces the main connection, starts two detached
 * threads and hands over to the window. The threads reach the window through the event sender
 * slot, and share the database with it behind a lock. Exit status 2 means a usage error and 1 a
 * failed start.
 */
#include "app/client_startup.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <thread>

#include "app/gui_main.hpp"
#include "proto/remote_song_source.hpp"
#include "util/log.hpp"
#include "util/stop_signals.hpp"

namespace orvane::client {

namespace {

// Returns the status as well as printing, so a caller can end parsing in one statement. The help
// text is passed in because it has to be rendered before parsing.
int usage_error(const std::string& help, const std::string& message) {
    log::raw("error: " + message + "\n\n" + help);
    return 2;
}

} // namespace

std::variant<Args, int> parse_client_args(int argc, char** argv) {
    CLI::App app{"", "orvane-client"};
    std::string addr_text;
    auto* addr = app.add_option("ADDR", addr_text,
                                "the address to be used for the tcp connection to the server")
                     ->type_name("");
    auto* gui = app.add_subcommand("gui", "graphical user interface");
    app.allow_extras(true); // unknown subcommands are reported below in their own words
    const std::string help = app.help(); // before parsing, which would select the subcommand's

    // A bare call prints the help but counts as an error, so it returns 2, whereas asking for help
    // goes through app.exit below and returns 0.
    if (argc <= 1) {
        log::raw(help);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(help, e.what());
    }
    // The order of these checks decides which message is shown when several things are wrong. A
    // valid address followed by "foo" leaves "foo" in remaining() with gui unset, so it is
    // reported as an unknown subcommand; testing for a missing subcommand first would hide that
    // word.
    if (!*addr)
        return usage_error(help, "The following required argument was not provided: addr");
    auto parsed = net::parse_socket_address(addr_text);
    if (!parsed)
        return usage_error(help, "invalid value '" + addr_text +
                                     "' for '<ADDR>': invalid socket address syntax");
    if (!app.remaining().empty() && !*gui)
        return usage_error(help,
                           "The subcommand '" + app.remaining().front() + "' wasn't recognized");
    if (!*gui)
        return usage_error(help, "A subcommand is required but one was not provided.");
    if (!app.remaining().empty())
        return usage_error(help, "unexpected argument '" + app.remaining().front() + "'");
    return Args{*parsed};
}

GetClientImageSource::GetClientImageSource(proto::get::Client client,
                                           proto::get::ReconnectingClient::Connect reconnect)
    : client_(std::move(client), std::move(reconnect)) {}

// The request is a function of the client, not bound to one, so it can run on whichever connection
// client_ holds at the time.
Result<proto::get::Reply> GetClientImageSource::cover_bytes(data::CoverId id) {
    return client_.request([id](proto::get::Client& c) { return c.cover_bytes(id); });
}

// path is captured by reference, so the lambda must not be kept beyond this call.
Result<proto::get::Reply> GetClientImageSource::custom_file(const std::string& path) {
    return client_.request([&path](proto::get::Client& c) { return c.custom_file(path); });
}

Result<proto::get::Client> connect_get_client(const net::SocketAddress& addr) {
    ORVANE_TRY_ASSIGN(net::TcpStream stream, net::TcpStream::connect(addr));
    return proto::get::Client::create(proto::get::make_tcp_client_io(std::move(stream)));
}

void receiver_thread(net::SocketAddress addr, SharedDatabase database, EventSenderSlot slot,
                     net::TcpStream main_read, ConnectionEnded ended) {
    {
        // The database stays usable when this fails: the client runs on without song data.
        auto db = database->lock();
        auto stream = net::TcpStream::connect(addr);
        if (!stream.ok()) {
            log::plain_warn("couldn't open the song data connection: " + stream.error().message);
        } else {
            // The reconnect function copies addr because the source is stored in the database and
            // outlives this block.
            auto client = proto::get::Client::create(
                proto::get::make_tcp_client_io(std::move(stream).value()));
            if (client.ok())
                db->remote_song_file_source =
                    std::make_shared<proto::get::RemoteSongFileSourceClient>(
                        std::move(client).value(), [addr] { return connect_get_client(addr); });
            else
                log::plain_warn("couldn't announce the song data connection: " +
                                client.error().message);
        }
    }
    load::BufReader reader(main_read, 8192);
    for (;;) {
        // Waiting for the server happens without the database lock, so a quiet connection does not
        // hold up drawing.
        auto command = proto::Command::from_bytes(reader);
        if (!command.ok()) {
            log::plain("[err] ", "connection to the server ended: " + command.error().message);
            // The flag is set before the refresh is posted, so the frame which that refresh causes
            // already sees it.
            if (ended) {
                *ended = true;
                post_gui_event(slot, GuiEvent::Refresh);
            }
            return;
        }
        // The lock is a temporary that ends with this statement, so the window is told to redraw
        // only once the database is free again.
        database->lock()->apply_command(std::move(command).value());
        post_gui_event(slot, GuiEvent::Refresh);
    }
}

void stop_client(const EventSenderSlot& slot) {
    bool posted = false;
    if (slot) {
        // The slot's lock ends with this block, before the grace period, so other threads can
        // still post events while this one sleeps.
        auto sender = slot->lock();
        posted = *sender && (*sender)->send(static_cast<std::uint32_t>(GuiEvent::Exit)).ok();
    }
    // The client keeps nothing that needs saving, so nothing may hold its end up: neither a
    // start-up that has no window yet, nor a loop that cannot take the event at once (a frame
    // waiting for the database while a large command is applied, a write to a server that
    // does not read).
    if (posted)
        std::this_thread::sleep_for(kStopGrace);
    // Skips static destructors and exit handlers, which could otherwise destroy objects that the
    // detached threads still use.
    std::_Exit(0);
}

void redraw_thread(EventSenderSlot slot) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        post_gui_event(slot, GuiEvent::Refresh);
    }
}

int client_main(int argc, char** argv) {
    net::ignore_sigpipe();
    auto parsed = parse_client_args(argc, argv);
    if (auto* status = std::get_if<int>(&parsed))
        return *status;
    const Args& args = std::get<Args>(parsed);
    // Still empty here: events posted before a sender is stored in it are dropped, so the threads
    // may start ahead of the window.
    EventSenderSlot slot = new_event_sender_slot();
    // First, so that every thread started later leaves SIGINT and SIGTERM to this handler.
    if (auto st = handle_stop_signals([slot](int) { stop_client(slot); }); !st) {
        log::plain("couldn't handle SIGINT and SIGTERM: " + st.error().message);
        return 1;
    }

    auto main_connection = net::TcpStream::connect(args.addr);
    if (!main_connection.ok()) {
        log::plain("couldn't connect to the server at " + args.addr.text + ": " +
                   main_connection.error().message);
        return 1;
    }
    // The announcement has to be the first thing written on this connection, ahead of any command.
    if (auto st = main_connection->write_str("main\n"); !st) {
        log::plain("couldn't announce the main connection: " + st.error().message);
        return 1;
    }
    auto database = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        // The receiver reads from a clone, while the original handle goes to gui_main further down
        // for sending commands.
        std::thread(receiver_thread, args.addr, database, slot, main_connection->try_clone(), ended)
            .detach();
        std::thread(redraw_thread, slot).detach();
    } catch (const std::system_error&) {
        log::plain("failed to spawn thread");
        return 1;
    }
    auto get_stream = net::TcpStream::connect(args.addr);
    if (!get_stream.ok()) {
        log::plain("opening get client connection: " + get_stream.error().message);
        return 1;
    }
    auto get_client =
        proto::get::Client::create(proto::get::make_tcp_client_io(std::move(get_stream).value()));
    if (!get_client.ok()) {
        log::plain("initializing get client connection: " + get_client.error().message);
        return 1;
    }
    auto images = std::make_shared<GetClientImageSource>(
        std::move(get_client).value(), [addr = args.addr] { return connect_get_client(addr); });
    return gui_main(database, std::make_unique<net::TcpStream>(std::move(main_connection).value()),
                    images, slot, ended);
}

} // namespace orvane::client
