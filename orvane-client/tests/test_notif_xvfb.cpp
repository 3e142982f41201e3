// Notifications in the client's window on an X display (run under xvfb-run), mirroring a real
// orvane-server over TCP: F8's test message travels through the server and is drawn over the
// main view, and the end of the server's connection is shown and stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "screen_shot.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;
using client::test::ScreenShot;

std::string notif_text(GuiElem& box) {
    for (GuiElem& child : box.children())
        if (const auto* label = child.any<Label>())
            return label->content.text;
    return "";
}

// The notification showing `text`, once it is fully in.
const std::pair<ElemBox, NotifInfo>* shown(NotifOverlay& overlay, const std::string& text) {
    for (auto& n : overlay.notifs)
        if (notif_text(*n.first) == text &&
            std::holds_alternative<NotifInfo::Shown>(n.second.phase))
            return &n;
    return nullptr;
}

TEST(NotifXvfb, TheTestMessageIsDrawnOverTheMainView) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    client::test::XvfbSession s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Alpha", "Beta"}));
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 2; }, std::chrono::seconds(10)))
        << s.server->describe();
    s.pump();
    std::string why;
    const auto before = ScreenShot::take(&why);
    ASSERT_TRUE(before) << why;

    // F8 with the pointer in the window and no element holding the keyboard focus.
    s.xdotool({"mousemove", "--window", "WID", "900", "400", "key", "F8"});
    NotifOverlay& overlay = s.gui->screen.notif_overlay;
    ASSERT_TRUE(s.pump_until([&] { return shown(overlay, "Server message\ntEsT") != nullptr; },
                             std::chrono::seconds(5)))
        << s.server->describe();
    s.pump();
    const auto after = ScreenShot::take(&why);
    ASSERT_TRUE(after) << why;

    // The song field's border runs through the box's left tenth, where the centred text does
    // not reach: seen through the box's 0.8 black, it is dimmed to a fifth.
    const Rect box = shown(overlay, "Server message\ntEsT")->first->config().pixel_pos;
    const Rect field = s.browser().search_song.config().pixel_pos;
    const float right = std::min(field.right - 3, box.left + 0.1f * box.width());
    ASSERT_GT(right, box.left + 10) << "the song field does not reach into the box";
    ASSERT_TRUE(box.top < field.top && field.top < box.bottom) << "no border inside the box";
    int border = 0, dimmed = 0;
    for (auto x = std::uint32_t(box.left + 3); x < std::uint32_t(right); ++x)
        for (float y = field.top - 2; y <= field.top + 2; ++y) {
            const int was = before->brightness(x, std::uint32_t(y));
            if (was < 64)
                continue; // not the border's line
            ++border;
            if (after->brightness(x, std::uint32_t(y)) <= was / 4)
                ++dimmed;
        }
    ASSERT_GT(border, 20) << "no field border found under the box";
    EXPECT_EQ(dimmed, border) << "the border is drawn over the box";
}

TEST(NotifXvfb, ALostConnectionIsShownAndStays) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    client::test::XvfbSession s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Alpha"}));
    ASSERT_TRUE(
        s.pump_until([&] { return s.listed_artists().size() == 1; }, std::chrono::seconds(10)))
        << s.server->describe();
    NotifOverlay& overlay = s.gui->screen.notif_overlay;
    s.pump();
    EXPECT_TRUE(overlay.notifs.empty());

    s.server->child().kill(SIGKILL);
    ASSERT_TRUE(s.pump_until([&] { return shown(overlay, kConnectionEndedText) != nullptr; },
                             std::chrono::seconds(5)));
    EXPECT_EQ(shown(overlay, kConnectionEndedText)->second.highlight,
              (std::optional<Color>{Color{1, 0, 0, 1}})); // red, like a server error

    // A day later it is still there.
    const Clock::time_point later = Clock::now() + std::chrono::hours(24);
    s.gui->now = [later] { return later; };
    s.pump();
    EXPECT_NE(shown(overlay, kConnectionEndedText), nullptr);
    EXPECT_EQ(overlay.notifs.size(), 1u);
    std::string why;
    const auto shot = ScreenShot::take(&why);
    ASSERT_TRUE(shot) << why;
    EXPECT_GT(shot->lit_pixels(overlay.notifs.at(0).first->config().pixel_pos), 50)
        << "the box shows no text";
}

} // namespace
} // namespace orvane::client
