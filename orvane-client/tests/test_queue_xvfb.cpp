// The queue view in the client's window on an X display (run under xvfb-run), mirroring a real
// orvane-server over TCP, with mouse input sent through the X server by xdotool. A second main
// connection watches what the server hands every client, and keeps a mirror of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "client_startup.hpp"
#include "gui.hpp"
#include "gui_test_support.hpp"
#include "net/tcp.hpp"
#include "test_support.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using platform::window::Window;
using C = proto::Command;
using data::Queue;

// A mirror of the server kept by a main connection of its own, with the queue commands it saw.
struct Observer {
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::shared_ptr<Mutex<std::vector<C>>> seen = std::make_shared<Mutex<std::vector<C>>>();
    std::optional<net::TcpStream> writer;
    std::thread receiver;

    void start(const net::SocketAddress& address) {
        db->lock()->update_endpoints.push_back(
            data::UpdateEndpoint{data::UpdateEndpoint::Custom{[seen = seen](const C& c) {
                if (c.is<C::QueueGoto>() || c.is<C::QueueRemove>() || c.is<C::QueueInsert>() ||
                    c.is<C::QueueAdd>())
                    seen->lock()->push_back(c);
            }}});
        auto main = net::TcpStream::connect(address);
        ASSERT_TRUE(main.ok()) << main.error().message;
        ASSERT_TRUE(main->write_str("main\n").ok());
        writer = main->try_clone();
        receiver = std::thread(receiver_thread, address, db, new_event_sender_slot(),
                               std::move(main).value());
    }
    void send(const C& c) {
        ASSERT_TRUE(c.to_bytes(*writer).ok());
        ASSERT_TRUE(writer->flush().ok());
    }
    std::vector<C> commands() { return *seen->lock(); }
    Queue queue() { return db->lock()->queue; }
};

// A server on a library of one artist's songs, the GUI connected to it as the client program
// connects (a main connection with its receiver thread), and the observer.
struct Session {
    TempDir dir;
    std::unique_ptr<Child> server;
    std::optional<net::SocketAddress> address;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    EventSenderSlot slot = new_event_sender_slot();
    std::thread receiver;
    std::unique_ptr<Window> window;
    std::unique_ptr<Gui> gui;
    std::string window_id;
    Observer observer;

    void start(std::size_t song_count) {
        data::Database library = data::Database::new_empty_in_dir(dir.path(), dir.path());
        data::Artist artist;
        artist.name = "Artist";
        std::vector<data::Song> songs;
        for (data::SongId id = 0; id < song_count; ++id) {
            data::Song s;
            s.id = id;
            s.title = "Song " + std::to_string(id);
            s.location = "song" + std::to_string(id) + ".mp3";
            s.duration_millis = 60000;
            artist.singles.push_back(id);
            songs.push_back(std::move(s));
        }
        library.sync({artist}, {}, std::move(songs));
        ASSERT_TRUE(library.save_database().ok());

        ProcessOptions env;
        env.env["SDL_AUDIODRIVER"] = "dummy";
        server = std::make_unique<Child>(
            std::vector<std::string>{program("orvane-server").string(), dir.path().string(),
                                     dir.path().string(), "--tcp", "127.0.0.1:0"},
            env);
        const std::optional<int> port = wait_for_listening_port(*server, std::chrono::seconds(10));
        ASSERT_TRUE(port) << server->err();
        address = net::parse_socket_address("127.0.0.1:" + std::to_string(*port));
        ASSERT_TRUE(address);

        auto main = net::TcpStream::connect(*address);
        ASSERT_TRUE(main.ok()) << main.error().message;
        ASSERT_TRUE(main->write_str("main\n").ok());
        receiver = std::thread(receiver_thread, *address, db, slot, main->try_clone());

        auto made = Window::create(gui_window_options());
        ASSERT_TRUE(made.ok()) << made.error().message;
        window = std::move(made).value();
        slot->lock()->emplace(window->event_sender());
        gui = std::make_unique<Gui>(client::test::system_font(), db,
                                    std::make_unique<net::TcpStream>(std::move(main).value()),
                                    nullptr, slot, 32.0f, 1.0, 3.0, 0.75, window->event_sender(),
                                    nullptr);
        auto found = run_process({"xdotool", "search", "--name", "^Orvane Client$"});
        std::istringstream ids(found.out);
        ids >> window_id;
        ASSERT_FALSE(window_id.empty()) << found.err;

        ASSERT_NO_FATAL_FAILURE(observer.start(*address));
    }

    ~Session() {
        if (server)
            server->kill(SIGKILL); // the receivers' reads fail and their threads end
        if (receiver.joinable())
            receiver.join();
        if (observer.receiver.joinable())
            observer.receiver.join();
        slot->lock()->reset();
    }

