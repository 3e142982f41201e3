// The window and drawing layer: drawing read back from the frame, text layout, images, the
// event loop and its user events.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "gui_test_support.hpp"
#include "platform/window/image.hpp"
#include "platform/window/window.hpp"

namespace orvane::platform::window {
namespace {

using client::test::in_frame;
using client::test::software_window;

// Channels are widened to int, so sums of them and failed expectations read as plain numbers.
struct Px {
    int r, g, b, a;
};
// Copies the four channel bytes at column x, row y, in the order red, green, blue, alpha.
Px px(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Draws one frame and reads it back inside the same in_frame callback, while the canvas is still
// valid. A failed ASSERT leaves only the lambda, so the caller then gets the image as it was
// default-made and goes on running.
RgbaImage frame(Window& w, const std::function<void(Canvas&)>& draw) {
    RgbaImage out;
    in_frame(w, [&](WindowControl&, Canvas& c) {
        draw(c);
        auto pixels = c.read_pixels();
        ASSERT_TRUE(pixels.ok()) << pixels.error().message;
        out = std::move(pixels).value();
    });
    return out;
}

TEST(Window, SoftwareWindowHasTheAskedSize) {
    auto w = software_window(160, 120);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), (Size{160, 120}));
    EXPECT_EQ(w->renderer_kind(), RendererKind::Software);
}

// Colours blend linearly between the corners. The centre of pixel (3, 3) is about 93% red and 3.5%
// each green and blue, so red is near 237 and the bounds leave room for rounding. Pixel (90, 90)
// lies past the slanted edge, where x + y is 100, and keeps the black background.
TEST(Window, TriangleHasOneColourPerCorner) {
    auto w = software_window(100, 100);
    ASSERT_NE(w, nullptr);
    auto img = frame(*w, [](Canvas& c) {
        c.fill_triangle({0, 0}, {100, 0}, {0, 100}, Color{1, 0, 0, 1}, Color{0, 1, 0, 1},
                        Color{0, 0, 1, 1});
    });
    const Px near_red = px(img, 3, 3), near_green = px(img, 92, 3), near_blue = px(img, 3, 92);
    EXPECT_GT(near_red.r, 200);
    EXPECT_LT(near_red.g, 40);
    EXPECT_GT(near_green.g, 200);
    EXPECT_LT(near_green.r, 40);
    EXPECT_GT(near_blue.b, 200);
    EXPECT_LT(near_blue.r, 40);
    const Px outside = px(img, 90, 90);
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);
}

TEST(Window, CirclesLinesAndRectangles) {
    auto w = software_window(100, 100);
    ASSERT_NE(w, nullptr);
    auto img = frame(*w, [](Canvas& c) {
        c.fill_circle({50, 40}, 20, Color{1, 1, 1, 1});
        c.line({10, 80}, {90, 80}, 6, Color{0, 1, 0, 1});
        c.fill_rect({0, 90, 10, 100}, Color{0, 0, 1, 1});
        c.fill_rect({20, 90, 30, 100}, Color{1, 1, 1, 0.5f}); // blended over black
    });
    EXPECT_GT(px(img, 50, 40).r, 250);
    EXPECT_GT(px(img, 50, 22).r, 250); // just inside the top
    EXPECT_EQ(px(img, 50, 17).r, 0);   // just outside
    // The offset from the centre is 16 by 16, a distance of about 22.6 against a radius of 20. The
    // point is within the circle's bounding square, so a shape filled as a square would fail here.
    EXPECT_EQ(px(img, 66, 56).r, 0);   // outside diagonally
    EXPECT_GT(px(img, 50, 80).g, 250);
    EXPECT_GT(px(img, 50, 78).g, 250); // 3 px half thickness
    EXPECT_EQ(px(img, 50, 84).g, 0);
    EXPECT_GT(px(img, 5, 95).b, 250);
    // White at alpha 0.5 over black gives about 128; the range allows for differences in rounding.
    const int half = px(img, 25, 95).r;
    EXPECT_GT(half, 100);
    EXPECT_LT(half, 160);
}

