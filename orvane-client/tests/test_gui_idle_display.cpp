// The idle display: the three idle texts for the playing song, the artist's image fetched once
// per artist, the favourite flag, the cover and artist image with the texts beside them, and
// the back button.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "app/gui_config.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "test_support.hpp"
#include "views/gui_idle_display.hpp"

namespace orvane::client {
namespace {

using data::Queue;
using platform::window::RgbaImage;
using test::Frames;
using namespace std::chrono_literals;

// A server's get side: the files it has, and every request it was sent.
struct Server final : GuiImageSource {
    std::map<data::CoverId, load::Bytes> covers;
    std::map<std::string, load::Bytes> files;
    std::mutex m;
    std::vector<std::string> custom_requests;

    Result<proto::get::Reply> cover_bytes(data::CoverId id) override {
        auto it = covers.find(id);
        if (it == covers.end())
            return proto::get::Reply(std::string("no cover\n"));
        return proto::get::Reply(it->second);
    }
    Result<proto::get::Reply> custom_file(const std::string& path) override {
        {
            std::lock_guard lock(m);
            custom_requests.push_back(path);
        }
        auto it = files.find(path);
        if (it == files.end())
            return proto::get::Reply(std::string("no data\n"));
        return proto::get::Reply(it->second);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(m);
        return custom_requests;
    }
};

TextBuilder parse(const char* text) {
    CharIter chars(text);
    return std::get<TextBuilder>(TextBuilder::from_chars(chars));
}

using test::texts;

// An 800x400 display over a small library:
//   Abc (ImageExt=png): One (Fav, cover 0), Two; Plain: Three (cover 1, which the server lacks);
//   Bare (a bare ImageExt=): Four; Jpg (ImageExt=, then ImageExt=jpg): Five.
struct Idle {
    test::LibraryFixture lib;
    data::ArtistId abc = lib.artist("Abc", {"ImageExt=png"});
    data::ArtistId plain = lib.artist("Plain");
    data::ArtistId bare = lib.artist("Bare", {"ImageExt="});
    data::ArtistId jpg = lib.artist("Jpg", {"ImageExt=", "ImageExt=jpg"});
    data::SongId one = lib.single(abc, "One", {"Fav"});
    data::SongId two = lib.single(abc, "Two", {"Favourite"});
    data::SongId three = lib.single(plain, "Three");
    data::SongId four = lib.single(bare, "Four");
    data::SongId five = lib.single(jpg, "Five");

    Frames f{800, 400};
    std::shared_ptr<Server> server = std::make_shared<Server>();
    GuiConfig config{parse("status"), parse("Now: \\t"), parse("\\t"), parse("by \\A"), {}, {}, {}};
    IdleDisplay idle{GuiElemConfig(Rect{0, 0, 1, 1}), f.time};

