// The playback buttons: the commands each one sends, the favourite toggle run against the
// database, and the symbols they draw.
#include <gtest/gtest.h>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "views/gui_playpause.hpp"

namespace orvane::client {
namespace {

using proto::Command;
using test::at;
using test::Frames;
using test::rgb;

const Rect kRow{0, 0, 400, 100};

std::vector<Command> sent(const GuiActions& actions) {
    std::vector<Command> out;
    for (const GuiAction& a : actions)
        if (const auto* s = std::get_if<GuiAction::SendCommand>(&a.v))
            out.push_back(*s->command);
    return out;
}

Vec2 centre(const GuiElem& e) {
    const Rect& r = e.config().pixel_pos;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A press and release of `button` over the centre of `target`, through the element tree.
GuiActions click(GuiElem& root, const GuiElem& target, MouseButton button = MouseButton::left()) {
    const Vec2 p = centre(target);
    GuiActions out = root._mouse_button(button, true, p);
    append_actions(out, root._mouse_button(button, false, p));
    return out;
}

struct Row {
    Frames f{400, 100};
    std::shared_ptr<bool> fav = std::make_shared<bool>(false);
    PlayPause row{at(0, 0, 1, 1), fav};
};

TEST(PlayPause, StopAndNextSendTheirCommands) {
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.draw(t.row, kRow);
    EXPECT_EQ(sent(click(t.row, t.row.stop_button)), std::vector<Command>{Command::Stop{}});
    EXPECT_EQ(sent(click(t.row, t.row.next_button)), std::vector<Command>{Command::NextSong{}});
    // Only the left button clicks.
    for (MouseButton other : {MouseButton::right(), MouseButton::middle()})
        EXPECT_TRUE(click(t.row, t.row.stop_button, other).empty());
}

TEST(PlayPause, PlayPauseSendsTheOppositeOfTheSymbolLastDrawn) {
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    // Before the first frame the symbol is "play": the button resumes.
    EXPECT_EQ(sent(t.row.play_pause_button.action(t.row.play_pause_button)),
              std::vector<Command>{Command::Resume{}});
    struct Case {
        bool playing;
        Command expected;
    };
    for (const Case& c : {Case{true, Command::Pause{}}, Case{false, Command::Resume{}},
                          Case{true, Command::Pause{}}}) {
        t.f.db.playing = c.playing;
        t.f.draw(t.row, kRow);
        // The database changing after the frame does not matter until the next frame.
        t.f.db.playing = !c.playing;
        EXPECT_EQ(sent(click(t.row, t.row.play_pause_button)), std::vector<Command>{c.expected})
            << c.playing;
    }
}

TEST(PlayPause, ReturnOnTheFocusedButtonActsOnRelease) {
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.draw(t.row, kRow);
    t.row.config_mut().keyboard_focus_index = 3; // the next button
    namespace keys = platform::window::keys;
    EXPECT_TRUE(dispatch_key(t.row, {}, true, keys::Return).empty());
    EXPECT_EQ(sent(dispatch_key(t.row, {}, false, keys::Return)),
              std::vector<Command>{Command::NextSong{}});
}

TEST(PlayPause, FavouriteTogglesTheFavTagOfTheCurrentSong) {
    test::LibraryFixture lib;
    const auto artist = lib.artist("A");
    const auto plain = lib.single(artist, "plain");
    const auto fav = lib.single(artist, "fav", {"Year=2000", "Fav"});
    const auto longer = lib.single(artist, "longer", {"Favourite", "fav"});
    struct Case {
        data::Queue queue;
        std::vector<Command> expected;
    };
    const Case cases[] = {
        {data::Queue::folder({data::Queue::song(plain)}), {Command::TagSongFlagSet{plain, "Fav"}}},
        {data::Queue::folder({data::Queue::song(plain), data::Queue::song(fav)}, "", 1),
         {Command::TagSongFlagUnset{fav, "Fav"}}},
        {data::Queue::folder({data::Queue::song(longer)}),
         {Command::TagSongFlagSet{longer, "Fav"}}},
        {data::Queue::new_root(), {}},                      // no current song
        {data::Queue::folder({data::Queue::song(99)}), {}}, // a song the client lacks
    };
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.db = lib.database();
    t.f.draw(t.row, kRow);
    for (const Case& c : cases) {
        t.f.db.queue = c.queue;
        GuiActions actions = click(t.row, t.row.fav_button);
        ASSERT_EQ(actions.size(), 1u);
        auto* build = actions[0].as<GuiAction::Build>();
        ASSERT_NE(build, nullptr);
        EXPECT_EQ(sent(std::move(build->f)(t.f.db)), c.expected);
    }
    // The client's own data is left for the server's answer.
    EXPECT_EQ(t.f.db.get_song(plain)->general.tags, std::vector<std::string>{});
}

TEST(PlayPause, ButtonsAndSymbolsAreLaidOutSideBySide) {
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.draw(t.row, kRow);
    const GuiElem* buttons[] = {&t.row.fav_button, &t.row.stop_button, &t.row.play_pause_button,
                                &t.row.next_button};
    for (int i = 0; i < 4; ++i) {
        const Rect& r = buttons[i]->config().pixel_pos;
        EXPECT_NEAR(r.left, 4 + 100 * i, 0.01) << i;
        EXPECT_NEAR(r.right, 96 + 100 * i, 0.01) << i;
        EXPECT_NEAR(r.top, 1, 0.01);
        EXPECT_NEAR(r.bottom, 99, 0.01);
        EXPECT_TRUE(buttons[i]->config().mouse_events);
        EXPECT_TRUE(buttons[i]->config().keyboard_events_focus);
    }
    const GuiElem& symbol = std::get<0>(t.row.next_button.inner().items);
    EXPECT_FALSE(symbol.config().mouse_events);
    EXPECT_NEAR(symbol.config().pixel_pos.left, 304 + 0.2 * 92, 0.01);
    EXPECT_NEAR(symbol.config().pixel_pos.bottom, 1 + 0.8 * 98, 0.01);
}

// Pixels of the symbols, read back from a frame. Each button is 92x98 pixels; its symbol
// the middle 55.2x58.8.
TEST(PlayPause, SymbolsFollowThePlayingAndFavouriteFlags) {
    Row t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.keep_pixels = true;
    t.f.mouse = {-10, -10}; // no hover
    const std::array<int, 3> face{26, 26, 26}, red{179, 26, 26}, dull{77, 51, 51}, blue{0, 0, 255},
        green{0, 255, 0}, cyan{0, 255, 255}, magenta{255, 0, 255};
    // Inside a symbol's rectangle: (x, y) as fractions of it, in button `b`.
    auto px = [&](int b, float fx, float fy) {
        const float left = 4 + 100 * b + 0.2f * 92, top = 1 + 0.2f * 98;
        return rgb(*t.f.pixels, left + fx * 0.6f * 92, top + fy * 0.6f * 98);
    };
    struct Case {
        bool playing, fav;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        t.f.db.playing = c.playing;
        *t.fav = c.fav;
        t.f.draw(t.row, kRow);
        ASSERT_TRUE(t.f.pixels);
        // heart: a lobe, the point, and the corner outside it
        EXPECT_EQ(px(0, 0.25f, 0.25f), c.fav ? red : dull);
        EXPECT_EQ(px(0, 0.5f, 0.9f), c.fav ? red : dull);
        EXPECT_EQ(px(0, 0.02f, 0.98f), face);
        // stop: filled
        EXPECT_EQ(px(1, 0.1f, 0.9f), magenta);
        // play triangle, or two bars with a gap between them
        if (c.playing) {
            EXPECT_EQ(px(2, 0.3f, 0.05f), blue);
            EXPECT_EQ(px(2, 0.7f, 0.95f), blue);
            EXPECT_EQ(px(2, 0.5f, 0.5f), face);
            EXPECT_EQ(px(2, 0.1f, 0.5f), face);
        } else {
            EXPECT_EQ(px(2, 0.1f, 0.5f), green);
            EXPECT_EQ(px(2, 0.9f, 0.1f), face);
        }
        // next: triangle and the bar at the right edge
        EXPECT_EQ(px(3, 0.1f, 0.5f), cyan);
        EXPECT_EQ(px(3, 0.97f, 0.05f), cyan);
        EXPECT_EQ(px(3, 0.85f, 0.1f), face);
    }
}

TEST(PlayPause, HeartFitsTheCentredSquareOfAWideRectangle) {
    Frames f(400, 100);
    ASSERT_NE(f.window, nullptr);
    f.keep_pixels = true;
    FavIcon heart(at(0, 0, 1, 1), std::make_shared<bool>(true));
    f.draw(heart, Rect{0, 0, 200, 100}); // twice as wide as high: the square is x 50..150
    ASSERT_TRUE(f.pixels);
    const std::array<int, 3> red{179, 26, 26}, none{0, 0, 0};
    EXPECT_EQ(rgb(*f.pixels, 75, 25), red);  // centre of the left lobe
    EXPECT_EQ(rgb(*f.pixels, 125, 25), red); // centre of the right lobe
    EXPECT_EQ(rgb(*f.pixels, 100, 95), red); // just above the point
    EXPECT_EQ(rgb(*f.pixels, 30, 25), none); // left of the square
    EXPECT_EQ(rgb(*f.pixels, 170, 25), none);
}

} // namespace
} // namespace orvane::client
