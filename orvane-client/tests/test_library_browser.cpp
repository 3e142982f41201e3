// The library browser as an element: its list and rows, the search fields, the selection with
// clicks, shortcuts and the summary bar, the filter panel, and what stays untouched when only
// the selection, the size or the line height changes.
#include <gtest/gtest.h>

#include "app/gui.hpp"
#include "app/gui_config.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "load/bytes.hpp"
#include "proto/command.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "views/library/gui_library.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::LibraryFixture;
namespace keys = platform::window::keys;

const Modifiers kCtrl{true, false, false, false};
const Modifiers kCtrlShift{true, false, true, false};
const Modifiers kCtrlAlt{true, true, false, false};

// A browser filling a 400x800 area, drawn in frames of a software window.
struct Browser {
    Frames f{400, 800};
    LibraryBrowser b{at(0, 0, 1, 1), Clock::now()};
    Rect area{0, 0, 400, 800};
    GuiConfig config;

    Browser() {
        config.filter_presets_song = builtin_filter_presets();
        config.filter_presets_album = builtin_filter_presets();
        config.filter_presets_artist = builtin_filter_presets();
        f.gui_config = &config;
        f.time = Clock::now();
    }
    void load(const LibraryFixture& lib) {
        f.db = lib.database();
        b.updated_library();
    }
    void frame(int ms = 16) {
        f.time += std::chrono::milliseconds(ms);
        f.draw(b, area);
    }
    std::vector<ListElement>& rows() { return b.library_scroll_box.inner().rows; }
    // The listed rows as (kind, id).
    std::vector<std::pair<RowKind, std::uint64_t>> listed() {
        std::vector<std::pair<RowKind, std::uint64_t>> out;
        for (ListElement& r : rows())
            out.emplace_back(r.library_row().kind(), r.library_row().row_id());
        return out;
    }
    LibraryRow& row(std::size_t i) { return rows().at(i).library_row(); }
    Vec2 centre(std::size_t i) {
        const Rect r = row(i).config().pixel_pos;
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    GuiActions click(Vec2 p, MouseButton button = MouseButton::left()) {
        GuiActions out = b._mouse_button(button, true, p);
        append_actions(out, b._mouse_button(button, false, p));
        return out;
    }
    std::string summary() { return std::get<0>(b.selected_info.inner().items).content.text; }
};

void type(TextField& field, const std::string& text) {
    for (char c : text)
        field.char_focus({}, static_cast<unsigned char>(c));
}

void backspace(TextField& field) {
    field.key_focus({}, true, keys::Backspace, 42);
}

// Artist "Alpha" (single "Intro", album "Live" with two songs), artist "Beta" (album "Best"
// with one song) and artist "Nobody" without songs.
struct Library {
    LibraryFixture lib;
    data::ArtistId alpha, beta, nobody;
    data::AlbumId live, best;
    data::SongId intro, live1, live2, best1;
    Library() {
        beta = lib.artist("Beta");
        alpha = lib.artist("Alpha");
        nobody = lib.artist("Nobody");
        intro = lib.single(alpha, "Intro");
        live = lib.album(alpha, "Live", {"Fav"});
        live1 = lib.song(live, "One", {"Year=1995"}, 1'800'000);
        live2 = lib.song(live, "Two", {"Year=1970"}, 1'799'000);
        best = lib.album(beta, "Best");
        best1 = lib.song(best, "Three", {"Year=1999"});
    }
};

TEST(LibraryBrowser, EmptyUntilTheLibraryArrivesThenArtistsWithSongs) {
    Browser t;
    t.frame();
    EXPECT_TRUE(t.rows().empty());

    Library l;
    t.load(l.lib);
    t.frame();
    using K = RowKind;
    const std::vector<std::pair<RowKind, std::uint64_t>> expected = {
        {K::Artist, l.alpha}, {K::Song, l.intro},  {K::Album, l.live}, {K::Song, l.live1},
        {K::Song, l.live2},   {K::Artist, l.beta}, {K::Album, l.best}, {K::Song, l.best1},
    };
    EXPECT_EQ(t.listed(), expected); // "Nobody" has no songs: not shown
    EXPECT_EQ(t.b.library_scroll_box.children_heights,
              (std::vector<float>{80, 32, 48, 32, 32, 80, 48, 32}));
    // The list starts below the search fields; rows are not indented.
    t.frame();
    EXPECT_FLOAT_EQ(t.row(0).config().pixel_pos.top, 80);
    EXPECT_FLOAT_EQ(t.row(1).config().pixel_pos.left, 0);
    EXPECT_FLOAT_EQ(t.row(1).config().pixel_pos.top, 160);
}

TEST(LibraryBrowser, RowTexts) {
    Library l;
    l.lib.songs[l.intro].title = " Intro"; // a leading space stays visible
    Browser t;
    t.load(l.lib);
    t.frame();
    t.frame();
    auto* artist = t.row(0).children()[0].any<Label>();
    ASSERT_NE(artist, nullptr);
    EXPECT_EQ(artist->content.text, "Alpha");
    EXPECT_EQ(artist->content.color, (Color{81.0f / 255, 24.0f / 255, 125.0f / 255, 1}));
    auto texts = [](GuiElem& row) {
        std::vector<std::string> out;
        auto* label = row.children()[0].any<AdvancedLabel>();
        if (!label)
            return out;
        for (auto& item : label->content.at(0))
            out.push_back(std::get<AdvancedContent::Text>(item.content.v).content.text);
        return out;
    };
    EXPECT_EQ(texts(t.row(1)), (std::vector<std::string>{"\u00A0Intro", "\u00A0 3:00"}));
    // The album's songs last 59:59 together.
    EXPECT_EQ(texts(t.row(2)), (std::vector<std::string>{"Live", "\u00A0 59:59"}));

    data::Database db = l.lib.database();
    db.songs.at(l.live2).duration_millis = 1'800'000;
    auto hour = album_row_text(l.live, db);
    EXPECT_EQ(
        std::get<AdvancedContent::Text>(hour->any<AdvancedLabel>()->content.at(0).at(1).content.v)
            .content.text,
        "\u00A0 1:00:00");
    EXPECT_EQ(song_duration_text(3'600'000 + 61'000), "  61:01"); // minutes are not split
    EXPECT_EQ(album_duration_text(0), "  0:00");

    // Records the database does not know.
    data::Database none = data::Database::new_clientside();
    EXPECT_EQ(artist_row_text(7, none)->any<Label>()->content.text, "[ Artist #7 ]");
    auto album = album_row_text(8, none);
    EXPECT_EQ(
        std::get<AdvancedContent::Text>(album->any<AdvancedLabel>()->content.at(0).at(0).content.v)
            .content.text,
        "[ Album #8 ]");
    auto song = song_row_text(9, none);
    const auto& items = song->any<AdvancedLabel>()->content.at(0);
    EXPECT_EQ(std::get<AdvancedContent::Text>(items.at(0).content.v).content.text, "[ Song #9 ]");
    EXPECT_EQ(std::get<AdvancedContent::Text>(items.at(1).content.v).content.text, "");
}

TEST(LibraryBrowser, AlbumDurationSaturates) {
    LibraryFixture lib;
    const auto a = lib.artist("A");
    const auto al = lib.album(a, "Long");
    lib.song(al, "x", {}, UINT64_MAX - 5);
    lib.song(al, "y", {}, 10);
    EXPECT_EQ(album_duration_millis(lib.albums[al], lib.database()), UINT64_MAX);
}

TEST(LibraryBrowser, TypingReordersAndAnInvalidPatternShowsRed) {
    LibraryFixture lib;
    for (const char* name : {"Alpha", "Beta Love", "Love", "Lovers"})
        lib.single(lib.artist(name), "song");
    Browser t;
    t.load(lib);
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 4u);

    type(t.b.search_artist, "love");
    t.frame();
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& a : t.b.library_filtered)
            out.push_back(t.f.db.artists.at(a.id).name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Love", "Beta Love", "Lovers"}));
    EXPECT_EQ(t.rows().size(), 6u);
    EXPECT_EQ(t.b.search_artist.label_input.content.color, (Color{1, 1, 1, 1}));

    type(t.b.search_artist, "(");
    t.frame();
    EXPECT_EQ(t.b.search_artist.label_input.content.color, (Color{1, 0, 0, 1}));
    EXPECT_TRUE(t.rows().empty());

    backspace(t.b.search_artist);
    t.frame();
    EXPECT_EQ(t.b.search_artist.label_input.content.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Love", "Beta Love", "Lovers"}));

    // A back-reference is no pattern the engine takes: invalid like the parenthesis.
    type(t.b.search_song, "(s)\\1");
    t.frame();
    EXPECT_EQ(t.b.search_song.label_input.content.color, (Color{1, 0, 0, 1}));
    EXPECT_TRUE(t.rows().empty());
}

TEST(LibraryBrowser, ResizeAndLineHeightKeepTheRows) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.frame();
    t.frame();
    GuiElem* text = &t.row(2).children()[0];
    const ListElement* first = t.rows().data();

    // A new line height, as the window sets it.
    t.f.line_height = 20;
    mark_for_layout(t.b);
    t.frame();
    EXPECT_EQ(t.b.library_scroll_box.children_heights,
              (std::vector<float>{50, 20, 30, 20, 20, 50, 30, 20}));
    EXPECT_EQ(t.rows().data(), first);
    EXPECT_EQ(&t.row(2).children()[0], text);

    t.area = Rect{0, 0, 300, 600};
    mark_for_layout(t.b);
    t.frame();
    t.frame();
    EXPECT_EQ(t.rows().data(), first);
    EXPECT_EQ(&t.row(2).children()[0], text);
    EXPECT_FLOAT_EQ(t.row(0).config().pixel_pos.top, 60); // 0.1 of the new height
}

TEST(LibraryBrowser, ScrollingThroughALongListKeepsFewTexts) {
    LibraryFixture lib;
    const auto a = lib.artist("Many");
    for (int i = 0; i < 3000; ++i)
        lib.single(a, "song " + std::to_string(i));
    Browser t;
    t.load(lib);
    t.f.low_performance = true; // each wheel step lands at once
    t.frame();
    std::size_t most = 0;
    auto& box = t.b.library_scroll_box;
    for (int i = 0; i < 100; ++i) {
        box.scroll_target += 30 * 32.0f;
        t.frame();
        most = std::max(most, *box.inner().texts);
    }
    EXPECT_GT(box.scroll_display, 90'000); // far down the list
    EXPECT_LE(most, 256u + 40u);           // the kept texts and one screen of new ones
    // The rows in view have their texts.
    std::size_t shown = 0;
    for (ListElement& r : t.rows()) {
        if (r.elem().config().enabled) {
            ++shown;
            EXPECT_TRUE(r.library_row().has_text());
        }
    }
    EXPECT_GT(shown, 10u);
}

TEST(LibraryBrowser, ClickSelectsWithoutRebuildingAndTheSummaryBarFollows) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.frame();
    t.frame();
    const ListElement* first = t.rows().data();
    const LibraryFiltered before = t.b.library_filtered;

    // A press on an unselected row drags it at once (and asks the Gui to follow the press);
    // the release on it selects it.
    GuiActions actions = t.b._mouse_button(MouseButton::left(), true, t.centre(0));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_TRUE(actions[0].is<GuiAction::TrackPress>());
    auto* drag = actions[1].as<GuiAction::SetDragging>();
    ASSERT_TRUE(drag && drag->state);
    EXPECT_EQ(std::get<Dragging::Artist>(drag->state->value->v).id, l.alpha);
    (void)t.b._mouse_button(MouseButton::left(), false, t.centre(0));
    EXPECT_TRUE(t.b.selected.contains_artist(l.alpha));
    t.frame();
    EXPECT_TRUE(t.row(0).highlighted());
    EXPECT_EQ(t.row(0).children().size(), 2u); // text and highlight
    EXPECT_FALSE(t.row(5).highlighted());
    EXPECT_EQ(t.summary(), "1 artist selected");
    // The selection changed nothing else: same result, same rows, nothing scored.
    EXPECT_EQ(t.rows().data(), first);
    EXPECT_EQ(t.b.library_filtered, before);
    EXPECT_TRUE(t.b.selected_info.config().enabled);
    for (int i = 0; i < 30; ++i)
        t.frame();
    EXPECT_EQ(t.b.selected_info_state, 1);
    EXPECT_FLOAT_EQ(t.b.selected_info.config().pos.top, 0.95f);

    // Clicking again deselects; the bar fades out with its last text.
    t.click(t.centre(0));
    t.frame();
    EXPECT_FALSE(t.row(0).highlighted());
    EXPECT_EQ(t.row(0).children().size(), 1u);
    EXPECT_LT(t.b.selected_info_state, 1);
    EXPECT_EQ(t.summary(), "1 artist selected");
    for (int i = 0; i < 30; ++i)
        t.frame();
    EXPECT_EQ(t.b.selected_info_state, 0);
    EXPECT_FALSE(t.b.selected_info.config().enabled);
    EXPECT_EQ(t.summary(), "1 artist selected");

    // Other buttons do nothing.
    t.click(t.centre(1), MouseButton::middle());
    EXPECT_FALSE(t.b.selected.view().any());
}

TEST(LibraryBrowser, PressOnASelectedRowDragsNothingUntilThePointerLeaves) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.frame();
    t.frame();
    t.b.selected.insert_album(l.live);
    t.frame();
    ASSERT_TRUE(t.row(2).highlighted());
    GuiActions pressed = t.b._mouse_button(MouseButton::left(), true, t.centre(2));
    ASSERT_EQ(pressed.size(), 1u); // only the following of the press
    EXPECT_TRUE(pressed[0].is<GuiAction::TrackPress>());
    t.f.mouse = t.centre(2);
    t.frame();
    EXPECT_TRUE(t.f.actions.empty());
    // Out of the row: without a Gui following the press (as here), the frame sees it and
    // starts dragging the selection.
    t.f.mouse = Vec2{10, 790};
    t.frame();
    ASSERT_EQ(t.f.actions.size(), 1u);
    EXPECT_TRUE(t.f.actions[0].is<GuiAction::Do>());
    t.f.actions.clear();
    (void)t.b._mouse_button(MouseButton::left(), false, Vec2{10, 790});
    EXPECT_TRUE(t.b.selected.contains_album(l.live)); // no click
}

TEST(LibraryBrowser, ShortcutsSelectWhatIsListed) {
    Library l;
    struct Case {
        Modifiers mods;
        KeyCode key;
        SelectedCounts counts; // artists, albums, songs
    };
    const std::vector<Case> cases = {
        {kCtrl, 'a', {2, 2, 4}},
        {kCtrlShift, 'a', {0, 2, 3}},
        {kCtrlShift, 's', {0, 0, 4}},
        {kCtrlAlt, 'a', {0, 0, 0}},
        {Modifiers{false, false, true, false}, 'a', {0, 0, 0}},
        {Modifiers{true, false, false, true}, 'a', {0, 0, 0}},
        {kCtrl, 'b', {0, 0, 0}},
    };
    Browser t;
    t.load(l.lib);
    t.frame();
    for (const Case& c : cases) {
        (void)dispatch_key(t.b, c.mods, true, c.key);
        EXPECT_EQ(t.b.selected.view(), c.counts) << c.key;
        (void)dispatch_key(t.b, kCtrl, false, 's'); // key releases do nothing
        EXPECT_EQ(t.b.selected.view(), c.counts) << c.key;
        (void)dispatch_key(t.b, kCtrl, true, 's');
        EXPECT_FALSE(t.b.selected.view().any()) << c.key;
    }
    // Only what is listed: a song search leaves the other songs out.
    type(t.b.search_song, "one");
    t.frame();
    (void)dispatch_key(t.b, kCtrl, true, 'a');
    EXPECT_EQ(t.b.selected.view(), (SelectedCounts{1, 1, 1}));
    EXPECT_TRUE(t.b.selected.contains_song(l.live1));
}

TEST(LibraryBrowser, RightClickOnASongOpensTheEditMenu) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.frame();
    t.frame();
    GuiActions actions = t.click(t.centre(3), MouseButton::right());
    ASSERT_EQ(actions.size(), 1u);
    auto* build = actions[0].as<GuiAction::Build>();
    ASSERT_NE(build, nullptr);
    GuiActions menu = std::move(build->f)(t.f.db);
    ASSERT_EQ(menu.size(), 1u);
    auto* context = menu[0].as<GuiAction::ContextMenu>();
    ASSERT_TRUE(context && context->elems);
    ASSERT_EQ(context->elems->size(), 1u);
    auto* button = context->elems->at(0)->any<LabelButton>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(std::get<0>(button->inner().items).content.text, "Edit");
    GuiActions edit = button->action(*button);
    ASSERT_EQ(edit.size(), 1u);
    auto* songs = edit[0].as<GuiAction::EditSongs>();
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->songs->size(), 1u);
    EXPECT_EQ(songs->songs->at(0).title, "One");

    // A song gone from the database gives no menu; artist rows have none.
    GuiActions again = t.click(t.centre(3), MouseButton::right());
    t.f.db.songs.erase(l.live1);
    EXPECT_TRUE(std::move(again.at(0).as<GuiAction::Build>()->f)(t.f.db).empty());
    EXPECT_TRUE(t.click(t.centre(0), MouseButton::right()).empty());
}

