// The client's GUI in a window on an X display (tests run under xvfb-run), mirroring a real
// orvane-server over TCP as the client program does, with input sent through the X server by
// xdotool; and an observer: a second main connection that keeps a mirror of its own and
// records the queue commands the server hands every client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/client_startup.hpp"
#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "server_child.hpp"
#include "test_support.hpp"
#include "util/mutex.hpp"

namespace orvane::client::test {

// Artists of the given names with one song each: song i is by artist i, a single of theirs,
// with the title and location `fill` gives it.
struct OneSongPerArtist {
    std::vector<data::Artist> artists;
    std::vector<data::Song> songs;
};
template <class Fill>
OneSongPerArtist one_song_per_artist(const std::vector<std::string>& names, Fill fill) {
    OneSongPerArtist out;
    for (const std::string& name : names) {
        data::Artist a;
        a.id = out.artists.size();
        a.name = name;
        data::Song s;
        s.id = out.songs.size();
        s.artist = a.id;
        fill(name, s);
        a.singles.push_back(s.id);
        out.artists.push_back(std::move(a));
        out.songs.push_back(std::move(s));
    }
    return out;
}

// A window of the given title and size at the top left of the X display, without vsync.
inline void open_xvfb_window(const std::string& title, platform::window::Size size,
                             std::unique_ptr<platform::window::Window>& window) {
    using namespace platform::window;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    WindowOptions o;
    o.title = title;
    o.size = size;
    o.position = Vec2{0, 0};
    o.vsync = false;
    auto made = Window::create(o);
    ASSERT_TRUE(made.ok()) << made.error().message;
    window = std::move(made).value();
}

// Runs xdotool with `args` (none: nothing is run), then draws frames of `window` with
// `handler` until `done` holds (at most five seconds).
inline bool xdotool_then_pump(platform::window::Window& window,
                              platform::window::WindowHandler& handler,
                              const std::vector<std::string>& args,
                              const std::function<bool()>& done) {
    if (!args.empty()) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = orvane::test::run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return orvane::test::wait_until(
        [&] {
            window.request_redraw();
            window.pump(handler);
            return done();
        },
        std::chrono::seconds(5));
}

// A mirror of the server kept by a main connection of its own, with the queue commands it saw.
struct Observer {
    using C = proto::Command;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::shared_ptr<Mutex<std::vector<C>>> seen = std::make_shared<Mutex<std::vector<C>>>();
    std::optional<net::TcpStream> writer;
    std::thread receiver;
    // Which commands are recorded; set before start.
    std::function<bool(const C&)> records = [](const C& c) {
        return c.is<C::QueueGoto>() || c.is<C::QueueRemove>() || c.is<C::QueueInsert>() ||
               c.is<C::QueueAdd>();
    };

    void start(const net::SocketAddress& address) {
        db->lock()->update_endpoints.push_back(data::UpdateEndpoint{
            data::UpdateEndpoint::Custom{[seen = seen, records = records](const C& c) {
                if (records(c))
                    seen->lock()->push_back(c);
            }}});
        auto main = net::TcpStream::connect(address);
        ASSERT_TRUE(main.ok()) << main.error().message;
        ASSERT_TRUE(main->write_str("main\n").ok());
        writer = main->try_clone();
        receiver = std::thread(receiver_thread, address, db, new_event_sender_slot(),
                               std::move(main).value(), nullptr);
    }
    void send(const C& c) {
        ASSERT_TRUE(c.to_bytes(*writer).ok());
        ASSERT_TRUE(writer->flush().ok());
    }
    std::vector<C> commands() { return *seen->lock(); }
    data::Queue queue() { return db->lock()->queue; }
};

// A server on the given library, the GUI connected to it (a main connection with its receiver
// thread) in the window "Orvane Client", and the observer.
struct XvfbSession {
    orvane::test::TempDir dir;
    std::unique_ptr<orvane::test::ServerChild> server;
    std::optional<net::SocketAddress> address;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    EventSenderSlot slot = new_event_sender_slot();
    ConnectionEnded connection_ended = std::make_shared<std::atomic<bool>>(false);
    std::thread receiver;
    std::unique_ptr<platform::window::Window> window;
    std::unique_ptr<Gui> gui;
    std::string window_id;
    Observer observer;

    // The server's audio goes to SDL's dummy driver unless `server_env` says otherwise; the
    // GUI gets `gui_config` as the client's configuration file would give it.
    void start(std::vector<data::Artist> artists, std::vector<data::Album> albums,
               std::vector<data::Song> songs, std::map<std::string, std::string> server_env = {},
               std::shared_ptr<const GuiConfig> gui_config = nullptr) {
        ASSERT_NO_FATAL_FAILURE(start_server_and_observer(std::move(artists), std::move(albums),
                                                          std::move(songs), std::move(server_env)));
        ASSERT_NO_FATAL_FAILURE(connect_gui(std::move(gui_config)));
    }

