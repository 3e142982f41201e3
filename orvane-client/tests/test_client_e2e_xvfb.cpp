// The client as a new user meets it, on an X display (run under xvfb-run): a real orvane-server
// plays a small library of MP3s made here (SDL's disk driver writes what it plays to a file),
// the GUI mirrors it over TCP, all input goes through the X server by xdotool, and a second
// main connection watches the commands the server hands every client.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "app/gui_config.hpp"
#include "disk_audio.hpp"
#include "screen_shot.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using C = proto::Command;
using client::test::ScreenShot;
using std::chrono::seconds;

std::string str(float v) {
    return std::to_string(std::lround(v));
}

// A point `fx`, `fy` of the way across `r`, as xdotool arguments.
std::vector<std::string> point(const Rect& r, float fx = 0.5f, float fy = 0.5f) {
    return {str(r.left + fx * r.width()), str(r.top + fy * r.height())};
}

struct Session : client::test::XvfbSession {
    TempDir config_dir;
    std::unique_ptr<DiskAudio> audio;

    // Three artists with one song each, real MP3s of 30 seconds.
    void start() {
        const std::vector<std::string> names = {"Alpha", "Beta", "Gamma"};
        auto lib =
            client::test::one_song_per_artist(names, [&](const std::string& name, data::Song& s) {
                s.title = name + " Tune";
                s.location = name + ".mp3";
                s.duration_millis = 30000;
                make_sine_mp3(dir.path() / s.location, 30.0, 330.0 + 110.0 * double(s.id));
            });
        // The disk driver's file, in real time, as a sound card would play it.
        audio = std::make_unique<DiskAudio>(true);
        std::map<std::string, std::string> env{{"SDL_AUDIODRIVER", "disk"},
                                               {"SDL_DISKAUDIOFILE", audio->file().string()}};
        ::unsetenv("SDL_AUDIODRIVER"); // the GUI's process plays nothing itself

        observer.records = [](const C& c) {
            return c.is<C::QueueAdd>() || c.is<C::Resume>() || c.is<C::Pause>() || c.is<C::Save>();
        };
        XvfbSession::start(std::move(lib.artists), {}, std::move(lib.songs), std::move(env),
                           default_gui_config());
    }

    // The configuration a first start writes, with the system font.
    std::shared_ptr<const GuiConfig> default_gui_config() {
        fs::create_directories(config_dir.path() / "orvane-client");
        std::string text(kDefaultConfigGui);
        const auto pos = text.find("font = ''");
        EXPECT_NE(pos, std::string::npos);
        if (pos != std::string::npos)
            text.replace(pos, 9, std::string("font = '") + client::test::kFontPath + "'");
        write_file(config_dir.path() / "orvane-client" / "config_gui.toml", text);
        ::setenv("XDG_CONFIG_HOME", config_dir.path().c_str(), 1);
        auto loaded = load_gui_config();
        auto* startup = std::get_if<GuiStartupConfig>(&loaded);
        EXPECT_NE(startup, nullptr);
        if (!startup)
            return nullptr;
        return std::make_shared<const GuiConfig>(std::move(startup->gui_config));
    }

    template <class K> bool observed() {
        for (const C& c : observer.commands())
            if (c.is<K>())
                return true;
        return false;
    }
    // Waits, drawing, until the observer has seen a command of kind K.
    template <class K> bool wait_for() {
        return pump_until([&] { return observed<K>(); }, std::chrono::seconds(10));
    }
    // The screen, which the window fills; empty when it cannot be read.
    ScreenShot screen_shot() {
        pump();
        const auto size = window->size();
        std::string why;
        auto shot = ScreenShot::take(&why);
        EXPECT_TRUE(shot) << why;
        if (!shot || shot->width != size.width || shot->height != size.height)
            return {};
        return std::move(*shot);
    }
    bool audio_plays_a_tone() {
        const std::vector<float> samples = audio->samples();
        for (float v : samples)
            if (std::abs(v) > 0.05f)
                return true;
        return false;
    }
    void click(const std::vector<std::string>& at) {
        xdotool({"mousemove", "--window", "WID", at[0], at[1], "click", "1"});
    }
};