// ===== the filter panel =====

TEST(FilterPanel, SlidesOpenUnlessInLowPerformanceMode) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.frame();
    EXPECT_FALSE(t.b.filter_panel.config().enabled);
    t.click(Vec2{200, 0.03f * 800}); // "more"
    EXPECT_TRUE(*t.b.filter_panel_shown);
    std::vector<float> tops;
    for (int i = 0; i < 100 && t.b.library_scroll_box.config().pos.top < 0.4f; ++i) {
        t.frame();
        tops.push_back(t.b.library_scroll_box.config().pos.top);
    }
    ASSERT_GT(tops.size(), 3u); // it moved over several frames
    EXPECT_FLOAT_EQ(tops.back(), 0.4f);
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    EXPECT_TRUE(t.b.filter_panel.config().enabled);
    EXPECT_FLOAT_EQ(t.b.filter_panel.config().pos.bottom, 0.4f);

    t.f.low_performance = true;
    t.click(Vec2{200, 0.03f * 800});
    t.frame();
    EXPECT_FLOAT_EQ(t.b.library_scroll_box.config().pos.top, 0.1f);
    EXPECT_FALSE(t.b.filter_panel.config().enabled);
}

// Opens the panel fully (in one frame) and draws it once more.
void open_panel(Browser& t) {
    *t.b.filter_panel_shown = true;
    t.f.low_performance = true;
    t.frame();
    t.frame();
    t.f.low_performance = false;
}

