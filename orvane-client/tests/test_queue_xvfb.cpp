// The queue view in the client's window on an X display (run under xvfb-run), mirroring a real
// orvane-server over TCP, with mouse input sent through the X server by xdotool. A second main
// connection watches what the server hands every client, and keeps a mirror of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "screen_shot.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using platform::window::Window;
using C = proto::Command;
using data::Queue;

std::vector<Queue> songs(std::initializer_list<data::SongId> ids) {
    std::vector<Queue> out;
    for (data::SongId id : ids)
        out.push_back(Queue::song(id));
    return out;
}

// A server on a library of one artist's songs, the GUI connected to it, and the observer.
struct Session : client::test::XvfbSession {
    // With `queue_first`, the observer sends these commands and the server has applied them
    // before the GUI connects; the GUI is made once its mirror holds the server's state.
    void start(std::size_t song_count, std::vector<C> queue_first = {}) {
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
        if (queue_first.empty())
            return XvfbSession::start({artist}, {}, std::move(songs));
        ASSERT_NO_FATAL_FAILURE(start_server_and_observer({artist}, {}, std::move(songs)));
        for (const C& c : queue_first)
            observer.send(c);
        ASSERT_TRUE(wait_until([&] { return observer.commands().size() == queue_first.size(); },
                               std::chrono::seconds(10)))
            << server->describe();
        ASSERT_NO_FATAL_FAILURE(connect_gui(nullptr, true));
    }

    // Four songs, queued through the observer once the GUI is there, and shown by it.
    void start_with_four_queued() {
        ASSERT_NO_FATAL_FAILURE(start(4));
        observer.send(C::QueueAdd{{}, songs({0, 1, 2, 3})});
        ASSERT_TRUE(shows({0, 1, 2, 3})) << server->describe();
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

TEST(QueueXvfb, TotalAndRemainingShowRightAfterStartUp) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    // Four songs of a minute, the third one current; the client starts after they were queued.
    ASSERT_NO_FATAL_FAILURE(s.start(4, {C::QueueAdd{{}, songs({0, 1, 2, 3})}, C::QueueGoto{{2}}}));
    ASSERT_TRUE(s.shows({0, 1, 2, 3})) << s.server->describe();
    const std::vector<std::string> expected = {"Total: 04:00", "Remaining: 02:00"};
    EXPECT_EQ(client::test::texts(s.view().durations), expected);
    s.pump();
    std::string why;
    auto shot = client::test::ScreenShot::take(&why);
    ASSERT_TRUE(shot) << why;
    EXPECT_GT(shot->lit_pixels(s.view().durations.config().pixel_pos), 50) << "nothing drawn";
}

TEST(QueueXvfb, ClickingARowGoesToIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start_with_four_queued());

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
    ASSERT_NO_FATAL_FAILURE(s.start_with_four_queued());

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
        << s.server->describe();
    EXPECT_EQ(s.observer.commands()[1], C(C::QueueRemove{{0}}));
    EXPECT_EQ(s.observer.queue(), Queue::folder(songs({1, 2, 0, 3})));
    EXPECT_TRUE(s.shows({1, 2, 0, 3}));
}

TEST(QueueXvfb, ADragWithFramesLandsWhereTheUserSawIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start_with_four_queued());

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
