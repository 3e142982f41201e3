// The song editor: heading and hint, the artist chooser's filter, choice and growth, the
// slide-in on the frame clock, Apply, and Close through the root screen, also in the frame where
// the slide-in ends.
#include <gtest/gtest.h>

#include <set>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "load/bytes.hpp"
#include "views/gui_edit_song.hpp"

namespace orvane::client {
namespace {

using namespace std::chrono_literals;
using test::Frames;
using test::LibraryFixture;
namespace keys = platform::window::keys;
using Chooser = EditorForSongArtistChooser;

std::vector<data::Song> songs_titled(std::vector<std::string> titles) {
    std::vector<data::Song> out;
    for (auto& t : titles) {
        data::Song s;
        s.id = out.size();
        s.title = std::move(t);
        out.push_back(std::move(s));
    }
    return out;
}

void type(TextField& field, const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size())
        field.char_focus({}, load::decode_utf8(text, pos));
}

void clear(TextField& field) {
    while (!field.text().empty())
        field.key_focus({}, true, keys::Backspace, 42);
}

Vec2 centre(const Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

const Color kGreen{0, 1, 0, 1};
const Color kWhite{1, 1, 1, 1};
const Color kGrey{0.75f, 0.75f, 0.75f, 1};

// An editor drawn alone in a 400x400 area, its slide-in already over.
struct Editor {
    Frames f{400, 400};
    LibraryFixture lib;
    Clock::time_point opened = f.time;
    EditorForSongs e{songs_titled({"A"}), opened};
    std::map<std::string, data::ArtistId> ids;

    Editor() {
        for (const char* name : {"Beatles", "The Beat", "Björk", "ÄBBA", "Abba", "Ωmega"})
            ids[name] = lib.artist(name);
        f.db = lib.database();
        f.time += 1s;
    }
    void frame(std::chrono::milliseconds step = 16ms) {
        f.time += step;
        f.draw(e);
    }
    Chooser& chooser() { return e.artist_chooser(); }
    TextField& input() { return chooser().input; }
    Chooser::ArtistButton& button(std::size_t i) {
        return *chooser().list.inner().elems.at(i)->any_mut<Chooser::ArtistButton>();
    }
    std::set<std::string> listed() {
        std::set<std::string> out;
        for (auto& b : chooser().list.inner().elems)
            out.insert(Chooser::button_text(*b->any<Chooser::ArtistButton>()));
        return out;
    }
    std::size_t index_of(const std::string& name) {
        auto& elems = chooser().list.inner().elems;
        for (std::size_t i = 0; i < elems.size(); ++i)
            if (Chooser::button_text(*elems[i]->any<Chooser::ArtistButton>()) == name)
                return i;
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }
    // Frames until the chooser's height stops changing; false when it never settles.
    bool settle() {
        for (int i = 0; i < 300; ++i) {
            frame();
            if (chooser().expand.value == chooser().expand.target)
                return true;
        }
        return false;
    }
    // A left click with a frame between press and release, as a real click has.
    void click(Vec2 p) {
        (void)e._mouse_button(MouseButton::left(), true, p);
        frame();
        (void)e._mouse_button(MouseButton::left(), false, p);
        frame();
    }
};

TEST(SongEditor, HeadingAndTitleHintNameTheSongs) {
    struct Case {
        std::vector<std::string> titles;
        std::string heading;
        std::string hint;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "Editing 3 songs", "Title (A, B, C)"},
        {{"Only"}, "Editing 1 songs", "Title (Only)"},
    };
    for (const Case& c : cases) {
        EditorForSongs e(songs_titled(c.titles), Clock::now());
        EXPECT_EQ(e.heading.content.text, c.heading);
        EXPECT_EQ(e.content.inner().title.label_hint.content.text, c.hint);
        EXPECT_TRUE(e.content.inner().title.text().empty());
        EXPECT_EQ(e.songs.size(), c.titles.size());
    }
}

TEST(SongEditor, ChooserListsTheArtistsContainingTheTypedTextIgnoringCase) {
    Editor ed;
    ed.frame();
    // The first draw lists every artist; the chooser stays one row high.
    EXPECT_EQ(ed.listed().size(), 6u);
    EXPECT_EQ(ed.chooser().expand.target, 1.0f);

    struct Case {
        std::string typed;
        std::set<std::string> listed;
    };
    const Case cases[] = {
        {"BEA", {"Beatles", "The Beat"}},
        {"äb", {"ÄBBA"}},
        {"ab", {"Abba"}},
        {"BJÖ", {"Björk"}},
        {"ω", {"Ωmega"}},
        {"zz", {}},
    };
    for (const Case& c : cases) {
        type(ed.input(), c.typed);
        ed.frame();
        EXPECT_EQ(ed.listed(), c.listed) << c.typed;
        EXPECT_EQ(ed.chooser().expand.target, 7.0f) << c.typed;
        clear(ed.input());
        ed.frame();
        EXPECT_EQ(ed.listed().size(), 6u) << "after " << c.typed;
        EXPECT_EQ(ed.chooser().expand.target, 1.0f) << "after " << c.typed;
    }
}

TEST(SongEditor, ChooserGrowsToSevenRowsAndShrinksBack) {
    Editor ed;
    ed.frame();
    ed.frame(); // the content's rows have their heights now
    ASSERT_GE(ed.e.content.children_heights.size(), 2u);
    EXPECT_EQ(ed.e.content.children_heights[1], 32.0f);

    type(ed.input(), "b");
    ed.frame();
    ASSERT_TRUE(ed.settle());
    EXPECT_EQ(ed.chooser().expand.value, 7.0f);
    EXPECT_EQ(ed.e.content.children_heights[1], 7 * 32.0f);
    ed.frame();
    EXPECT_TRUE(ed.chooser().list.config().enabled);
    EXPECT_FLOAT_EQ(ed.chooser().list.config().pos.top, 1.0f / 7);
    EXPECT_FLOAT_EQ(ed.input().config().pos.bottom, 1.0f / 7);
    // The field keeps the height of one row.
    const Rect field = ed.input().config().pixel_pos;
    EXPECT_NEAR(field.bottom - field.top, 32.0f, 0.5f);

    clear(ed.input());
    ed.frame();
    ASSERT_TRUE(ed.settle());
    EXPECT_EQ(ed.chooser().expand.value, 1.0f);
    EXPECT_EQ(ed.e.content.children_heights[1], 32.0f);
    ed.frame();
    EXPECT_FALSE(ed.chooser().list.config().enabled);
    EXPECT_EQ(ed.input().config().pos.bottom, 1.0f);
}

TEST(SongEditor, ClickingAnArtistChoosesIt) {
    Editor ed;
    ed.frame();
    type(ed.input(), "bea");
    ed.frame();
    ASSERT_TRUE(ed.settle());
    ed.frame();

    ed.click(centre(ed.button(ed.index_of("The Beat")).config().pixel_pos));
    EXPECT_EQ(ed.input().text(), "The Beat");
    EXPECT_EQ(ed.chooser().chosen, ed.ids["The Beat"]);
    EXPECT_EQ(ed.input().label_input.content.color, kGreen);
    EXPECT_EQ(ed.chooser().expand.target, 1.0f);
    // The list is built from the chosen name, the chosen artist highlighted.
    ASSERT_EQ(ed.listed(), std::set<std::string>{"The Beat"});
    EXPECT_EQ(std::get<0>(ed.button(0).inner().items).content.color, kWhite);

    // Typing clears the choice and the colour.
    type(ed.input(), "x");
    ed.frame();
    EXPECT_FALSE(ed.chooser().chosen.has_value());
    EXPECT_EQ(ed.input().label_input.content.color, kWhite);

    // A second choice works too: the list is no longer rebuilt at every frame once an artist
    // was chosen, so the button under a press is still there at its release.
    clear(ed.input());
    type(ed.input(), "b");
    ed.frame();
    ASSERT_TRUE(ed.settle());
    ed.frame();
    const std::size_t beatles = ed.index_of("Beatles");
    EXPECT_EQ(std::get<0>(ed.button(ed.index_of("The Beat")).inner().items).content.color, kGrey);
    Chooser::ArtistButton* before = &ed.button(beatles);
    ed.frame();
    EXPECT_EQ(&ed.button(beatles), before);
    ed.click(centre(ed.button(beatles).config().pixel_pos));
    EXPECT_EQ(ed.input().text(), "Beatles");
    EXPECT_EQ(ed.chooser().chosen, ed.ids["Beatles"]);
}

TEST(SongEditor, ChoosingIntoAnEmptyFieldHidesTheHint) {
    Editor ed;
    ed.frame();
    ASSERT_TRUE(ed.input().label_hint.config().enabled);
    // The list is still shown while it shrinks after the text was deleted; a click then
    // fills an empty field.
    ASSERT_TRUE(ed.e.event_sender.send(
        edit_song::Event{edit_song::Event::SetArtist{"Björk", ed.ids["Björk"]}}));
    ed.frame();
    EXPECT_EQ(ed.input().text(), "Björk");
    EXPECT_FALSE(ed.input().label_hint.config().enabled);
    // Deleting the name shows the hint again.
    clear(ed.input());
    EXPECT_TRUE(ed.input().label_hint.config().enabled);
}

TEST(SongEditor, ListFollowsLibraryUpdates) {
    Editor ed;
    type(ed.input(), "be");
    ed.frame();
    EXPECT_EQ(ed.listed(), (std::set<std::string>{"Beatles", "The Beat"}));
    ed.lib.artist("Bee Gees");
    ed.f.db = ed.lib.database();
    ed.e._recursive_all([](GuiElem& el) { el.updated_library(); });
    ed.frame();
    EXPECT_EQ(ed.listed(), (std::set<std::string>{"Beatles", "The Beat", "Bee Gees"}));
}

TEST(SongEditor, SlidesInOnTheFrameClock) {
    Frames f;
    const Clock::time_point t0 = f.time;
    EditorForSongs e(songs_titled({"A"}), t0);
    EXPECT_EQ(e.config().pos, (Rect{0, 1, 1, 2}));
    struct Case {
        std::chrono::milliseconds at;
        float top;
    };
    // p = 1 - 2t; the top is p squared.
    const Case cases[] = {{0ms, 1.0f}, {100ms, 0.64f}, {250ms, 0.25f}, {400ms, 0.04f}};
    for (const Case& c : cases) {
        f.time = t0 + c.at;
        const int before = f.redraw_requests;
        f.draw(e);
        EXPECT_NEAR(e.config().pos.top, c.top, 1e-5) << c.at.count();
        EXPECT_NEAR(e.config().pos.bottom, 1 + c.top, 1e-5) << c.at.count();
        EXPECT_GT(f.redraw_requests, before);
        EXPECT_TRUE(f.actions.empty());
    }
    f.time = t0 + 500ms;
    f.draw(e);
    EXPECT_EQ(e.config().pos, (Rect{0, 0, 1, 1}));
    EXPECT_FALSE(e.opening.has_value());
    ASSERT_EQ(f.actions.size(), 1u); // the hiding step
    EXPECT_TRUE(f.actions[0].is<GuiAction::Do>());
    f.actions.clear();
    f.time += 100ms;
    f.draw(e);
    EXPECT_TRUE(f.actions.empty());
    EXPECT_EQ(e.config().pos, (Rect{0, 0, 1, 1}));
}

TEST(SongEditor, ApplyWritesOneLinePerPressAndChangesNothing) {
    Editor ed;
    ed.frame();
    type(ed.input(), "bea");
    ed.frame();
    ed.f.actions.clear(); // the hiding step at the end of the slide-in
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ed.e.apply_button().action(ed.e.apply_button()).empty());
    ed.frame();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "TODO: Apply\nTODO: Apply\nTODO: Apply\n");
    EXPECT_TRUE(ed.f.actions.empty());
    EXPECT_EQ(ed.input().text(), "bea");
    EXPECT_EQ(ed.listed(), (std::set<std::string>{"Beatles", "The Beat"}));
}

