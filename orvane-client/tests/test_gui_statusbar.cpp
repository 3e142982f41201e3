// The status bar and the current-song information it shares with the idle display: which song
// and cover they follow, the text and favourite mark, the cover's width, and layouts that stay
// finite in a window of no width.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "app/gui_config.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "toolkit/gui_notif.hpp"
#include "views/gui_statusbar.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::rgb;

GuiConfig config_with(const std::string& status_bar) {
    CharIter chars(status_bar);
    GuiConfig config;
    config.status_bar = std::get<TextBuilder>(TextBuilder::from_chars(chars));
    return config;
}

using test::texts;

std::optional<data::CoverId> cover_id(const CurrentInfo& info) {
    return std::visit(
        [](const auto& c) -> std::optional<data::CoverId> {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, CurrentInfo::NoCover>)
                return std::nullopt;
            else
                return c.id;
        },
        info.current_cover);
}

bool fetch_ended(const CurrentInfo& info) {
    return std::holds_alternative<CurrentInfo::CoverDone>(info.current_cover);
}

bool finite(const Rect& r) {
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
           std::isfinite(r.bottom);
}

// A library of one artist (cover 3) with an album (cover 2) of two songs, the first with its
// own cover 1; a second album without a cover; singles with and without "Fav".
struct Library {
    test::LibraryFixture lib;
    data::ArtistId artist = lib.artist("Band");
    data::AlbumId album = lib.album(artist, "Record");
    data::AlbumId bare_album = lib.album(artist, "Bare");
    data::SongId own_cover = lib.song(album, "Own");
    data::SongId album_cover = lib.song(album, "Second");
    data::SongId album_cover2 = lib.song(album, "Third");
    data::SongId artist_cover = lib.song(bare_album, "Plain", {"Favourite"});
    data::SongId fav = lib.single(artist, "Loved", {"Year=1999", "Fav"});
    Library() {
        lib.songs[own_cover].cover = 1;
        lib.albums[album].cover = 2;
        lib.artists[artist].cover = 3;
    }
};

struct Bar {
    Library l;
    Frames f{800, 100};
    std::shared_ptr<test::MemoryCovers> covers = std::make_shared<test::MemoryCovers>();
    GuiConfig config = config_with("[\\t]");
    StatusBar bar{at(0, 0, 1, 1), f.time};
    Rect area{0, 0, 800, 40};

    Bar() {
        f.db = l.lib.database();
        f.get_con = covers;
        f.gui_config = &config;
        covers->files[1] = test::solid_png(40, 40, {255, 0, 0});
        covers->files[2] = test::solid_png(80, 40, {255, 0, 0});
        covers->files[3] = test::solid_png(20, 40, {255, 0, 0});
    }
    void play(data::SongId id) {
        f.db.queue = data::Queue::folder({data::Queue::song(id)});
        bar.updated_queue();
    }
    void draw() { f.draw(bar, area); }
    // Draws frames until the cover's fetch has ended, for at most five seconds.
    bool draw_until_fetched() {
        for (int i = 0; i < 500; ++i) {
            draw();
            if (fetch_ended(bar.current))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool heart_is_red() const {
        return *std::get<0>(bar.play_pause.fav_button.inner().items).is_fav;
    }
};

TEST(StatusBar, ShowsTheCurrentSongsTextAndFavouriteMark) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    struct Case {
        std::optional<data::SongId> song; // none: an empty queue
        std::vector<std::string> lines;
        bool fav;
    };
    const Case cases[] = {
        {t.l.fav, {"[Loved]"}, true},
        {t.l.artist_cover, {"[Plain]"}, false}, // "Favourite" is not "Fav"
        {std::nullopt, {}, false},
        {t.l.fav, {"[Loved]"}, true},
        {99, {"[]"}, false}, // unknown to the client: the template without a song
    };
    for (const Case& c : cases) {
        if (c.song) {
            t.play(*c.song);
        } else {
            t.f.db.queue = data::Queue::new_root();
            t.bar.updated_queue();
        }
        t.draw();
        EXPECT_EQ(texts(t.bar.label), c.lines) << (c.song ? *c.song : -1);
        EXPECT_EQ(t.bar.is_fav, c.fav);
        EXPECT_EQ(t.heart_is_red(), c.fav);
        EXPECT_EQ(t.bar.current.current_song, c.song);
    }
}

TEST(StatusBar, ALibraryChangeRebuildsTheFavouriteMark) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.play(t.l.artist_cover);
    t.draw();
    ASSERT_FALSE(t.heart_is_red());
    auto& tags = t.f.db.get_song(t.l.artist_cover)->general.tags;
    tags.push_back("Fav");
    t.bar.updated_library();
    t.draw();
    EXPECT_TRUE(t.heart_is_red());
    tags.pop_back();
    t.f.db.get_song(t.l.artist_cover)->title = "Renamed";
    t.bar.updated_library();
    t.draw();
    EXPECT_FALSE(t.heart_is_red());
    EXPECT_EQ(texts(t.bar.label), std::vector<std::string>{"[Renamed]"});
}