std::vector<std::string> button_texts(FilterTab& tab) {
    std::vector<std::string> out;
    for (auto& b : tab.buttons)
        out.push_back(std::get<0>(b.inner().items).content.text);
    return out;
}

TEST(FilterPanel, SettingsRowsAreOneLineHighFromTheFirstDraw) {
    Library l;
    Browser t;
    t.load(l.lib);
    open_panel(t);
    auto& box = t.b.filter_panel.settings_box;
    EXPECT_EQ(box.children_heights, (std::vector<float>{32, 32, 32, 32}));
    for (GuiElem& row : box.children()) {
        EXPECT_TRUE(row.config().enabled);
        EXPECT_NEAR(row.config().pixel_pos.height(), 32, 0.5f);
    }
    t.f.line_height = 24;
    t.frame();
    t.frame();
    EXPECT_EQ(box.children_heights, (std::vector<float>{24, 24, 24, 24}));
}

TEST(FilterPanel, SettingButtonsChangeTheSearchAndTheirTexts) {
    LibraryFixture lib;
    lib.single(lib.artist("Love"), "x");
    lib.single(lib.artist("Glove"), "y");
    Browser t;
    t.load(lib);
    open_panel(t);
    auto& [case_button, mode_button, deselect, row4] = t.b.filter_panel.settings_box.inner().items;
    auto text = [](LabelButton& b) { return std::get<0>(b.inner().items).content.text; };
    EXPECT_EQ(text(case_button), "search is case-insensitive");
    EXPECT_EQ(text(mode_button), "will prefer matches at the start of a word");

    type(t.b.search_artist, "love");
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 2u);
    EXPECT_EQ(t.b.library_filtered[0].score, 6);

    case_button.action(case_button);
    t.frame();
    EXPECT_EQ(text(case_button), "search is case-sensitive!");
    ASSERT_EQ(t.b.library_filtered.size(), 1u); // "Love" no longer matches "love"
    EXPECT_EQ(t.f.db.artists.at(t.b.library_filtered[0].id).name, "Glove");

    mode_button.action(mode_button);
    t.frame();
    EXPECT_EQ(text(mode_button), "simple search");
    EXPECT_EQ(t.b.library_filtered.at(0).score, 2);

    // "select all" runs through a browser task at the next draw; "deselect all" at once.
    auto& [select_all_button, songs_button, albums_button] = row4.inner().items;
    select_all_button.action(select_all_button);
    EXPECT_FALSE(t.b.selected.view().any());
    t.frame();
    EXPECT_EQ(t.b.selected.view(), (SelectedCounts{1, 0, 1}));
    deselect.action(deselect);
    EXPECT_FALSE(t.b.selected.view().any());
    songs_button.action(songs_button);
    t.frame();
    EXPECT_EQ(t.b.selected.view(), (SelectedCounts{0, 0, 1}));
    (void)albums_button;
}