TEST(Window, NonFiniteGeometryIsIgnored) {
    auto w = software_window(50, 50);
    ASSERT_NE(w, nullptr);
    const float nan = std::nanf("");
    auto img = frame(*w, [&](Canvas& c) {
        c.fill_rect({nan, 0, 10, 10}, Color{1, 1, 1, 1});
        c.fill_circle({10, 10}, INFINITY, Color{1, 1, 1, 1});
        c.line({0, 0}, {nan, 5}, 3, Color{1, 1, 1, 1});
        // Drawn last and covering the whole window in opaque green, so the pixel checked below
        // shows that drawing still works after the calls with NaN and infinity, and that far-off
        // finite coordinates are accepted.
        c.fill_rect({-1e30f, -1e30f, 1e30f, 1e30f}, Color{0, 1, 0, 1}); // huge but finite
    });
    EXPECT_GT(px(img, 25, 25).g, 250);
    EXPECT_EQ(px(img, 25, 25).r, 0);
}

TEST(Window, TexturedQuadsWithTint) {
    auto w = software_window(100, 100);
    ASSERT_NE(w, nullptr);
    RgbaImage src;
    src.width = 2;
    src.height = 2;
    // Rows run from the top, four bytes a pixel: red and green above, blue and white below.
    src.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto img = frame(*w, [&](Canvas& c) {
        auto tex = c.upload(src);
        ASSERT_TRUE(tex.ok()) << tex.error().message;
        EXPECT_EQ((*tex)->width(), 2u);
        // Stretched from 2 to 100 pixels, the texel centres fall at x = 25 and x = 75. Pixels 2
        // and 97 lie outside that span, where smoothing has nothing else to mix in horizontally.
        c.draw_texture(**tex, {0, 0, 100, 50}, Color{1, 1, 1, 1});
        c.draw_texture(**tex, {0, 50, 100, 100}, Color{1, 0, 0, 1});
    });
    // Linear smoothing blends the middle; the corners keep their colours.
    EXPECT_GT(px(img, 2, 2).r, 200);
    EXPECT_LT(px(img, 2, 2).g, 60);
    EXPECT_GT(px(img, 97, 2).g, 200);
    EXPECT_GT(px(img, 2, 47).b, 200);
    // Tinted red: the white corner shows red, the green corner black.
    const Px white_tinted = px(img, 97, 97), green_tinted = px(img, 97, 52);
    EXPECT_GT(white_tinted.r, 200);
    EXPECT_LT(white_tinted.g, 60);
    EXPECT_LT(green_tinted.r + green_tinted.g + green_tinted.b, 60);
}

TEST(Window, ImagesDecodeFromTheirContents) {
    RgbaImage src;
    src.width = 3;
    src.height = 2;
    // Every pixel differs, so swapped rows, columns or channels would show. The last one is (200,
    // 55, 7, 128): its partial alpha would expose a round trip that multiplies colour by alpha,
    // which would lose the exact values.
    for (int i = 0; i < 6; ++i)
        src.pixels.insert(src.pixels.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i * 40), 7,
                                             std::uint8_t(i == 5 ? 128 : 255)});
    auto png = encode_png(src);
    ASSERT_TRUE(png.ok()) << png.error().message;
    auto back = decode_image(*png);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->pixels, src.pixels);

    const load::Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    auto bad = decode_image(junk);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error().message.empty());
    // Empty input has to come back as an error too, like bytes of no known format.
    EXPECT_FALSE(decode_image({}).ok());
}

// The pixel count is computed in 32 bits, so w * h must stay below 2^32; the largest image here
// has 4,000,000 pixels.
RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    RgbaImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
    return img;
}

