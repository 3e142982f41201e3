// Rich-text labels: lines of texts and server images scaled as one block, and sizes that must
// never become NaN.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "gui_test_support.hpp"
#include "toolkit/gui_advanced_label.hpp"

namespace orvane::client {
namespace {

using test::at;
using test::Frames;
using test::rgb;
using Image = AdvancedContent::Image;
using platform::window::TextLayout;

// Scale 1 and height alignment 1 are the defaults, so a plain item has full size and stands on its
// line's bottom.
AdvancedItem text(std::string t, float scale = 1, float height_align = 1,
                  Color color = {1, 1, 1, 1}) {
    return {AdvancedContent{AdvancedContent::Text{Content(std::move(t), color)}}, scale,
            height_align};
}

// The image starts as Unresolved, so a test that uses it has to get it fetched through drawing
// before its size is known.
AdvancedItem cover(data::CoverId id, float scale = 1) {
    return {AdvancedContent{Image{Image::Cover{id}, Image::Unresolved{}}}, scale, 1};
}

// An image already resolved to a 20x10 picture (no texture: nothing is drawn of it).
AdvancedItem loaded_image(float scale) {
    // With 20x10 the width is always twice the height, which makes the expected widths easy to
    // work out from the heights.
    return {AdvancedContent{Image{Image::Cover{0}, Image::Loaded{nullptr, 20, 10}}}, scale, 1};
}

// Gives the layout that drawing left in a text item, or null if there is none. The label still
// owns it, so read it again after a later draw instead of keeping the pointer. An image item or a
// wrong index throws, which fails the test.
const TextLayout* layout_of(const AdvancedLabel& l, std::size_t line, std::size_t item) {
    const auto& t = std::get<AdvancedContent::Text>(l.content.at(line).at(item).content.v);
    return t.content.formatted.get();
}

// Draws until `done` holds, for at most about five seconds of loader time.
template <class F> bool draw_until(Frames& f, GuiElem& e, Rect area, F done) {
    // The condition is checked right after each draw, before the sleep, so a state that is already
    // reached costs one draw and no waiting.
    for (int i = 0; i < 500; ++i) {
        f.draw(e, area);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Compares the measured layouts with the area: one direction must be nearly filled, and the
// centring alignment of 0.5 must split the space left in the other.
TEST(AdvancedLabel, LinesAreScaledAsOneBlockToFitTheElement) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    struct Case {
        Rect area;
        bool width_limited;
    };
    // The same lines run out of width first in 400x300 and out of height first in the flat 400x40,
    // so each case fixes the common scale by a different side.
    const Case cases[] = {{{0, 0, 400, 300}, true}, {{0, 0, 400, 40}, false}};
    for (const Case& c : cases) {
        AdvancedLabel l(at(0, 0, 1, 1), Vec2{0.5f, 0.5f},
                        {{text("Orvane"), text(" title", 0.5f)}, {text("second line", 0.5f)}});
        f.draw(l, c.area);
        const TextLayout *big = layout_of(l, 0, 0), *small = layout_of(l, 0, 1),
                         *second = layout_of(l, 1, 0);
        ASSERT_TRUE(big && small && second);
        EXPECT_NEAR(small->height() / big->height(), 0.5f, 0.05f); // each at its own scale
        // The block is as wide as its widest line and as high as its lines together. The
        // half-scale item adds nothing to the first line's height, so the big text alone stands
        // for it.
        const float bw = std::max(big->width() + small->width(), second->width());
        const float bh = big->height() + second->height();
        const float W = c.area.width(), H = c.area.height();
        // Measured text may pass the area by 3 percent, so 412 is still accepted for a width of
        // 400.
        EXPECT_LE(bw, W * 1.03f);
        EXPECT_LE(bh, H * 1.03f);
        if (c.width_limited) {
            EXPECT_GT(bw, W * 0.95f);
            // The offset on the filled side must be exactly 0 even where the measured text falls a
            // little short of it. On the other side a block 100 high in 300 would start at (300 -
            // 100) / 2 = 100, give or take 9.
            EXPECT_FLOAT_EQ(l.offset.x, 0);
            EXPECT_NEAR(l.offset.y, (H - bh) / 2, H * 0.03f);
        } else {
            EXPECT_GT(bh, H * 0.95f);
            EXPECT_FLOAT_EQ(l.offset.y, 0);
            EXPECT_NEAR(l.offset.x, (W - bw) / 2, W * 0.03f);
        }
    }
}

TEST(AdvancedLabel, ImagesTakeTheirHeightFromTheTextBesideThem) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    const Rect area{0, 0, 400, 200};
    AdvancedLabel l(at(0, 0, 1, 1), Vec2{0, 0},
                    {{text("Song"), loaded_image(0.5f), loaded_image(2)}, {loaded_image(1)}});
    f.draw(l, area);
    const auto rects = l.item_rects(area);
    // The text's height is the height of the whole line, although its scale of 1 is only half of
    // the line's largest. Only the images are measured against that largest scale.
    const float L = rects[0][0].height();
    ASSERT_GT(L, 0);
    // The line's largest scale is 2: the first image gets a quarter of the line, the second all
    // of it, both standing on the line's bottom (height alignment 1).
    EXPECT_FLOAT_EQ(rects[0][1].height(), L / 4);
    EXPECT_FLOAT_EQ(rects[0][1].width(), L / 2);
    EXPECT_FLOAT_EQ(rects[0][1].bottom, rects[0][0].bottom);
    EXPECT_FLOAT_EQ(rects[0][2].height(), L);
    EXPECT_FLOAT_EQ(rects[0][2].left, rects[0][1].right);
    // A line of images only has no height, so its image is not seen.
    EXPECT_FLOAT_EQ(rects[1][0].height(), 0);
}

// Each case brings a zero, negative, NaN or missing size to the places where scales and sizes get
// divided; a share of a largest scale of 0, for example, would be 0 / 0. Offsets and rectangles
// must stay finite, and the pixels tell whether anything was drawn.
TEST(AdvancedLabel, ZeroScalesAndZeroSizesGiveNoNaN) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    // Needed for the count of lit pixels below, which reads the drawn picture back.
    f.keep_pixels = true;
    struct Case {
        const char* what;
        AdvancedLabel::Lines lines;
        Rect area;
        // Whether at least one sampled pixel must be lit after drawing.
        bool shows;
    };
    std::vector<Case> cases;
    cases.push_back({"a zero-scale item beside text",
                     {{text("abc"), text("hidden", 0)}},
                     {0, 0, 400, 100},
                     true});
    cases.push_back(
        {"only zero scales", {{text("abc", 0)}, {text("d", 0)}}, {0, 0, 400, 100}, false});
    // The image's height is its share of the line's largest scale, here 0.
    cases.push_back({"an image in a line of zero scales",
                     {{text("abc")}, {text("z", 0), loaded_image(0), text("after", 0)}},
                     {0, 0, 400, 100},
                     true});
    cases.push_back({"negative and NaN scales",
                     {{text("abc", -1), text("x", std::nanf(""))}},
                     {0, 0, 400, 100},
                     false});
    cases.push_back({"only empty texts", {{text("")}, {text("")}}, {0, 0, 400, 100}, false});
    cases.push_back({"only images", {{cover(1), cover(2)}}, {0, 0, 400, 100}, false});
    cases.push_back({"a zero-size element", {{text("abc")}}, {10, 10, 10, 10}, false});
    cases.push_back({"a zero-height element", {{text("abc")}}, {0, 10, 400, 10}, false});
    for (Case& c : cases) {
        // The lines are moved out of the case, so each case can be used only once; its name, area
        // and expectation stay valid for the checks below.
        AdvancedLabel l(at(0, 0, 1, 1), Vec2{0.5f, 0.5f}, std::move(c.lines));
        f.draw(l, c.area);
        // The second draw starts from the layouts and offset left by the first, so values kept
        // between frames are covered too.
        f.draw(l, c.area);
        EXPECT_TRUE(std::isfinite(l.offset.x) && std::isfinite(l.offset.y)) << c.what;
        for (const auto& line : l.item_rects(c.area))
            for (const Rect& r : line) {
                // Checking the sizes alone would not do: an infinite width passes the test for at
                // least 0.
                EXPECT_TRUE(std::isfinite(r.left) && std::isfinite(r.top) &&
                            std::isfinite(r.right) && std::isfinite(r.bottom))
                    << c.what;
                EXPECT_GE(r.width(), 0) << c.what;
                EXPECT_GE(r.height(), 0) << c.what;
            }
        int lit = 0;
        // Every second pixel in both directions is sampled, 200 x 200 points in all. Red is enough
        // to look at because the texts are white by default.
        for (std::uint32_t y = 0; y < 400; y += 2)
            for (std::uint32_t x = 0; x < 400; x += 2)
                lit += rgb(*f.pixels, float(x), float(y))[0] > 0;
        EXPECT_EQ(lit > 0, c.shows) << c.what;
    }
    EXPECT_TRUE(f.covers.empty()); // images beside no text are never laid out, so never fetched
}

// Follows one image from Unresolved to Loaded over repeated draws, then checks its place, its
// pixels and that the number of requests stays at one.
TEST(AdvancedLabel, CoverIsFetchedOnceAndShownAtTheTextsHeight) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    f.keep_pixels = true;
    auto images = std::make_shared<test::MemoryCovers>();
    // Plain red can be told apart from the white text and the dark background, and 20x10 gives the
    // 2:1 shape expected below.
    images->files[7] = test::solid_png(20, 10, {255, 0, 0});
    f.get_con = images;
    const Rect area{0, 0, 400, 100};
    AdvancedLabel l(at(0, 0, 1, 1), Vec2{0, 0}, {{text("Song"), cover(7)}});
    ASSERT_TRUE(draw_until(f, l, area, [&] {
        return std::holds_alternative<Image::Loaded>(
            std::get<Image>(l.content[0][1].content.v).state);
    }));
    // The label may have been drawn many times while the image was loading, yet all those draws
    // together may ask for it only once.
    EXPECT_EQ(images->requests, 1);
    EXPECT_EQ(f.covers.size(), 1u);
    const auto& loaded = std::get<Image::Loaded>(std::get<Image>(l.content[0][1].content.v).state);
    EXPECT_EQ(loaded.width, 20u);
    EXPECT_EQ(loaded.height, 10u);
    // Draws once more now that the picture's size is known, so that the layout and the pixels read
    // below belong to the loaded state.
    f.draw(l, area);
    const TextLayout* song = layout_of(l, 0, 0);
    ASSERT_TRUE(song);
    // The image follows the text, as high as the line and twice as wide.
    const Rect img = l.item_rects(area)[0][1];
    const float L = song->height();
    EXPECT_FLOAT_EQ(img.left, l.offset.x + song->width());
    EXPECT_FLOAT_EQ(img.height(), L);
    EXPECT_FLOAT_EQ(img.width(), 2 * L);
    // The image is 2 * L wide and L high, so this point is its centre.
    EXPECT_EQ(rgb(*f.pixels, img.left + L, img.top + L / 2), (std::array<int, 3>{255, 0, 0}));
    // Three pixels past the right edge nothing red may remain, so the picture is not drawn wider
    // than its rectangle.
    EXPECT_EQ(rgb(*f.pixels, img.right + 3, img.top + L / 2)[0], 0);
    f.draw(l, area);
    EXPECT_EQ(images->requests, 1);
}

// The source has no file for id 99, so the fetch ends in Failed. That state has to last: later
// draws must not start another request.
TEST(AdvancedLabel, FailedFetchShowsNothingAndIsNotRetried) {
    Frames f;
    ASSERT_NE(f.window, nullptr);
    auto images = std::make_shared<test::MemoryCovers>();
    f.get_con = images;
    AdvancedLabel l(at(0, 0, 1, 1), Vec2{0, 0}, {{text("Song"), cover(99, 0.5f)}});
    ASSERT_TRUE(draw_until(f, l, {0, 0, 400, 100}, [&] {
        return std::holds_alternative<Image::Failed>(
            std::get<Image>(l.content[0][1].content.v).state);
    }));
    // These draws come after the failure was seen; a label that went back to fetching would raise
    // the count above 1.
    for (int i = 0; i < 3; ++i)
        f.draw(l, {0, 0, 400, 100});
    EXPECT_EQ(images->requests, 1);
}

} // namespace
} // namespace orvane::client