TEST(FilterPanel, PresetsEditsAndTabs) {
    Library l;
    Browser t;
    t.load(l.lib);
    open_panel(t);
    FilterPanel& p = t.b.filter_panel;
    ScrollBox<FilterTab>& songs = p.tabs[0];
    EXPECT_TRUE(songs.config().enabled);
    EXPECT_EQ(button_texts(songs.inner()),
              (std::vector<std::string>{"clear filters", "Fav", "Year"}));
    EXPECT_TRUE(songs.inner().lines.empty());

    // The "Year" preset: songs from 1990 to 2000 only.
    songs.inner().buttons[2].action(songs.inner().buttons[2]);
    t.frame();
    EXPECT_EQ(p.tabs[0].children_heights.size(), 4u);
    ASSERT_EQ(p.tabs[0].inner().lines.size(), 1u); // one line: no AND/OR row
    auto* years = std::get_if<FilterLine::TagWithValueInt>(&p.tabs[0].inner().lines[0].v);
    ASSERT_NE(years, nullptr);
    auto& [dots, prefix, min, max] = years->inner().items;
    EXPECT_EQ(dots.content.text, "..");
    EXPECT_EQ(prefix.text(), "Year=");
    EXPECT_EQ(min.text(), "1990");
    EXPECT_EQ(max.text(), "2000");
    auto shown_songs = [&] {
        std::size_t n = 0;
        for (const auto& a : t.b.library_filtered) {
            n += a.singles.size();
            for (const auto& al : a.albums)
                n += al.songs.size();
        }
        return n;
    };
    EXPECT_EQ(shown_songs(), 2u); // One (1995) and Three (1999)

    // Every edit that parses is taken ("1", "19"); texts with a letter change nothing.
    for (int i = 0; i < 4; ++i)
        backspace(min);
    type(min, "19a5");
    t.frame();
    EXPECT_EQ(std::get<FilterType::TagWithValueInt>(t.b.filter_songs->lock()->lines[0].v).min, 19);
    // 1960 lets "Two" (1970) in.
    while (!min.text().empty())
        backspace(min);
    type(min, "1960");
    t.frame();
    EXPECT_EQ(shown_songs(), 3u);

    // A second line (the "Fav" preset) brings the AND row; no song is tagged Fav.
    p.tabs[0].inner().buttons[1].action(p.tabs[0].inner().buttons[1]);
    t.frame();
    ASSERT_EQ(p.tabs[0].inner().lines.size(), 3u);
    auto* and_or = std::get_if<FilterLine::AndOr>(&p.tabs[0].inner().lines[0].v);
    ASSERT_NE(and_or, nullptr);
    EXPECT_EQ(std::get<0>(and_or->inner().items).content.text, "AND");
    EXPECT_EQ(shown_songs(), 0u);
    and_or->action(*and_or);
    t.frame();
    and_or = std::get_if<FilterLine::AndOr>(&p.tabs[0].inner().lines[0].v);
    EXPECT_EQ(std::get<0>(and_or->inner().items).content.text, "OR");
    EXPECT_EQ(shown_songs(), 3u);

    // Switching tabs: the songs box goes, the artists box comes, the labels follow.
    auto& [songs_tab, albums_tab, artists_tab] = p.tab_bar.inner().items;
    artists_tab.action(artists_tab);
    t.frame();
    EXPECT_FALSE(p.tabs[0].config().enabled);
    EXPECT_TRUE(p.tabs[2].config().enabled);
    EXPECT_EQ(std::get<0>(songs_tab.inner().items).content.color, (Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(std::get<0>(artists_tab.inner().items).content.color, (Color{1, 1, 1, 1}));
    EXPECT_EQ(button_texts(p.tabs[2].inner()),
              (std::vector<std::string>{"clear filters", "Fav", "Year"}));

    // An album filter hides the singles; "clear filters" on the albums tab brings them back.
    albums_tab.action(albums_tab);
    t.frame();
    p.tabs[1].inner().buttons[1].action(p.tabs[1].inner().buttons[1]); // Fav albums
    t.frame();
    songs_tab.action(songs_tab);
    t.frame();
    p.tabs[0].inner().buttons[0].action(p.tabs[0].inner().buttons[0]); // clear song filters
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 1u); // only Alpha's "Live" is a Fav album
    EXPECT_TRUE(t.b.library_filtered[0].singles.empty());
    albums_tab.action(albums_tab);
    t.frame();
    p.tabs[1].inner().buttons[0].action(p.tabs[1].inner().buttons[0]);
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 2u);
    EXPECT_EQ(t.b.library_filtered[0].singles.size(), 1u);
}