TEST(Window, ImagesScaleDownToFitKeepingTheirProportions) {
    struct Case {
        std::uint32_t w, h, max_w, max_h, out_w, out_h;
    };
    // Each row holds the source size, the limits and the expected size. The tighter limit sets one
    // factor for both sides: 1000x4000 within 1280x800 shrinks by 5 to 200x800. An image that
    // already fits is not enlarged, and 3x3000 shrinks by 30 to a width of 0.1, which is kept at
    // 1.
    const Case cases[] = {
        {4000, 1000, 1000, 1000, 1000, 250},  {1000, 4000, 1280, 800, 200, 800},
        {1000, 1000, 1920, 1080, 1000, 1000}, {3, 3000, 100, 100, 1, 100},
        {640, 480, 640, 480, 640, 480},
    };
    for (const Case& c : cases) {
        const RgbaImage out = fit_within(solid(c.w, c.h, {10, 20, 30, 255}), c.max_w, c.max_h);
        EXPECT_EQ(out.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.out_h) << c.w << "x" << c.h;
        ASSERT_EQ(out.pixels.size(), std::size_t{out.width} * out.height * 4);
        EXPECT_EQ(out.pixels[0], 10);
        EXPECT_EQ(out.pixels[3], 255);
    }
    // Each pixel averages those it covers; transparent ones lend no colour.
    RgbaImage two{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}};
    // Alpha averages (255 + 0) / 2 = 127.5, rounded to 128. Colour is weighted by alpha, so the
    // transparent green adds nothing and red stays 255 instead of dropping to half.
    const RgbaImage one = fit_within(two, 1, 1);
    ASSERT_EQ(one.pixels.size(), 4u);
    EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
    RgbaImage grey{2, 1, {0, 0, 0, 255, 200, 100, 50, 255}};
    // Both pixels are opaque, so this is the plain mean: (0 + 200) / 2 = 100, then 50 and 25. The
    // height limit of 5 does not stretch the single row.
    EXPECT_EQ(fit_within(grey, 1, 5).pixels, (std::vector<std::uint8_t>{100, 50, 25, 255}));
}

TEST(Window, FontsLoadFromBytesOnly) {
    auto junk = Font::from_bytes(load::Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().kind, ErrorKind::InvalidData);
    EXPECT_FALSE(Font::from_bytes({}).ok());
    auto missing = Font::load_file("/nonexistent/font.ttf");
    ASSERT_FALSE(missing.ok());
    // A file that cannot be read must be told apart from bytes that are no font, so its error has
    // to be of another kind.
    EXPECT_NE(missing.error().kind, ErrorKind::InvalidData);
    auto bytes = load::read_file(client::test::kFontPath);
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(Font::from_bytes(*bytes).ok());
}

TEST(Window, TextLayoutKnowsItsSizeBeforeDrawing) {
    const Font font = client::test::system_font();
    auto small = font.layout("Orvane", 20);
    auto big = font.layout("Orvane", 40);
    auto two_lines = font.layout("Orvane\nClient", 20);
    auto tiny = font.layout("Orvane", 1);
    EXPECT_GT(small->width(), 40);
    EXPECT_GT(small->height(), 15);
    // Twice the font size should give about twice the extent; the tolerance leaves room for
    // rounding to whole pixels.
    EXPECT_NEAR(big->width() / small->width(), 2.0, 0.15);
    EXPECT_NEAR(big->height() / small->height(), 2.0, 0.15);
    EXPECT_GT(two_lines->height(), 1.7f * small->height());
    // Tiny sizes stay proportional, so that a size can be derived from them.
    EXPECT_NEAR(tiny->width() * 20, small->width(), 0.15 * small->width());
    // Empty text and a NaN size must still yield a layout, since the result is dereferenced
    // directly; its width is zero.
    EXPECT_EQ(font.layout("", 20)->width(), 0);
    EXPECT_EQ(font.layout("x", std::nanf(""))->width(), 0);

    auto w = software_window(200, 60);
    ASSERT_NE(w, nullptr);
    auto img = frame(*w, [&](Canvas& c) { c.draw_text(*small, {10, 10}, Color{1, 1, 1, 1}); });
    int inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const bool lit = img.at(x, y)[0] > 128;
            // The text starts at (10, 10), so the measured size gives the block it may cover, plus
            // one pixel for rounding. A lit pixel outside would mean that the layout reported too
            // small a size.
            const bool in_block =
                x >= 10 && y >= 10 && x < 10 + small->width() + 1 && y < 10 + small->height() + 1;
            (in_block ? inside : outside) += lit;
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
}

