// The library browser in the client's window on an X display (run under xvfb-run), mirroring
// a real orvane-server over TCP, with mouse and keyboard input sent through the X server by
// xdotool; a second main connection watches what the server hands every client.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;

// A server on a library of artists with one song each, the GUI connected to it, and the
// observer.
struct Session : client::test::XvfbSession {
    using XvfbSession::start; // the library of one song per artist
};

TEST(LibraryXvfb, TypingIntoTheArtistFieldReordersTheList) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Alpha Love", "Beta", "Love", "Lovers"}));
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 4; }, std::chrono::seconds(15)))
        << s.server->describe();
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
    s.pump(); // the rebuild's frame
    // Whole name, whole word, start of the name; "Beta" is gone.
    EXPECT_EQ(s.listed_artists(), (std::vector<std::string>{"Love", "Alpha Love", "Lovers"}));
    auto& rows = s.browser().library_scroll_box.inner().rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].library_row().kind(), RowKind::Artist);
    auto* first = rows[0].library_row().children()[0].any<Label>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->content.text, "Love");
}

TEST(LibraryXvfb, DraggingTheFirstArtistOntoTheQueueAddsItsFolder) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Alpha", "Beta"}));
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 2; }, std::chrono::seconds(15)))
        << s.server->describe();
    s.pump();

    auto& rows = s.browser().library_scroll_box.inner().rows;
    ASSERT_FALSE(rows.empty());
    const Rect first = rows[0].elem().config().pixel_pos;
    const auto x0 = std::to_string(std::lround(first.left + 0.3f * first.width()));
    const auto y0 = std::to_string(std::lround(first.top + 0.5f * first.height()));
    // Onto the queue view in the right half, below its rows (the queue is empty).
    const auto size = s.window->size();
    const auto x1 = std::to_string(std::lround(0.75 * size.width));
    const auto y1 = std::to_string(std::lround(0.6 * size.height));
    s.xdotool({"mousemove", "--window", "WID", x0, y0});
    s.pump();
    s.xdotool({"mousedown", "1",         "sleep",
               "0.08",      "mousemove", "--window",
               "WID",       x0,          std::to_string(std::stoi(y0) + 60),
               "sleep",     "0.08",      "mousemove",
               "--window",  "WID",       x1,
               y1,          "sleep",     "0.08",
               "mouseup",   "1"});

    // The second main connection sees the queue gain the artist's folder.
    using C = proto::Command;
    ASSERT_TRUE(
        s.pump_until([&] { return !s.observer.commands().empty(); }, std::chrono::seconds(15)))
        << s.server->describe();
    const std::vector<data::Queue> folder = {data::Queue::folder({data::Queue::song(0)}, "Alpha")};
    EXPECT_EQ(s.observer.commands(), (std::vector<C>{C::QueueAdd{{}, folder}}));
    EXPECT_TRUE(s.pump_until([&] { return s.observer.queue() == data::Queue::folder(folder); },
                             std::chrono::seconds(5)));
    EXPECT_FALSE(s.browser().selected.view().any()); // a drag, not a click
}

} // namespace
} // namespace orvane::client