TEST(FilterPanel, TagFieldsEditTheirLineInPlace) {
    Library l;
    Browser t;
    t.load(l.lib);
    t.b.filter_songs->lock()->lines.push_back(FilterType{FilterType::TagEq{"Year=1970"}});
    t.b.filter_songs->lock()->lines.push_back(FilterType{
        FilterType::Not{Filter{{FilterType{FilterType::TagStartsWith{"Genre="}}}, true}}});
    *t.b.search_settings_changed = true;
    open_panel(t);
    FilterTab& tab = t.b.filter_panel.tabs[0].inner();
    // AND, "= Year=1970", NOT, "> Genre=".
    ASSERT_EQ(tab.lines.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<FilterLine::Not>(tab.lines[2].v));
    auto* eq = std::get_if<FilterLine::TagEq>(&tab.lines[1].v);
    ASSERT_NE(eq, nullptr);
    auto& [sign, value] = eq->inner().items;
    EXPECT_EQ(sign.content.text, "=");
    EXPECT_EQ(value.text(), "Year=1970");
    EXPECT_FALSE(value.label_hint.config().enabled);
    EXPECT_FLOAT_EQ(eq->config().pos.left, 0.05f);
    auto* starts = std::get_if<FilterLine::TagStartsWith>(&tab.lines[3].v);
    ASSERT_NE(starts, nullptr);
    EXPECT_EQ(std::get<0>(starts->inner().items).content.text, ">");
    EXPECT_FLOAT_EQ(starts->config().pos.left, 0.1f);
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 1u); // the 1970 song only

    backspace(value);
    type(value, "5");
    t.frame();
    EXPECT_TRUE(t.b.library_filtered.empty()); // "Year=1975": no song
    EXPECT_EQ(std::get<FilterType::TagEq>(t.b.filter_songs->lock()->lines[0].v).tag, "Year=1975");
    backspace(value);
    backspace(value);
    type(value, "95");
    t.frame();
    ASSERT_EQ(t.b.library_filtered.size(), 1u);
    EXPECT_EQ(t.b.library_filtered[0].albums.at(0).songs.at(0).id, l.live1);
    // Edits change the line in place: the tab keeps its rows.
    EXPECT_EQ(&t.b.filter_panel.tabs[0].inner().lines[1], &tab.lines[1]);
}

