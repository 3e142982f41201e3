// The status bar in a window on an X display (run under xvfb-run), mirroring a real
// orvane-server over TCP: the playback buttons are clicked through the X server with xdotool,
// and what the server hands back (playing, paused, stopped, the "Fav" tag) shows in the bar.
#include <gtest/gtest.h>

#include <atomic>

#include "app/gui_config.hpp"
#include "views/gui_statusbar.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using namespace platform::window;
using C = proto::Command;

GuiConfig title_only() {
    CharIter chars("\\t");
    GuiConfig config;
    config.status_bar = std::get<TextBuilder>(TextBuilder::from_chars(chars));
    return config;
}

// Draws the status bar over the observer's mirror and executes its actions as the client
// does: commands go onto the observer's main connection, builds run with the mirror locked.
struct Harness final : WindowHandler {
    client::test::Observer& client;
    Font font = test::system_font();
    GuiConfig config = title_only();
    CoverImages covers;
    CustomImages custom;
    std::optional<DragState> dragging;
    Vec2 mouse;
    std::shared_ptr<std::atomic<bool>> library_changed = std::make_shared<std::atomic<bool>>();
    std::shared_ptr<std::atomic<bool>> queue_changed = std::make_shared<std::atomic<bool>>();
    StatusBar bar{GuiElemConfig(Rect{0, 0, 1, 1})};

    explicit Harness(client::test::Observer& observer) : client(observer) {
        // What the client's update callback would post as GUI events.
        client.db->lock()->update_endpoints.push_back(data::UpdateEndpoint{
            data::UpdateEndpoint::Custom{[lib = library_changed, q = queue_changed](const C& c) {
                if (c.is<C::QueueAdd>() || c.is<C::NextSong>())
                    *q = true;
                if (c.is<C::TagSongFlagSet>() || c.is<C::TagSongFlagUnset>())
                    *lib = true;
            }}});
    }

    void exec(GuiActions actions) {
        for (auto& a : actions) {
            if (auto* send = a.as<GuiAction::SendCommand>()) {
                client.send(*send->command);
            } else if (auto* build = a.as<GuiAction::Build>()) {
                GuiActions more;
                {
                    auto db = client.db->lock();
                    more = std::move(build->f)(*db);
                }
                exec(std::move(more));
            }
        }
    }
    void on_draw(WindowControl& w, Canvas& c) override {
        if (library_changed->exchange(false))
            bar.updated_library();
        if (queue_changed->exchange(false))
            bar.updated_queue();
        GuiActions actions;
        {
            auto db = client.db->lock();
            const Vec2 s = c.size();
            DrawInfo info{Clock::now(), {},    Rect{0, 0, s.x, s.y}, *db,      &font,   mouse,
                          &w,           nullptr, covers,             custom,   false,   false,
                          32.0f,        dragging, &config,           false};
            bar._draw(info, c);
            actions = std::move(info.actions);
        }
        exec(std::move(actions));
    }
    void on_mouse_move(WindowControl& w, Vec2 pos) override {
        mouse = pos;
        w.request_redraw();
    }
    void on_mouse_button_down(WindowControl& w, MouseButton b) override {
        exec(bar._mouse_button(b, true, mouse));
        w.request_redraw();
    }
    void on_mouse_button_up(WindowControl& w, MouseButton b) override {
        exec(bar._mouse_button(b, false, mouse));
        w.request_redraw();
    }
};

class StatusBarXvfb : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
        make_sine_mp3(dir.path() / "tone.mp3", 20, 440);
        data::Database library = data::Database::new_empty_in_dir(dir.path(), dir.path());
        data::Artist artist;
        artist.name = "Artist";
        artist.singles = {0, 1};
        std::vector<data::Song> songs(2);
        for (data::SongId id : {0, 1}) {
            songs[id].id = id;
            songs[id].artist = 0;
            songs[id].title = id == 0 ? "Tone" : "Second";
            songs[id].location = "tone.mp3";
            songs[id].duration_millis = 20000;
        }
        library.sync({artist}, {}, std::move(songs));
        ASSERT_TRUE(library.save_database().ok());

        ProcessOptions env;
        env.env["SDL_AUDIODRIVER"] = "dummy";
        std::optional<net::SocketAddress> address;
        ASSERT_NO_FATAL_FAILURE(client::test::start_server(dir.path(), env, server, address));
        h = std::make_unique<Harness>(observer);
        ASSERT_NO_FATAL_FAILURE(observer.start(*address));

        ASSERT_NO_FATAL_FAILURE(
            client::test::open_xvfb_window("status bar", Size{800, 60}, window));
    }
    void TearDown() override {
        if (server)
            server->kill(SIGKILL); // the observer's read fails and its thread ends
        if (observer.receiver.joinable())
            observer.receiver.join();
    }

    // Draws frames until `done` holds (at most ten seconds).
    bool pump_until(const std::function<bool()>& done) {
        return wait_until(
            [&] {
                window->request_redraw();
                window->pump(*h);
                return done();
            },
            std::chrono::seconds(10));
    }
    // Clicks the middle of a button, through the X server.
    void click(const GuiElem& button) {
        const Rect& r = button.config().pixel_pos;
        auto run = run_process({"xdotool", "mousemove", std::to_string(int(r.left + r.width() / 2)),
                                std::to_string(int(r.top + r.height() / 2)), "click", "1"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    bool playing() { return observer.db->lock()->playing; }
    bool shows_pause_bars() {
        return std::get<0>(h->bar.play_pause.play_pause_button.inner().items).is_playing;
    }
    std::vector<std::string> tags() { return observer.db->lock()->get_song(0)->general.tags; }
    std::string text() {
        std::string s;
        for (const auto& line : h->bar.label.content)
            for (const auto& item : line)
                if (const auto* t = std::get_if<AdvancedContent::Text>(&item.content.v))
                    s += t->content.text;
        return s;
    }

    TempDir dir;
    std::unique_ptr<Child> server;
    client::test::Observer observer;
    std::unique_ptr<Harness> h;
    std::unique_ptr<Window> window;
};

TEST_F(StatusBarXvfb, ButtonsSendTheirCommandsAndTheBarFollowsTheServer) {
    observer.send(C::QueueAdd{{}, {data::Queue::song(0), data::Queue::song(1)}});
    ASSERT_TRUE(pump_until([&] { return text() == "Tone"; })) << server->err();
    const PlayPause& row = h->bar.play_pause;
    ASSERT_FALSE(shows_pause_bars());

    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return playing() && shows_pause_bars(); })) << server->err();
    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return !playing() && !shows_pause_bars(); }));

    click(row.fav_button);
    ASSERT_TRUE(pump_until([&] { return h->bar.is_fav; }));
    EXPECT_EQ(tags(), std::vector<std::string>{"Fav"});
    click(row.fav_button);
    ASSERT_TRUE(pump_until([&] { return !h->bar.is_fav; }));
    EXPECT_EQ(tags(), std::vector<std::string>{});

    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return playing(); }));
    click(row.stop_button);
    ASSERT_TRUE(pump_until([&] { return !playing() && !shows_pause_bars(); }));

    click(row.next_button);
    ASSERT_TRUE(pump_until([&] { return text() == "Second"; }));
    EXPECT_EQ(h->bar.current.current_song, data::SongId{1});
}

} // namespace
} // namespace orvane::client