TEST(Window, TexturesOutlivingTheirWindowAreHarmless) {
    // Both handles are declared outside the block below, so they are still held when the first
    // window is destroyed.
    SharedTexture kept;
    SharedTextLayout text = client::test::system_font().layout("x", 20);
    {
        auto w = software_window(20, 20);
        ASSERT_NE(w, nullptr);
        RgbaImage one{1, 1, {255, 255, 255, 255}};
        in_frame(*w, [&](WindowControl&, Canvas& c) {
            kept = std::move(c.upload(one)).value();
            c.draw_text(*text, {0, 0}, Color{1, 1, 1, 1});
        });
    }
    auto w2 = software_window(20, 20);
    ASSERT_NE(w2, nullptr);
    auto img = frame(*w2, [&](Canvas& c) {
        c.draw_texture(*kept, {0, 0, 20, 20}, Color{1, 1, 1, 1}); // another window's: nothing
        c.draw_text(*text, {0, 0}, Color{1, 1, 1, 1});            // re-uploaded here
    });
    // The kept texture is white and was stretched over the whole window, so a black corner shows
    // that it was not drawn.
    EXPECT_EQ(px(img, 19, 19).r, 0);
    // Released while the second window lives but after the window that made the texture is gone;
    // this has to work in that order.
    kept.reset();
    text.reset();
}

struct Recorder final : WindowHandler {
    void on_draw(WindowControl&, Canvas&) override { ++frames; }
    void on_resize(WindowControl&, std::uint32_t w, std::uint32_t h) override {
        sizes.push_back({w, h});
    }
    void on_user_event(WindowControl& window, std::uint32_t code) override {
        // Recorded before the code is examined, so the 99 that ends the loop appears in the list
        // as well.
        codes.push_back(code);
        if (code == 99)
            window.end_loop();
    }
    int frames = 0;
    std::vector<Size> sizes;
    std::vector<std::uint32_t> codes;
};

TEST(Window, FramesAreDrawnOnRequestOnly) {
    auto w = software_window(64, 48);
    ASSERT_NE(w, nullptr);
    Recorder r;
    // The first pump draws without being asked and reports the starting size once. After that a
    // pump draws only if a redraw was requested.
    EXPECT_TRUE(w->pump(r));
    EXPECT_EQ(r.frames, 1); // the first frame
    ASSERT_EQ(r.sizes.size(), 1u);
    EXPECT_EQ(r.sizes[0], (Size{64, 48}));
    w->pump(r);
    EXPECT_EQ(r.frames, 1);
    w->request_redraw();
    w->pump(r);
    EXPECT_EQ(r.frames, 2);
}

// Draws whatever `draw` draws, counting the frames.
struct Drawer final : WindowHandler {
    // Must be set before the window is pumped: calling an empty std::function throws.
    std::function<void(Canvas&)> draw;
    int frames = 0;
    void on_draw(WindowControl&, Canvas& c) override {
        ++frames;
        draw(c);
    }
};

TEST(Window, AFrameDrawingWhatIsShownAlreadyIsNotPresentedAgain) {
    auto w = software_window(64, 48);
    ASSERT_NE(w, nullptr);
    Color colour{1, 0, 0, 1};
    float tip = 47;
    bool triangle = true;
    Drawer d;
    // The captures are references, so changing colour, tip or triangle below alters the next frame
    // without a new handler.
    d.draw = [&](Canvas& c) {
        c.fill_rect({4, 4, 30, 30}, colour);
        if (triangle)
            c.fill_triangle({0, 40}, {20, 40}, {10, tip}, Color{0, 1, 0, 0.5f});
    };
    EXPECT_TRUE(w->pump(d));
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(w->frames_shown(), 1u); // the first frame is always shown
    for (int i = 0; i < 3; ++i) {
        w->request_redraw();
        w->pump(d);
    }
    // The handler ran 1 + 3 times but only one frame was presented: the drawing is compared after
    // on_draw, so a skipped frame still costs the call.
    EXPECT_EQ(d.frames, 4);
    EXPECT_EQ(w->frames_shown(), 1u);
    colour = Color{0, 0, 1, 1};
    w->request_redraw();
    w->pump(d);
    EXPECT_EQ(w->frames_shown(), 2u);
    w->request_redraw();
    w->pump(d);
    EXPECT_EQ(w->frames_shown(), 2u);
    tip = 46; // one vertex moves
    w->request_redraw();
    w->pump(d);
    EXPECT_EQ(w->frames_shown(), 3u);
    // What remains matches the start of the shown frame exactly, so a comparison that ignored the
    // length would miss the change.
    triangle = false; // the frame is the beginning of the one shown
    w->request_redraw();
    w->pump(d);
    EXPECT_EQ(w->frames_shown(), 4u);
    // A frame read back is drawn, so it is shown too.
    in_frame(*w, [&](WindowControl&, Canvas& c) {
        d.draw(c);
        auto pixels = c.read_pixels();
        ASSERT_TRUE(pixels.ok());
        EXPECT_EQ(px(*pixels, 10, 10).b, 255);
    });
    // The drawing equals the last one shown, yet the count rises from 4 to 5 because of the read
    // back.
    EXPECT_EQ(w->frames_shown(), 5u);
}