// ===== presses followed by the window handler =====

struct FakeWindow final : WindowControl {
    void request_redraw() override {}
    void set_cursor_visible(bool) override {}
    void end_loop() override {}
};

// The whole GUI in an 800x600 window: the library in the browser (the left half of the main
// view) beside the queue view, whose drops are the commands written to `sent`.
struct WholeGui {
    Library l;
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(l.lib.database());
    std::unique_ptr<platform::window::Window> window = test::software_window(800, 600);
    Gui gui{test::system_font(), db, std::make_unique<load::VecSink>(sent)};
    FakeWindow fake;
    const Vec2 queue_view{600, 400}; // empty space of the queue view

    WholeGui() {
        gui.on_resize(fake, 800, 600);
        gui.on_user_event(fake, static_cast<std::uint32_t>(GuiEvent::UpdatedLibrary));
        frame();
        frame();
    }
    void frame() {
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui.on_draw(w, c); });
    }
    LibraryBrowser& browser() { return gui.screen.library_browser(); }
    Vec2 centre(std::size_t row) {
        const Rect r = browser().library_scroll_box.inner().rows.at(row).elem().config().pixel_pos;
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Press at `from`, move to each point and release at the last, with no frame between.
    void drag(Vec2 from, std::vector<Vec2> path) {
        gui.on_mouse_move(fake, from);
        gui.on_mouse_button_down(fake, MouseButton::left());
        for (Vec2 p : path)
            gui.on_mouse_move(fake, p);
        gui.on_mouse_button_up(fake, MouseButton::left());
    }
    // The commands the GUI sent to the server.
    std::vector<proto::Command> commands() { return test::decode_commands(sent); }
};