TEST(CurrentInfo, TheCoverIsTheSongsElseTheAlbumsElseTheArtists) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    data::SongId no_cover_at_all = 0;
    {
        // A song whose album and artist have no cover either.
        auto& lib = t.l.lib;
        const auto other = lib.artist("Other");
        no_cover_at_all = lib.single(other, "Bare");
        t.f.db = lib.database();
    }
    struct Case {
        data::SongId song;
        std::optional<data::CoverId> cover;
    };
    for (const Case& c :
         {Case{t.l.own_cover, 1}, Case{t.l.album_cover, 2}, Case{t.l.artist_cover, 3},
          Case{no_cover_at_all, std::nullopt}, Case{99, std::nullopt}}) {
        t.play(c.song);
        t.draw();
        EXPECT_EQ(cover_id(t.bar.current), c.cover) << c.song;
        if (c.cover) {
            EXPECT_TRUE(t.f.covers.count(*c.cover)) << c.song;
        }
    }
}

TEST(CurrentInfo, WhileTheCoverLoadsItIsAskedForEveryFrameAndNothingIsDrawn) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.keep_pixels = true;
    std::unique_lock held(t.covers->gate);
    t.play(t.l.album_cover);
    for (int i = 0; i < 3; ++i) {
        t.draw();
        const auto* loading = std::get_if<CurrentInfo::CoverLoading>(&t.bar.current.current_cover);
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(loading->id, 2u);
        EXPECT_TRUE(t.bar.current.update_pending); // looks again at the next frame
        EXPECT_EQ(t.f.covers.size(), 1u);          // one fetch, started once
        EXPECT_EQ(t.bar.cover_anim.target, 0.0f);
        EXPECT_NE(rgb(*t.f.pixels, 5, 20), (std::array<int, 3>{255, 0, 0}));
    }
    held.unlock();
    ASSERT_TRUE(t.draw_until_fetched());
    EXPECT_EQ(t.covers->requests, 1);
    EXPECT_FALSE(t.bar.current.update_pending);
    EXPECT_EQ(t.bar.cover_anim.target, 2.0f);
}

TEST(CurrentInfo, TwoSongsWithTheSameAlbumCoverKeepTheLoadedCover) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.play(t.l.album_cover);
    ASSERT_TRUE(t.draw_until_fetched());
    ASSERT_NE(t.bar.current.image(), nullptr);
    const SharedTexture first = *t.bar.current.image();
    EXPECT_EQ(t.covers->requests, 1);

    // Without the status bar in between, which clears the change flags.
    CurrentInfo& info = t.bar.current;
    info.new_cover = info.new_song = false;
    t.f.db.queue = data::Queue::folder({data::Queue::song(t.l.album_cover2)});
    info.update_pending = true;
    test::in_frame(*t.f.window, [&](WindowControl&, Canvas& c) {
        DrawInfo d{t.f.time, {},           t.area,     t.f.db,     &t.f.font, {},
                   nullptr,  t.f.get_con,  t.f.covers, t.f.custom, false,     false,
                   32.0f,    t.f.dragging, &t.config,  false};
        info.update(d, c);
    });
    EXPECT_TRUE(info.new_song);
    EXPECT_FALSE(info.new_cover);
    ASSERT_NE(info.image(), nullptr);
    EXPECT_EQ(*info.image(), first);
    EXPECT_EQ(t.covers->requests, 1);

    // The image cache may free the entry while the cover is still shown: it is put back, not
    // fetched again.
    t.f.covers.clear();
    t.play(t.l.album_cover);
    t.draw();
    EXPECT_EQ(t.covers->requests, 1);
    ASSERT_NE(t.bar.current.image(), nullptr);
    EXPECT_EQ(*t.bar.current.image(), first);
    EXPECT_TRUE(t.f.covers.count(2));
}

TEST(CurrentInfo, ACoverThatCannotBeLoadedIsReportedOnce) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.covers->files.erase(2);
    t.play(t.l.album_cover);
    ASSERT_TRUE(t.draw_until_fetched());
    EXPECT_EQ(t.bar.current.image(), nullptr);
    for (int i = 0; i < 3; ++i) {
        t.play(i == 1 ? t.l.album_cover2 : t.l.album_cover);
        t.draw();
    }
    ASSERT_EQ(t.f.actions.size(), 1u);
    auto* notif = t.f.actions[0].as<GuiAction::ShowNotification>();
    ASSERT_NE(notif, nullptr);
    EXPECT_EQ(t.covers->requests, 1);

    auto [sender, receiver] = NotifChannel::make();
    NotifOverlay overlay(at(0, 0, 1, 1), std::move(receiver));
    auto [elem, info] = std::move(notif->builder)(overlay);
    EXPECT_EQ(info.duration, std::chrono::seconds(1));
    EXPECT_FALSE(info.highlight);
    auto* panel = elem->any_mut<Panel<>>();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->inner().elems.size(), 1u);
    auto* label = panel->inner().elems[0]->any<Label>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->content.text, "Couldn't load cover");
}