    Idle() {
        lib.songs[one].cover = 0;
        lib.songs[three].cover = 1;
        f.db = lib.database();
        f.get_con = server;
        f.gui_config = &config;
        f.low_performance = true; // animations jump to their targets
        server->covers[0] = test::solid_png(200, 100, {0, 0, 255});
        server->files["Abc.png"] = test::solid_png(50, 50, {255, 0, 0});
        server->files["Jpg.jpg"] = test::solid_png(50, 50, {255, 0, 0});
    }
    void play(std::vector<data::SongId> songs, std::size_t index = 0) {
        std::vector<Queue> nodes;
        for (auto s : songs)
            nodes.push_back(Queue::song(s));
        f.db.queue = Queue::folder(std::move(nodes), "", index);
        idle._recursive_all([](GuiElem& e) { e.updated_queue(); });
    }
    void frame() {
        f.time += 16ms;
        f.draw(idle, Rect{0, 0, 800, 400});
    }
    // Frames until `done`, for images loading on their threads.
    bool frames_until(const std::function<bool()>& done) {
        return orvane::test::wait_until(
            [&] {
                frame();
                return done();
            },
            5000ms);
    }
    bool artist_image_loaded() const {
        return idle.artist_image && idle.artist_image->file && idle.artist_image->file->image;
    }
};

TEST(IdleDisplay, ArtistImagePathNeedsAnExtensionAfterImageExt) {
    struct Case {
        std::vector<std::string> tags;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {{"ImageExt=png"}, "Abc.png"},     {{"Year=2000", "ImageExt=jpeg"}, "Abc.jpeg"},
        {{"ImageExt="}, std::nullopt},     {{"ImageExt=", "ImageExt=gif"}, "Abc.gif"},
        {{"ImageExt"}, std::nullopt},      {{"imageext=png"}, std::nullopt},
        {{" ImageExt=png"}, std::nullopt}, {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        data::Artist a;
        a.name = "Abc";
        a.general.tags = c.tags;
        EXPECT_EQ(IdleDisplay::artist_image_path(a), c.path) << ::testing::PrintToString(c.tags);
    }
}

TEST(IdleDisplay, ArtistImageIsRequestedOncePerArtist) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.play({t.one, t.two});
    t.frame();
    ASSERT_TRUE(t.idle.artist_image);
    EXPECT_EQ(t.idle.artist_image->artist, t.abc);
    ASSERT_TRUE(t.idle.artist_image->file);
    EXPECT_EQ(t.idle.artist_image->file->path, "Abc.png");
    EXPECT_EQ(t.f.custom.count("Abc.png"), 1u);
    ASSERT_TRUE(t.frames_until([&] { return t.artist_image_loaded(); }));
    ASSERT_TRUE(*t.idle.artist_image->file->image); // the image, not a failure
    const auto loaded = **t.idle.artist_image->file->image;

    // The next song of the same artist keeps the image; nothing more is fetched.
    t.play({t.one, t.two}, 1);
    t.frame();
    t.frame();
    EXPECT_EQ(t.idle.current.current_song, t.two);
    EXPECT_EQ(**t.idle.artist_image->file->image, loaded);
    EXPECT_EQ(t.server->requests(), std::vector<std::string>{"Abc.png"});

    // Another artist and back: the cached entry serves it.
    t.play({t.three, t.one});
    t.frame();
    EXPECT_EQ(t.idle.artist_image->artist, t.plain);
    t.play({t.three, t.one}, 1);
    ASSERT_TRUE(t.frames_until([&] { return t.artist_image_loaded(); }));
    EXPECT_EQ(t.server->requests(), std::vector<std::string>{"Abc.png"});
}

TEST(IdleDisplay, ArtistsWithoutAUsableImageExtTagRequestNothing) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    for (data::SongId song : {t.three, t.four}) {
        t.play({song});
        t.frame();
        ASSERT_TRUE(t.idle.artist_image);
        EXPECT_EQ(t.idle.artist_image->artist, t.lib.songs[song].artist);
        EXPECT_FALSE(t.idle.artist_image->file) << song;
    }
    EXPECT_TRUE(t.f.custom.empty());
    // The first usable tag counts, past a bare one.
    t.play({t.five});
    ASSERT_TRUE(t.frames_until([&] { return t.artist_image_loaded(); }));
    EXPECT_EQ(t.server->requests(), std::vector<std::string>{"Jpg.jpg"});
}

TEST(IdleDisplay, TextsFollowTheSongAndTheLibrary) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.frame(); // empty queue
    EXPECT_TRUE(t.idle.top_label.content.empty());
    EXPECT_TRUE(t.idle.side1_label.content.empty());
    EXPECT_TRUE(t.idle.side2_label.content.empty());
    EXPECT_FALSE(t.idle.artist_image);

    t.play({t.one});
    t.frame();
    EXPECT_EQ(texts(t.idle.top_label), std::vector<std::string>{"Now: One"});
    EXPECT_EQ(texts(t.idle.side1_label), std::vector<std::string>{"One"});
    EXPECT_EQ(texts(t.idle.side2_label), std::vector<std::string>{"by Abc"});

    // A library change renews them for the same song.
    t.f.db.get_song(t.one)->title = "Uno";
    t.idle._recursive_all([](GuiElem& e) { e.updated_library(); });
    t.frame();
    EXPECT_EQ(texts(t.idle.top_label), std::vector<std::string>{"Now: Uno"});

    // A song the library does not know: the templates without a song.
    t.play({99});
    t.frame();
    EXPECT_EQ(texts(t.idle.top_label), std::vector<std::string>{"Now: "});
    EXPECT_EQ(texts(t.idle.side2_label), std::vector<std::string>{"by "});
    EXPECT_FALSE(t.idle.artist_image);

    t.play({});
    t.frame();
    EXPECT_TRUE(t.idle.top_label.content.empty());
    EXPECT_TRUE(t.idle.side2_label.content.empty());
}