using C = proto::Command;
using data::Queue;

TEST(LibraryBrowserGui, AQuickDragOfARowDropsItAndDoesNotSelectIt) {
    WholeGui g;
    ASSERT_NE(g.window, nullptr);
    g.drag(g.centre(0), {{300, 300}, g.queue_view});
    // The artist's folder: its single, then its album.
    const std::vector<Queue> alpha = {
        Queue::folder({Queue::song(g.l.intro),
                       Queue::folder({Queue::song(g.l.live1), Queue::song(g.l.live2)}, "Live")},
                      "Alpha")};
    EXPECT_EQ(g.commands(), (std::vector<C>{C::QueueAdd{{}, alpha}}));
    EXPECT_FALSE(g.browser().selected.view().any());
    EXPECT_FALSE(g.gui.dragging);
    g.frame();
    EXPECT_FALSE(g.browser().library_scroll_box.inner().rows[0].library_row().highlighted());
}

TEST(LibraryBrowserGui, AQuickDragOfASelectedRowDropsTheSelection) {
    WholeGui g;
    g.browser().selected.insert_album(g.l.live);
    g.browser().selected.insert_song(g.l.live2);
    g.frame();
    g.drag(g.centre(2), {g.queue_view});
    EXPECT_EQ(g.commands(),
              (std::vector<C>{C::QueueAdd{{}, {Queue::folder({Queue::song(g.l.live2)}, "Live")}}}));
    EXPECT_TRUE(g.browser().selected.contains_album(g.l.live)); // no click
}

TEST(LibraryBrowserGui, AClickSelectsAndDropsNothing) {
    WholeGui g;
    const Vec2 c = g.centre(3);
    g.drag(c, {{c.x + 5, c.y + 3}});
    EXPECT_TRUE(g.commands().empty());
    EXPECT_TRUE(g.browser().selected.contains_song(g.l.live1));
    EXPECT_FALSE(g.gui.dragging);
    // Once the row shows as selected, a press drags nothing until the pointer leaves it.
    g.frame();
    g.gui.on_mouse_move(g.fake, c);
    g.gui.on_mouse_button_down(g.fake, MouseButton::left());
    EXPECT_FALSE(g.gui.dragging);
    g.gui.on_mouse_move(g.fake, {300, 100});
    ASSERT_TRUE(g.gui.dragging);
    EXPECT_TRUE(std::holds_alternative<Dragging::Queues>(g.gui.dragging->value->v));
    g.gui.on_mouse_move(g.fake, g.queue_view);
    g.gui.on_mouse_button_up(g.fake, MouseButton::left());
    EXPECT_EQ(g.commands(), (std::vector<C>{C::QueueAdd{{}, {Queue::song(g.l.live1)}}}));
}

} // namespace
} // namespace orvane::client