TEST(Window, ATextureMadeWhereADroppedOneWasIsADifferentDrawing) {
    auto w = software_window(32, 32);
    ASSERT_NE(w, nullptr);
    auto solid = [](std::uint8_t r, std::uint8_t g) {
        RgbaImage img;
        img.width = img.height = 4;
        for (int i = 0; i < 16; ++i)
            img.pixels.insert(img.pixels.end(), {r, g, 0, 255});
        return img;
    };
    SharedTexture texture;
    bool red = true;
    Drawer d;
    d.draw = [&](Canvas& c) {
        // Uploaded only when no texture is held, so resetting the handle makes the next frame
        // create a new one, in the colour `red` selects then.
        if (!texture) {
            auto made = c.upload(red ? solid(255, 0) : solid(0, 255));
            ASSERT_TRUE(made.ok());
            texture = std::move(made).value();
        }
        c.draw_texture(*texture, {0, 0, 32, 32}, Color{1, 1, 1, 1});
    };
    w->pump(d);
    ASSERT_EQ(w->frames_shown(), 1u);
    // Same size and format: the renderer may well hand out the dropped texture's memory again.
    texture.reset();
    red = false;
    w->request_redraw();
    w->pump(d);
    // Position, size and tint equal those of the last frame. If textures were told apart by
    // address alone, a reused address would make this frame look already shown.
    EXPECT_EQ(w->frames_shown(), 2u);
}

TEST(Window, ATextureDroppedAfterItWasDrawnStillShowsInThatFrame) {
    auto w = software_window(32, 32);
    ASSERT_NE(w, nullptr);
    RgbaImage green;
    green.width = green.height = 2;
    for (int i = 0; i < 4; ++i)
        green.pixels.insert(green.pixels.end(), {0, 255, 0, 255});
    // frame() reads the pixels only after this lambda has returned and the local handle is gone,
    // so the recorded draw must itself keep the texture usable until then.
    auto img = frame(*w, [&](Canvas& c) {
        auto texture = c.upload(green);
        ASSERT_TRUE(texture.ok());
        c.draw_texture(**texture, {0, 0, 32, 32}, Color{1, 1, 1, 1});
        // The texture goes here, before the frame has reached the renderer.
    });
    EXPECT_EQ(px(img, 16, 16).g, 255);
    EXPECT_EQ(px(img, 16, 16).r, 0);
}

TEST(Window, UserEventsFromAnotherThreadWakeTheLoop) {
    auto w = software_window(32, 32);
    ASSERT_NE(w, nullptr);
    EventSender sender = w->event_sender();
    Recorder r;
    std::thread poster([sender] {
        // The pause gives the main thread time to enter run() and wait, so that the events have to
        // wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(sender.send(7).ok());
        EXPECT_TRUE(sender.send(99).ok());
    });
    // A watchdog ends a loop that never wakes, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    // Waits up to 500 * 10 ms = 5 s. That is longer than the 4 s allowed below, so a loop that
    // only the watchdog ended fails the test.
    std::thread watchdog([sender, &done] {
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        (void)sender.send(99);
    });
    const auto start = std::chrono::steady_clock::now();
    w->run(r);
    // Set once run() has returned, so the watchdog stops at its next check. Its own 99 may then
    // find the loop closed, which is why that result is discarded.
    done = true;
    // Both threads are joined before the first ASSERT below: returning with a joinable std::thread
    // would terminate the program, and the watchdog refers to the local `done`.
    poster.join();
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_GE(r.codes.size(), 2u);
    EXPECT_EQ(r.codes[0], 7u);
    EXPECT_EQ(r.codes[1], 99u);

    // Once the loop has ended, sending reports Closed and pump returns false. A default-made
    // sender, tied to no window, fails as well.
    auto after = sender.send(1);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().kind, ErrorKind::Closed);
    EXPECT_FALSE(w->pump(r));
    EXPECT_FALSE(EventSender().send(1).ok());
}

} // namespace
} // namespace orvane::platform::window
