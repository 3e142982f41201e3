// The song editor in the client's window on an X display (run under xvfb-run), mirroring a
// real orvane-server, with mouse and keyboard input sent through the X server by xdotool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "views/gui_edit_song.hpp"
#include "xvfb_session.hpp"

namespace orvane::client {
namespace {

using namespace std::chrono_literals;
using Chooser = EditorForSongArtistChooser;

// Adds shortcuts into the song editor to the shared session. Apart from editor() itself they use
// the editor without a null check, so a test first has to make sure that it is open.
struct Session : client::test::XvfbSession {
    using XvfbSession::start; // the library of one song per artist

    EditorForSongs* editor() {
        return gui->screen.edit_song ? gui->screen.edit_song->any_mut<EditorForSongs>() : nullptr;
    }
    // Being a set, the result says nothing about the order of the rows, and two rows with the same
    // text would count once.
    std::set<std::string> listed() {
        std::set<std::string> out;
        for (auto& b : editor()->artist_chooser().list.inner().elems)
            out.insert(Chooser::button_text(*b->any<Chooser::ArtistButton>()));
        return out;
    }
    // Aims at the centre, rounded to whole pixels: left 10 and width 25 give 22.5, so x is 23. The
    // rectangle has to come from a finished layout, or the click lands elsewhere.
    void click(const Rect& r) {
        xdotool({"mousemove", "--window", "WID",
                 std::to_string(std::lround(r.left + 0.5f * r.width())),
                 std::to_string(std::lround(r.top + 0.5f * r.height())), "click", "1"});
    }
};

TEST(EditSongXvfb, ChooseAnArtistByTypingAndClickingThenClose) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.start({"Beatles", "Björk", "ÄBBA"}));
    ASSERT_TRUE(s.pump_until([&] { return s.db->lock()->songs.size() == 3; }, 15s))
        << s.server->describe();

    // The copy is made while the temporary guard still holds the lock, which is released at the
    // end of this statement.
    data::Song song = *s.db->lock()->songs.get(0);
    s.gui->exec_gui_action(edit_songs({song}));
    ASSERT_NE(s.editor(), nullptr);
    EXPECT_EQ(s.editor()->heading.content.text, "Editing 1 songs");
    ASSERT_TRUE(s.pump_until(
        [&] { return !s.editor()->opening && !s.gui->screen.main_view.config().enabled; }, 5s));
    s.pump(); // laid out in its place

    Chooser& chooser = s.editor()->artist_chooser();
    s.click(chooser.input.config().pixel_pos);
    s.xdotool({"type", "--delay", "60", "BJ"});
    ASSERT_TRUE(s.pump_until([&] { return chooser.input.text() == "BJ"; }, 10s))
        << "typed: " << chooser.input.text();
    // The filter ignores case, as "BJ" finds "Björk". Waiting for the full expansion as well keeps
    // the row from moving away under the click that follows.
    ASSERT_TRUE(s.pump_until(
        [&] {
            return chooser.expand.value == 7.0f && s.listed() == std::set<std::string>{"Björk"};
        },
        10s));
    s.pump();

    s.click(chooser.list.inner().elems.at(0)->config().pixel_pos);
    ASSERT_TRUE(s.pump_until([&] { return chooser.input.text() == "Björk"; }, 10s));
    // Björk is the second of the three names given to start, and its id is 1.
    EXPECT_EQ(chooser.chosen, std::optional<data::ArtistId>(1));
    EXPECT_EQ(chooser.input.label_input.content.color, (Color{0, 1, 0, 1}));
    ASSERT_TRUE(s.pump_until([&] { return chooser.expand.value == 1.0f; }, 10s));

    s.click(s.editor()->close_button().config().pixel_pos);
    ASSERT_TRUE(s.pump_until([&] { return s.gui->screen.edit_song == nullptr; }, 10s));
    EXPECT_TRUE(s.gui->screen.main_view.config().enabled);
    // The editor sent nothing to the server.
    EXPECT_TRUE(s.observer.commands().empty());
}

} // namespace
} // namespace orvane::client