    // The first half of start: the server and the observer, no GUI yet.
    void start_server_and_observer(std::vector<data::Artist> artists,
                                   std::vector<data::Album> albums, std::vector<data::Song> songs,
                                   std::map<std::string, std::string> server_env = {}) {
        using namespace orvane::test;
        data::Database library = data::Database::new_empty_in_dir(dir.path(), dir.path());
        library.sync(std::move(artists), std::move(albums), std::move(songs));
        ASSERT_TRUE(library.save_database().ok());

        server = std::make_unique<ServerChild>(dir.path(), dir.path(),
                                               ServerChildOptions{.env = std::move(server_env)});
        ASSERT_TRUE(server->wait_ready(std::chrono::seconds(10))) << server->describe();
        address = net::parse_socket_address("127.0.0.1:" + std::to_string(server->tcp_port()));
        ASSERT_TRUE(address);
        ASSERT_NO_FATAL_FAILURE(observer.start(*address));
    }

    // The second half: the GUI's main connection and receiver thread, then the window and the
    // Gui, as the client starts them. With `after_initial_state` the Gui is made only once the
    // mirror holds the server's whole initial state, applied before anything watched it.
    void connect_gui(std::shared_ptr<const GuiConfig> gui_config = nullptr,
                     bool after_initial_state = false) {
        using namespace orvane::test;
        auto main = net::TcpStream::connect(*address);
        ASSERT_TRUE(main.ok()) << main.error().message;
        ASSERT_TRUE(main->write_str("main\n").ok());
        receiver =
            std::thread(receiver_thread, *address, db, slot, main->try_clone(), connection_ended);
        if (after_initial_state) {
            ASSERT_TRUE(
                wait_until([&] { return db->lock()->client_init; }, std::chrono::seconds(10)))
                << server->describe();
        }

        auto made = platform::window::Window::create(gui_window_options());
        ASSERT_TRUE(made.ok()) << made.error().message;
        window = std::move(made).value();
        slot->lock()->emplace(window->event_sender());
        gui = std::make_unique<Gui>(system_font(), db,
                                    std::make_unique<net::TcpStream>(std::move(main).value()),
                                    GuiSettings{.event_sender = slot,
                                                .own_event_sender = window->event_sender(),
                                                .gui_config = std::move(gui_config)});
        gui->connection_ended = connection_ended;
        auto found = run_process({"xdotool", "search", "--name", "^Orvane Client$"});
        std::istringstream ids(found.out);
        ids >> window_id;
        ASSERT_FALSE(window_id.empty()) << found.err;
    }

    // A library of artists of the given names with one song each, "Song of <name>" at
    // "song<id>.mp3".
    void start(const std::vector<std::string>& artist_names) {
        auto lib = one_song_per_artist(artist_names, [](const std::string& name, data::Song& s) {
            s.title = "Song of " + name;
            s.location = "song" + std::to_string(s.id) + ".mp3";
        });
        start(std::move(lib.artists), {}, std::move(lib.songs));
    }

    ~XvfbSession() {
        if (server)
            server->child().kill(SIGKILL); // the receivers' reads fail and their threads end
        if (receiver.joinable())
            receiver.join();
        if (observer.receiver.joinable())
            observer.receiver.join();
        slot->lock()->reset();
    }

    // Handles what has arrived and draws, until `done` holds or the time is up.
    template <class F> bool pump_until(F done, std::chrono::milliseconds timeout) {
        return orvane::test::wait_until(
            [&] {
                window->request_redraw();
                window->pump(*gui);
                return done();
            },
            timeout);
    }
    void pump() {
        pump_until([] { return false; }, std::chrono::milliseconds(150));
    }

    // Runs xdotool, with the window's id where "WID" stands.
    LibraryBrowser& browser() { return gui->screen.library_browser(); }
    // The artists the browser lists, in its order.
    std::vector<std::string> listed_artists() {
        std::vector<std::string> names;
        auto locked = db->lock();
        for (const FilteredArtist& a : browser().library_filtered)
            if (const data::Artist* artist = locked->artists.get(a.id))
                names.push_back(artist->name);
        return names;
    }

    void xdotool(std::vector<std::string> args) {
        for (auto& a : args)
            if (a == "WID")
                a = window_id;
        args.insert(args.begin(), "xdotool");
        auto r = orvane::test::run_process(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

} // namespace orvane::client::test