// The editor inside a whole Gui, which runs its actions and its closures.
struct EditorInGui : ::testing::Test {
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::unique_ptr<Gui> gui =
        std::make_unique<Gui>(test::system_font(), db, std::make_unique<load::VecSink>(sent));
    std::unique_ptr<platform::window::Window> window = test::software_window(400, 400);
    Clock::time_point t = Clock::now();

    void SetUp() override {
        ASSERT_NE(window, nullptr);
        gui->now = [this] { return t; };
    }
    void frame_at(Clock::time_point at) {
        t = at;
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui->on_draw(w, c); });
    }
    EditorForSongs* editor() {
        return gui->screen.edit_song ? gui->screen.edit_song->any_mut<EditorForSongs>() : nullptr;
    }
    bool main_view_enabled() { return gui->screen.main_view.config().enabled; }
    void press(EditorForSongs::EditorButton& b) { (void)b.action(b); }
};

TEST_F(EditorInGui, OpensHidesTheMainViewAndCloses) {
    const auto t0 = t;
    gui->exec_gui_action(edit_songs(songs_titled({"A", "B"})));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->heading.content.text, "Editing 2 songs");
    frame_at(t0 + 200ms);
    EXPECT_TRUE(main_view_enabled());
    frame_at(t0 + 600ms);
    EXPECT_FALSE(main_view_enabled());
    frame_at(t0 + 700ms);

    // A real click on "Close": with the main view hidden, the editor gets it.
    struct NoWindow final : WindowControl {
        void request_redraw() override {}
        void set_cursor_visible(bool) override {}
        void end_loop() override {}
    } no_window;
    const Vec2 p = centre(editor()->close_button().config().pixel_pos);
    gui->on_mouse_move(no_window, p);
    gui->on_mouse_button_down(no_window, MouseButton::left());
    gui->on_mouse_button_up(no_window, MouseButton::left());
    ASSERT_NE(editor(), nullptr); // the editor acts at its next draw
    frame_at(t0 + 800ms);
    EXPECT_EQ(gui->screen.edit_song, nullptr);
    EXPECT_TRUE(main_view_enabled());
}

