// The library browser in the client's window on an X display (run under xvfb-run), mirroring
// a real orvane-server over TCP, with mouse and keyboard input sent through the X server by
// xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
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

// A server on a library of four artists with one song each, and the GUI connected to it as
// the client program connects: a main connection with its receiver thread.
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

    void start(const std::vector<std::string>& artist_names) {
        data::Database library = data::Database::new_empty_in_dir(dir.path(), dir.path());
        std::vector<data::Artist> artists;
        std::vector<data::Song> songs;
        for (const std::string& name : artist_names) {
            data::Artist a;
            a.id = artists.size();
            a.name = name;
            data::Song s;
            s.id = songs.size();
            s.title = "Song of " + name;
            s.artist = a.id;
            s.location = "song" + std::to_string(s.id) + ".mp3";
            a.singles.push_back(s.id);
            artists.push_back(std::move(a));
            songs.push_back(std::move(s));
        }
        library.sync(std::move(artists), {}, std::move(songs));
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
    }

    ~Session() {
        if (server)
            server->kill(SIGKILL); // the receiver's read fails and its thread ends
        if (receiver.joinable())
            receiver.join();
        slot->lock()->reset();
    }

    // Handles what has arrived and draws, until `done` holds or the time is up.
    template <class F> bool pump_until(F done, std::chrono::milliseconds timeout) {
        return wait_until(
            [&] {
                window->pump(*gui);
                return done();
            },
            timeout);
    }

    // Runs xdotool with the window's id where "WID" stands.
    void xdotool(std::vector<std::string> args) {
        for (auto& a : args)
            if (a == "WID")
                a = window_id;
        args.insert(args.begin(), "xdotool");
        auto r = run_process(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    LibraryBrowser& browser() { return gui->screen.library_browser(); }
    std::vector<std::string> listed_artists() {
        std::vector<std::string> names;
        auto locked = db->lock();
        for (const FilteredArtist& a : browser().library_filtered)
            if (const data::Artist* artist = locked->artists.get(a.id))
                names.push_back(artist->name);
        return names;
    }
};

TEST(LibraryXvfb, TypingIntoTheArtistFieldReordersTheList) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Alpha Love", "Beta", "Love", "Lovers"}));
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 4; }, std::chrono::seconds(15)))
        << s.server->err();
    EXPECT_EQ(s.listed_artists(),
              (std::vector<std::string>{"Alpha Love", "Beta", "Love", "Lovers"}));

    // The artist field is at (0.01, 0.01)-(0.45, 0.05) of the browser, the left half of the
    // 0.9 of the window that the main view covers.
    const auto size = s.window->size();
    const int x = static_cast<int>(0.2 * 0.5 * size.width);
    const int y = static_cast<int>(0.03 * 0.9 * size.height);
    s.xdotool({"mousemove", "--window", "WID", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_TRUE(
        s.pump_until([&] { return s.gui->screen.config().keyboard_focus_index != kSelfIndex; },
                     std::chrono::seconds(5)));
    s.xdotool({"type", "--delay", "60", "love"});
    ASSERT_TRUE(s.pump_until([&] { return s.browser().search_artist.text() == "love"; },
                             std::chrono::seconds(10)))
        << "typed: " << s.browser().search_artist.text();
    s.pump_until([] { return false; }, std::chrono::milliseconds(100)); // the rebuild's frame
    // Whole name, whole word, start of the name; "Beta" is gone.
    EXPECT_EQ(s.listed_artists(), (std::vector<std::string>{"Love", "Alpha Love", "Lovers"}));
    auto& rows = s.browser().library_scroll_box.inner().rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].library_row().kind(), RowKind::Artist);
    auto* first = rows[0].library_row().children()[0].any<Label>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->content.text, "Love");
}

} // namespace
} // namespace orvane::client