    // Handles what has arrived and draws, until `done` holds or the time is up.
    template <class F> bool pump_until(F done, std::chrono::milliseconds timeout) {
        return wait_until(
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
    void xdotool(std::vector<std::string> args) {
        for (auto& a : args)
            if (a == "WID")
                a = window_id;
        args.insert(args.begin(), "xdotool");
        auto r = run_process(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    QueueViewer& view() { return gui->screen.queue_viewer(); }
    std::vector<data::SongId> song_rows() {
        std::vector<data::SongId> ids;
        for (auto& r : view().row_list())
            if (const auto* s = r->any<QueueSong>())
                ids.push_back(s->song_id());
        return ids;
    }
    // A point of the song's row, `down` of the way from its top; window coordinates.
    std::pair<std::string, std::string> at(data::SongId id, float down) {
        for (auto& r : view().row_list())
            if (const auto* s = r->any<QueueSong>(); s && s->song_id() == id) {
                const Rect& p = r->config().pixel_pos;
                return {std::to_string(std::lround(p.left + 0.3f * p.width())),
                        std::to_string(std::lround(p.top + down * p.height()))};
            }
        ADD_FAILURE() << "no row for song " << id;
        return {"0", "0"};
    }
    // Waits until the GUI shows the queue of these songs.
    bool shows(std::vector<data::SongId> ids) {
        return pump_until([&] { return song_rows() == ids; }, std::chrono::seconds(15));
    }
};

std::vector<Queue> songs(std::initializer_list<data::SongId> ids) {
    std::vector<Queue> out;
    for (data::SongId id : ids)
        out.push_back(Queue::song(id));
    return out;
}

TEST(QueueXvfb, ClickingARowGoesToIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start(4));
    s.observer.send(C::QueueAdd{{}, songs({0, 1, 2, 3})});
    ASSERT_TRUE(s.shows({0, 1, 2, 3})) << s.server->err();

    const auto [x, y] = s.at(2, 0.5f);
    s.xdotool({"mousemove", "--window", "WID", x, y, "click", "1"});
    ASSERT_TRUE(s.pump_until(
        [&] {
            for (const C& c : s.observer.commands())
                if (c.is<C::QueueGoto>())
                    return true;
            return false;
        },
        std::chrono::seconds(10)));
    std::vector<C> expected = {C::QueueAdd{{}, songs({0, 1, 2, 3})}, C::QueueGoto{{2}}};
    EXPECT_EQ(s.observer.commands(), expected);
}

TEST(QueueXvfb, AQuickDragLandsWhereTheUserSawIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start(4));
    s.observer.send(C::QueueAdd{{}, songs({0, 1, 2, 3})});
    ASSERT_TRUE(s.shows({0, 1, 2, 3})) << s.server->err();

    // Press on song 0, drag it onto the upper part of song 3 (before it) and let go, all
    // before the next frame: the rows still have the paths from before the removal.
    const auto [x0, y0] = s.at(0, 0.5f);
    const auto [x3, y3] = s.at(3, 0.2f);
    s.xdotool({"mousemove", "--window", "WID", x0, y0});
    s.pump();
    s.xdotool({"mousedown", "1", "mousemove", "--window", "WID", x0,
               std::to_string(std::stoi(y0) + 40), "mousemove", "--window", "WID", x3, y3,
               "mouseup", "1"});
    ASSERT_TRUE(
        s.pump_until([&] { return s.observer.commands().size() >= 3; }, std::chrono::seconds(10)))
        << s.server->err();
    EXPECT_EQ(s.observer.commands()[1], C(C::QueueRemove{{0}}));
    EXPECT_EQ(s.observer.queue(), Queue::folder(songs({1, 2, 0, 3})));
    EXPECT_TRUE(s.shows({1, 2, 0, 3}));
}

TEST(QueueXvfb, ADragWithFramesLandsWhereTheUserSawIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start(4));
    s.observer.send(C::QueueAdd{{}, songs({0, 1, 2, 3})});
    ASSERT_TRUE(s.shows({0, 1, 2, 3})) << s.server->err();

    // Press on song 3 and move out of its row: the drag starts and song 3 leaves the queue.
    const auto [x3, y3] = s.at(3, 0.5f);
    s.xdotool({"mousemove", "--window", "WID", x3, y3, "mousedown", "1"});
    s.pump();
    s.xdotool({"mousemove", "--window", "WID", x3, std::to_string(std::stoi(y3) - 40)});
    ASSERT_TRUE(s.shows({0, 1, 2}));
    ASSERT_TRUE(s.gui->dragging.has_value());
    // Onto the lower half of song 0, as it is shown now, and let go: behind song 0.
    const auto [x0, y0] = s.at(0, 0.8f);
    s.xdotool({"mousemove", "--window", "WID", x0, y0});
    s.pump();
    s.xdotool({"mouseup", "1"});
    ASSERT_TRUE(s.shows({0, 3, 1, 2}));
    std::vector<C> expected = {C::QueueAdd{{}, songs({0, 1, 2, 3})}, C::QueueRemove{{3}},
                               C::QueueInsert{{}, 1, songs({3})}};
    EXPECT_EQ(s.observer.commands(), expected);
    EXPECT_EQ(s.observer.queue(), Queue::folder(songs({0, 3, 1, 2})));
}

} // namespace
} // namespace orvane::client
