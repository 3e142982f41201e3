// The status bar in the client's window on an X display (run under xvfb-run), mirroring a real
// orvane-server over TCP: the playback buttons are clicked through the X server with xdotool,
// and what the server hands back (playing, paused, stopped, the "Fav" tag) shows in the bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/gui_config.hpp"
#include "views/gui_statusbar.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using C = proto::Command;

GuiConfig title_only() {
    CharIter chars("\\t");
    GuiConfig config;
    config.status_bar = std::get<TextBuilder>(TextBuilder::from_chars(chars));
    return config;
}

class StatusBarXvfb : public testing::Test {
protected:
    // Two songs of one artist, both the same 20-second tone; the bar shows only the title.
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
        make_sine_mp3(s.dir.path() / "tone.mp3", 20, 440);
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
        ASSERT_NO_FATAL_FAILURE(s.start({artist}, {}, std::move(songs), {},
                                        std::make_shared<const GuiConfig>(title_only())));
    }

    // Draws frames until `done` holds (at most ten seconds).
    bool pump_until(const std::function<bool()>& done) {
        return s.pump_until(done, std::chrono::seconds(10));
    }
    // Clicks the middle of a button, through the X server.
    void click(const GuiElem& button) {
        const Rect& r = button.config().pixel_pos;
        s.xdotool({"mousemove", "--window", "WID", std::to_string(int(r.left + r.width() / 2)),
                   std::to_string(int(r.top + r.height() / 2)), "click", "1"});
    }
    StatusBar& bar() { return s.gui->screen.status_bar; }
    bool playing() { return s.observer.db->lock()->playing; }
    bool shows_pause_bars() {
        return std::get<0>(bar().play_pause.play_pause_button.inner().items).is_playing;
    }
    std::vector<std::string> tags() { return s.observer.db->lock()->get_song(0)->general.tags; }
    std::string text() {
        std::string out;
        for (const std::string& line : client::test::texts(bar().label))
            out += line;
        return out;
    }

    client::test::XvfbSession s;
};

TEST_F(StatusBarXvfb, ButtonsSendTheirCommandsAndTheBarFollowsTheServer) {
    s.observer.send(C::QueueAdd{{}, {data::Queue::song(0), data::Queue::song(1)}});
    ASSERT_TRUE(pump_until([&] { return text() == "Tone"; })) << s.server->describe();
    const PlayPause& row = bar().play_pause;
    ASSERT_FALSE(shows_pause_bars());

    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return playing() && shows_pause_bars(); }))
        << s.server->describe();
    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return !playing() && !shows_pause_bars(); }));

    click(row.fav_button);
    ASSERT_TRUE(pump_until([&] { return bar().is_fav; }));
    EXPECT_EQ(tags(), std::vector<std::string>{"Fav"});
    click(row.fav_button);
    ASSERT_TRUE(pump_until([&] { return !bar().is_fav; }));
    EXPECT_EQ(tags(), std::vector<std::string>{});

    click(row.play_pause_button);
    ASSERT_TRUE(pump_until([&] { return playing(); }));
    click(row.stop_button);
    ASSERT_TRUE(pump_until([&] { return !playing() && !shows_pause_bars(); }));

    click(row.next_button);
    ASSERT_TRUE(pump_until([&] { return text() == "Second"; }));
    EXPECT_EQ(bar().current.current_song, data::SongId{1});
}

} // namespace
} // namespace orvane::client