TEST(IdleDisplay, FavouriteFlagIsTheExactTagFavAndTheHeartShowsIt) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    const std::shared_ptr<bool> shared = t.idle.fav_flag;
    const FavIcon& heart = std::get<0>(t.idle.play_pause.fav_button.inner().items);
    EXPECT_EQ(heart.is_fav.get(), shared.get());
    struct Step {
        data::SongId song;
        bool fav;
    };
    const Step steps[] = {{t.one, true}, {t.two, false}, {t.one, true}, {99, false}};
    for (const Step& s : steps) {
        t.play({s.song});
        t.frame();
        EXPECT_EQ(t.idle.is_fav, s.fav) << s.song;
        EXPECT_EQ(*shared, s.fav) << s.song;
    }
}

TEST(IdleDisplay, CoverAndArtistImageWithTheTextsBesideThem) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.keep_pixels = true;
    t.play({t.one});
    ASSERT_TRUE(t.frames_until([&] {
        return t.idle.current.image() && t.artist_image_loaded() &&
               t.idle.artist_image_anim.value == 1.0f;
    }));
    t.frame();
    // H = 400: the cover (2:1) from x 4, y 84 to 316, 464 wide; the artist image (1:1) right
    // of it after a gap of 4, from y 200 to 316, 116 wide.
    EXPECT_FLOAT_EQ(t.idle.cover_anim.value, 2.0f);
    ASSERT_TRUE(t.f.pixels);
    EXPECT_EQ(test::rgb(*t.f.pixels, 240, 150), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(test::rgb(*t.f.pixels, 530, 250), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(test::rgb(*t.f.pixels, 530, 330), (std::array<int, 3>{0, 0, 0})); // below it
    const Rect s1 = t.idle.side1_label.config().pos;
    const Rect s2 = t.idle.side2_label.config().pos;
    EXPECT_NEAR(s1.left, (2 * 0.58f + 0.02f) * 0.5f, 1e-5);
    EXPECT_NEAR(s1.right, 1 - 0.01f * 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(s1.top, 0.21f);
    EXPECT_FLOAT_EQ(s1.bottom, 0.5f);
    EXPECT_NEAR(s2.left, s1.left + 0.29f * 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(s2.top, 0.5f);
    EXPECT_FLOAT_EQ(s2.bottom, 0.79f);
    // The playback buttons: 8% of the height high, four times as wide, at the right edge.
    const Rect buttons = t.idle.play_pause.config().pos;
    EXPECT_NEAR(buttons.left, 1 - 4 * 0.08f * 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(buttons.right, 1);
    EXPECT_FLOAT_EQ(buttons.top, 0.86f);
    EXPECT_FLOAT_EQ(buttons.bottom, 0.94f);
    EXPECT_TRUE(t.idle.play_pause.config().enabled);
    // Settled: no more frames asked for.
    const int asked = t.f.redraw_requests;
    t.frame();
    EXPECT_EQ(t.f.redraw_requests, asked);

    // A song without an artist image, whose cover cannot be loaded: both shrink away and the
    // texts start at the left margin.
    t.play({t.three});
    ASSERT_TRUE(t.frames_until(
        [&] { return t.idle.cover_anim.value == 0 && t.idle.artist_image_anim.value == 0; }));
    t.frame();
    EXPECT_NEAR(t.idle.side1_label.config().pos.left, 0.02f * 0.5f, 1e-6);
    EXPECT_NEAR(t.idle.side2_label.config().pos.left, 0.02f * 0.5f, 1e-6);
    EXPECT_NE(test::rgb(*t.f.pixels, 240, 150), (std::array<int, 3>{0, 0, 255})); // no cover
}

TEST(IdleDisplay, ASongWithoutAnyCoverLeavesNoGapBeforeTheTexts) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.play({t.two}); // no cover of its own, no album, an artist without a cover
    t.frame();
    t.frame();
    EXPECT_TRUE(std::holds_alternative<CurrentInfo::NoCover>(t.idle.current.current_cover));
    EXPECT_NEAR(t.idle.side1_label.config().pos.left, 0.02f * 0.5f, 1e-6);
}

TEST(IdleDisplay, ImagesGrowFromZeroWidthOverFrames) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.low_performance = false;
    t.play({t.one});
    ASSERT_TRUE(t.frames_until([&] { return t.idle.cover_anim.target == 2.0f; }));
    float last = t.idle.cover_anim.value;
    EXPECT_LT(last, 2.0f);
    for (int i = 0; i < 5; ++i) {
        const int asked = t.f.redraw_requests;
        t.frame();
        EXPECT_GT(t.idle.cover_anim.value, last);
        EXPECT_GT(t.f.redraw_requests, asked); // moving: the next frame is asked for
        last = t.idle.cover_anim.value;
    }
}

TEST(IdleDisplay, BackgroundDarkensWithTheIdleValue) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.f.keep_pixels = true;
    // Over a white frame: alpha 0.5 at idle 0, opaque black at idle 1.
    struct Case {
        float idle;
        int grey;
    };
    for (const Case c : {Case{0.0f, 127}, Case{1.0f, 0}}) {
        t.idle.idle_mode = c.idle;
        test::in_frame(*t.f.window, [&](WindowControl& w, Canvas& canvas) {
            canvas.fill_rect({0, 0, 800, 400}, Color{1, 1, 1, 1});
            DrawInfo info{t.f.time,   {},           Rect{0, 0, 800, 400},
                          t.f.db,     &t.f.font,    {},
                          &w,         t.f.get_con,  t.f.covers,
                          t.f.custom, false,        true,
                          32.0f,      t.f.dragging, &t.config,
                          true};
            t.idle._draw(info, canvas);
            auto read = canvas.read_pixels();
            ASSERT_TRUE(read.ok());
            EXPECT_NEAR(test::rgb(read.value(), 700, 390)[0], c.grey, 2) << c.idle;
        });
    }
}

TEST(IdleDisplay, AZeroSizedFrameLaysOutWithoutNaN) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    t.play({t.one});
    for (Rect area : {Rect{0, 0, 0, 0}, Rect{0, 0, 0, 400}, Rect{0, 0, 800, 0}}) {
        t.f.time += 16ms;
        t.f.draw(t.idle, area);
        for (const GuiElem* e : {static_cast<const GuiElem*>(&t.idle.side1_label),
                                 static_cast<const GuiElem*>(&t.idle.side2_label),
                                 static_cast<const GuiElem*>(&t.idle.play_pause)}) {
            const Rect p = e->config().pos;
            EXPECT_TRUE(std::isfinite(p.left) && std::isfinite(p.right)) << area.right;
        }
    }
}