TEST_F(EditorInGui, CloseDuringTheSlideInKeepsTheMainView) {
    const auto t0 = t;
    gui->exec_gui_action(edit_songs(songs_titled({"A"})));
    frame_at(t0 + 100ms);
    press(editor()->close_button());
    frame_at(t0 + 200ms);
    EXPECT_EQ(gui->screen.edit_song, nullptr);
    EXPECT_TRUE(main_view_enabled());
}

TEST_F(EditorInGui, CloseInTheFrameWhereTheSlideInEndsKeepsTheMainView) {
    const auto t0 = t;
    gui->exec_gui_action(edit_songs(songs_titled({"A"})));
    frame_at(t0 + 100ms);
    press(editor()->close_button());
    // This frame both closes the editor and ends its slide-in: the hiding step comes after
    // the editor is gone and must leave the main view alone.
    frame_at(t0 + 500ms);
    EXPECT_EQ(gui->screen.edit_song, nullptr);
    EXPECT_TRUE(main_view_enabled());
    frame_at(t0 + 600ms);
    EXPECT_TRUE(main_view_enabled());
}

TEST_F(EditorInGui, ACloseLeftBehindByAReplacedEditorKeepsTheNewOne) {
    const auto t0 = t;
    gui->exec_gui_action(edit_songs(songs_titled({"A"})));
    frame_at(t0 + 600ms);
    ASSERT_FALSE(main_view_enabled());

    // Two presses in one frame: one close, the second does nothing.
    press(editor()->close_button());
    press(editor()->close_button());
    frame_at(t0 + 700ms);
    EXPECT_EQ(gui->screen.edit_song, nullptr);
    EXPECT_TRUE(main_view_enabled());

    // The closing step of an editor that has been replaced meanwhile.
    gui->exec_gui_action(edit_songs(songs_titled({"A"})));
    EditorForSongs* first = editor();
    press(first->close_button());
    Frames f;
    f.time = t;
    f.draw(*first);
    ASSERT_EQ(f.actions.size(), 1u);
    gui->exec_gui_action(edit_songs(songs_titled({"B", "C"})));
    gui->exec_gui_actions(std::move(f.actions));
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->heading.content.text, "Editing 2 songs");
}

} // namespace
} // namespace orvane::client