TEST(ClientEndToEndXvfb, ANewUsersFirstSession) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 3; }, std::chrono::seconds(15)))
        << s.server->describe();

    // The window shows the library on the left, the empty queue on the right and the three
    // buttons above the queue.
    {
        ScreenShot shot = s.screen_shot();
        ASSERT_GT(shot.width, 0u) << "no screen shot of the window's size";
        auto& rows = s.browser().library_scroll_box.inner().rows;
        ASSERT_EQ(rows.size(), 6u); // each artist and its song
        for (auto& row : rows) {
            const Rect r = row.elem().config().pixel_pos;
            EXPECT_LT(r.right, shot.width / 2.0f + 1);
            EXPECT_GT(shot.lit_pixels(r), 20) << "no text in the row at y " << r.top;
        }
        MainView& m = s.gui->screen.main_view.inner();
        EXPECT_GT(shot.lit_pixels(m.clear_queue_button.config().pixel_pos), 50);
        EXPECT_GE(m.queue_viewer.config().pixel_pos.left, shot.width / 2.0f - 1);
    }

    // Typing into the artist field narrows the list.
    const Rect field = s.browser().search_artist.config().pixel_pos;
    s.click(point(field, 0.3f));
    ASSERT_TRUE(s.pump_until(
        [&] { return s.gui->screen.config().keyboard_focus_index != kSelfIndex; }, seconds(5)));
    s.xdotool({"type", "--delay", "60", "beta"});
    ASSERT_TRUE(s.pump_until([&] { return s.listed_artists() == std::vector<std::string>{"Beta"}; },
                             seconds(10)))
        << "typed: " << s.browser().search_artist.text();

    // Dragging the artist onto the queue sends its folder.
    s.pump();
    const Rect row = s.browser().library_scroll_box.inner().rows.at(0).elem().config().pixel_pos;
    const auto from = point(row, 0.3f);
    const auto to = point(s.gui->screen.queue_viewer().config().pixel_pos, 0.5f, 0.6f);
    s.xdotool({"mousemove", "--window", "WID", from[0], from[1]});
    s.pump();
    s.xdotool({"mousedown", "1",         "sleep",
               "0.08",      "mousemove", "--window",
               "WID",       from[0],     std::to_string(std::stoi(from[1]) + 60),
               "sleep",     "0.08",      "mousemove",
               "--window",  "WID",       to[0],
               to[1],       "sleep",     "0.08",
               "mouseup",   "1"});
    ASSERT_TRUE(s.wait_for<C::QueueAdd>()) << s.server->describe();
    const std::vector<data::Queue> folder = {data::Queue::folder({data::Queue::song(1)}, "Beta")};
    EXPECT_EQ(s.observer.commands().at(0), C(C::QueueAdd{{}, folder}));
    ASSERT_TRUE(
        s.pump_until([&] { return !s.gui->screen.queue_viewer().row_list().empty(); }, seconds(5)));
    {
        // The queue view shows the folder's row.
        ScreenShot shot = s.screen_shot();
        const Rect queued = s.gui->screen.queue_viewer().row_list().at(0)->config().pixel_pos;
        EXPECT_GE(queued.left, shot.width / 2.0f - 1);
        EXPECT_GT(shot.lit_pixels(queued), 20) << "no text in the queue's first row";
    }

    // The play button resumes: the server's sound device gets the tone.
    s.click(point(s.gui->screen.status_bar.play_pause.play_pause_button.config().pixel_pos));
    ASSERT_TRUE(s.wait_for<C::Resume>()) << s.server->describe();
    EXPECT_TRUE(wait_until([&] { return s.audio_plays_a_tone(); }, seconds(10)))
        << "no tone in " << s.audio->bytes_written() << " bytes of audio\n"
        << s.server->describe();
    ASSERT_TRUE(s.pump_until([&] { return s.db->lock()->playing; }, seconds(5)));

    // Space belongs to the artist field until Escape is released there; then it pauses.
    s.xdotool({"mousemove", "--window", "WID", "900", "400"});
    s.xdotool({"key", "space"});
    ASSERT_TRUE(
        s.pump_until([&] { return s.browser().search_artist.text() == "beta "; }, seconds(5)));
    EXPECT_FALSE(s.observed<C::Pause>());
    s.xdotool({"key", "BackSpace", "Escape"});
    ASSERT_TRUE(s.pump_until(
        [&] { return s.gui->screen.config().keyboard_focus_index == kSelfIndex; }, seconds(5)));
    s.xdotool({"key", "space"});
    ASSERT_TRUE(s.wait_for<C::Pause>()) << s.server->describe();
    ASSERT_TRUE(s.pump_until([&] { return !s.db->lock()->playing; }, seconds(5)));

    // The settings panel slides up; its save button has the server save.
    GuiScreen& screen = s.gui->screen;
    s.click(point(screen.main_view.inner().settings_button.config().pixel_pos));
    ASSERT_TRUE(s.pump_until(
        [&] {
            return screen.settings_open && !screen.settings_changed &&
                   screen.settings.config().pixel_pos.top == 0;
        },
        seconds(5)));
    s.pump(); // the rows get their heights
    s.click(point(screen.settings.rows().save_button.config().pixel_pos));
    ASSERT_TRUE(s.wait_for<C::Save>()) << s.server->describe();

    // A short idle time: the idle-time slider held near its left end (value 2.2: 4.84 s).
    const Rect slider = screen.settings.idle_time_slider().config().pixel_pos;
    const float d = std::min(0.9f * slider.height(), 0.25f * slider.width());
    const float x = slider.left + d + (2.2f / 60.0f) * (slider.width() - 2 * d);
    s.xdotool({"mousemove", "--window", "WID", str(x), str((slider.top + slider.bottom) / 2),
               "mousedown", "1"});
    ASSERT_TRUE(
        s.pump_until([&] { return screen.idle_timeout && *screen.idle_timeout < 8; }, seconds(5)))
        << "idle time " << screen.idle_timeout.value_or(-1);
    s.xdotool({"mouseup", "1"});
    const double timeout = *screen.idle_timeout;
    s.click(point(screen.settings.rows().back_button.config().pixel_pos));
    ASSERT_TRUE(s.pump_until([&] { return !screen.settings.config().enabled; }, seconds(5)));
    EXPECT_EQ(screen.idle_timeout, std::optional<double>(timeout));

    // Playing and left alone, the idle display rises over the main view.
    const Rect clear_queue = screen.main_view.inner().clear_queue_button.config().pixel_pos;
    s.click(point(screen.status_bar.play_pause.play_pause_button.config().pixel_pos));
    ASSERT_TRUE(s.pump_until([&] { return s.db->lock()->playing; }, seconds(5)));
    ASSERT_TRUE(s.pump_until([&] { return screen.idle.value == 1; }, seconds(20)))
        << "idle value " << screen.idle.value;
    EXPECT_TRUE(screen.idle_display.config().enabled);
    EXPECT_FALSE(screen.main_view.config().enabled);
    EXPECT_LT(s.screen_shot().lit_pixels(clear_queue), 10) << "the main view still shows";

    // Input shows its back button, which brings the main view back.
    s.xdotool({"mousemove", "--window", "WID", "96", "20"});
    ASSERT_TRUE(
        s.pump_until([&] { return screen.idle_display.back_button.config().enabled; }, seconds(5)));
    s.click(point(screen.idle_display.back_button.config().pixel_pos));
    ASSERT_TRUE(s.pump_until(
        [&] { return screen.idle.value == 0 && screen.main_view.config().enabled; }, seconds(10)))
        << "idle value " << screen.idle.value << ", target " << screen.idle.target;
    EXPECT_GT(s.screen_shot().lit_pixels(clear_queue), 50);
}

} // namespace
} // namespace orvane::client