TEST(IdleDisplay, BackButtonEndsIdle) {
    Idle t;
    ASSERT_NE(t.f.window, nullptr);
    auto& back = t.idle.back_button;
    EXPECT_FALSE(back.config().enabled);
    EXPECT_TRUE(back.config().mouse_events);
    EXPECT_TRUE(back.config().keyboard_events_focus);
    const Label& label = std::get<0>(back.inner().items);
    EXPECT_EQ(label.content.text, "Back");
    EXPECT_EQ(label.content.color, (Color{0.5f, 0.5f, 0.5f, 1}));
    ChildRange kids = t.idle.children();
    ASSERT_EQ(kids.size(), 5u);
    EXPECT_EQ(&kids[0], &back);
    EXPECT_EQ(&kids[1], &t.idle.top_label);
    EXPECT_EQ(&kids[2], &t.idle.side1_label);
    EXPECT_EQ(&kids[3], &t.idle.side2_label);
    EXPECT_EQ(&kids[4], &t.idle.play_pause);

    // Disabled, it is not there for the pointer.
    t.frame();
    EXPECT_TRUE(t.idle._mouse_button(MouseButton::left(), true, {20, 10}).empty());
    EXPECT_TRUE(t.idle._mouse_button(MouseButton::left(), false, {20, 10}).empty());

    // Placed and enabled as the root screen does: a click ends idle for good.
    back.config_mut().enabled = true;
    back.config_mut().pos = Rect{0, 0, 0.15f, 0.05f};
    t.frame();
    t.idle._mouse_button(MouseButton::left(), true, {20, 10});
    GuiActions actions = t.idle._mouse_button(MouseButton::left(), false, {20, 10});
    ASSERT_EQ(actions.size(), 1u);
    ASSERT_TRUE(actions[0].is<GuiAction::EndIdle>());
    EXPECT_TRUE(actions[0].as<GuiAction::EndIdle>()->force);
}

} // namespace
} // namespace orvane::client