TEST(StatusBar, TheCoverGrowsToItsProportionsAndTheTextMovesWithIt) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.play(t.l.album_cover); // 80x40: twice as wide as high
    ASSERT_TRUE(t.draw_until_fetched());
    float last = 0;
    int frames = 0;
    for (; frames < 2000 && t.bar.cover_anim.value != 2.0f; ++frames) {
        t.f.time += std::chrono::milliseconds(16);
        t.draw();
        ASSERT_GE(t.bar.cover_anim.value, last);
        last = t.bar.cover_anim.value;
    }
    EXPECT_EQ(t.bar.cover_anim.value, 2.0f);
    EXPECT_GT(frames, 10);                  // eased, not jumped
    EXPECT_GE(t.f.redraw_requests, frames); // each moving frame asks for the next
    const int requests = t.f.redraw_requests;
    t.draw();
    t.draw();
    EXPECT_EQ(t.f.redraw_requests, requests); // at rest: no more frames
    EXPECT_NEAR(t.bar.label.config().pos.left, 40 * 2.0f / 800, 1e-5);

    // A song without any cover: the cover shrinks away and the text follows.
    t.l.lib.artists[t.l.artist].cover.reset();
    t.l.lib.albums[t.l.bare_album].cover.reset();
    t.f.db = t.l.lib.database();
    t.play(t.l.artist_cover);
    for (int i = 0; i < 2000 && t.bar.cover_anim.value != 0.0f; ++i) {
        t.f.time += std::chrono::milliseconds(16);
        t.draw();
    }
    EXPECT_EQ(t.bar.cover_anim.value, 0.0f);
    EXPECT_EQ(t.bar.label.config().pos.left, 0.0f);
}

TEST(StatusBar, InLowPerformanceModeTheCoverIsDrawnAtItsFinalWidthAtOnce) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.low_performance = true;
    t.f.keep_pixels = true;
    t.play(t.l.album_cover); // 80x40 in a bar 40 high: 72x36 pixels from (2, 2)
    ASSERT_TRUE(t.draw_until_fetched());
    EXPECT_EQ(t.bar.cover_anim.value, 2.0f);
    ASSERT_TRUE(t.f.pixels);
    const std::array<int, 3> red{255, 0, 0};
    EXPECT_EQ(rgb(*t.f.pixels, 5, 20), red);
    EXPECT_EQ(rgb(*t.f.pixels, 70, 20), red);
    EXPECT_NE(rgb(*t.f.pixels, 78, 20), red);
}

TEST(StatusBar, ResizingLaysOutTheButtonsAgain) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    struct Case {
        Rect area;
        float buttons_left; // 0.99 − min(0.2, H × 2.8 ÷ W)
    };
    for (const Case& c : {Case{{0, 0, 800, 40}, 0.85f}, Case{{0, 0, 400, 40}, 0.79f},
                          Case{{0, 0, 800, 20}, 0.92f}}) {
        t.area = c.area;
        t.draw();
        EXPECT_NEAR(t.bar.play_pause.config().pos.left, c.buttons_left, 1e-5);
        EXPECT_EQ(t.bar.label.config().pos.right, t.bar.play_pause.config().pos.left);
    }
}

TEST(StatusBar, AWindowOfNoWidthKeepsEveryRectangleFinite) {
    Bar t;
    ASSERT_NE(t.f.window, nullptr);
    t.play(t.l.album_cover);
    ASSERT_TRUE(t.draw_until_fetched());
    t.f.low_performance = true; // the cover at its full width 2 × H
    for (Rect area :
         {Rect{0, 0, 0, 40}, Rect{0, 0, 0, 0}, Rect{0, 0, 50, 40}, Rect{0, 0, 800, 40}}) {
        t.area = area;
        t.draw();
        t.draw();
        for (const GuiElem* e : {static_cast<const GuiElem*>(&t.bar.label),
                                 static_cast<const GuiElem*>(&t.bar.play_pause)}) {
            const Rect& r = e->config().pos;
            EXPECT_TRUE(finite(r)) << area.right << "x" << area.bottom;
            EXPECT_LE(r.left, r.right) << area.right << "x" << area.bottom;
            EXPECT_TRUE(finite(e->config().pixel_pos));
        }
    }
}

} // namespace
} // namespace orvane::client
