// Server images: decoded and scaled down on the loader thread, uploaded in a frame, a failed
// decode an error image, and textures freed when no frame has shown them for a while.
#include <gtest/gtest.h>

#include <atomic>

#include "gui_test_support.hpp"
#include "test_support.hpp"
#include "toolkit/gui_image.hpp"

namespace orvane::client {
namespace {

using platform::window::RgbaImage;
using platform::window::SharedTexture;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

RgbaImage solid(std::uint32_t w, std::uint32_t h) {
    RgbaImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), {0, 0, 255, 255});
    return img;
}

// Asks for the image in frames until it has loaded or failed.
std::optional<SharedTexture> resolve(platform::window::Window& window, GuiServerImage& image) {
    std::optional<SharedTexture> texture;
    EXPECT_TRUE(orvane::test::wait_until(
        [&] {
            test::in_frame(window, [&](WindowControl&, Canvas& c) { texture = image.get_init(c); });
            return texture || std::holds_alternative<GuiServerImage::Error>(image.v);
        },
        std::chrono::seconds(5)));
    return texture;
}

TEST(GuiServerImage, DecodedAndScaledDownToTheScreenOnTheLoaderThread) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    auto covers = std::make_shared<test::MemoryCovers>();
    covers->files[1] = test::solid_png(400, 100, {0, 0, 255});
    covers->files[2] = test::solid_png(30, 20, {0, 0, 255});
    covers->set_max_image_size(160, 120); // the screen
    struct Case {
        data::CoverId id;
        std::uint32_t w, h;
    };
    for (const Case& c : {Case{1, 160, 40}, Case{2, 30, 20}}) {
        GuiServerImage image = GuiServerImage::new_cover(c.id, covers);
        auto texture = resolve(*window, image);
        ASSERT_TRUE(texture) << c.id;
        EXPECT_EQ((*texture)->width(), c.w);
        EXPECT_EQ((*texture)->height(), c.h);
    }
}

TEST(GuiServerImage, BytesThatAreNoImageGiveAnErrorImage) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    auto covers = std::make_shared<test::MemoryCovers>();
    load::Bytes truncated = test::solid_png(50, 50, {0, 0, 255});
    truncated.resize(truncated.size() / 2);
    covers->files[1] = truncated;
    covers->files[2] = load::Bytes(1000, 0xFF);
    covers->files[3] = {};
    for (data::CoverId id : {1, 2, 3}) {
        GuiServerImage image = GuiServerImage::new_cover(id, covers);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(resolve(*window, image)) << id;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::holds_alternative<GuiServerImage::Error>(image.v)) << id;
        // Once (libpng may add its own line).
        const std::string line = "[info] couldn't load cover from bytes: ";
        const auto at = err.find(line);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    }
}

// Three loaded images of 100x100 pixels (40,000 bytes each) in a frame of `window`.
CoverImages loaded_covers(platform::window::Window& window) {
    CoverImages covers;
    test::in_frame(window, [&](WindowControl&, Canvas& c) {
        for (data::CoverId id : {1, 2, 3})
            covers.emplace(
                id, GuiServerImage{GuiServerImage::Loaded{c.upload(solid(100, 100)).value()}});
    });
    return covers;
}

TEST(GuiServerImage, SweepFreesTexturesNotShownForAWhile) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    CoverImages covers = loaded_covers(*window);
    covers.emplace(4, GuiServerImage{GuiServerImage::Error{}});
    CustomImages custom;
    const ImageCacheLimits limits{60s, 1 << 30};
    TimePoint t{};
    sweep_server_images(covers, custom, t, limits); // all were just made: all count as shown
    auto frame = [&](std::vector<data::CoverId> shown) {
        test::in_frame(*window, [&](WindowControl&, Canvas& c) {
            for (auto id : shown)
                EXPECT_TRUE(covers.at(id).get_init(c));
        });
    };
    t += 50s;
    frame({1});
    sweep_server_images(covers, custom, t, limits);
    t += 30s; // 2 and 3 were last shown 80 s ago
    frame({3});
    sweep_server_images(covers, custom, t, limits);
    EXPECT_EQ(covers.count(1), 1u);
    EXPECT_EQ(covers.count(2), 0u);
    EXPECT_EQ(covers.count(3), 1u);
    EXPECT_EQ(covers.count(4), 1u); // a failed image stays, so it is not asked for again
}

TEST(GuiServerImage, BeyondTheBudgetTheLeastRecentlyShownGoFirst) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    CoverImages covers = loaded_covers(*window);
    CustomImages custom;
    TimePoint t{};
    // Shown at 0 s (3), 1 s (1) and 2 s (2).
    for (data::CoverId id : {3, 1, 2}) {
        test::in_frame(*window, [&](WindowControl&, Canvas& c) { covers.at(id).get_init(c); });
        for (auto& [other, image] : covers)
            if (other != id)
                image.used = false;
        sweep_server_images(covers, custom, t, {60s, 1 << 30});
        t += 1s;
    }
    // Room for two: the one shown longest ago goes.
    sweep_server_images(covers, custom, t, {60s, 2 * 40000});
    EXPECT_EQ(covers.count(3), 0u);
    EXPECT_EQ(covers.size(), 2u);
    // Room for none: what this frame has shown stays all the same.
    test::in_frame(*window, [&](WindowControl&, Canvas& c) { covers.at(2).get_init(c); });
    sweep_server_images(covers, custom, t, {60s, 0});
    EXPECT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers.count(2), 1u);
}

TEST(GuiServerImage, AFinishedLoadNobodyAsksForIsDropped) {
    auto covers = std::make_shared<test::MemoryCovers>();
    covers->files[1] = test::solid_png(10, 10, {0, 0, 255});
    CoverImages images;
    CustomImages custom;
    images.emplace(1, GuiServerImage::new_cover(1, covers));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            return std::get<GuiServerImage::Loading>(images.at(1).v).result.wait_for(0s) ==
                   std::future_status::ready;
        },
        std::chrono::seconds(5)));
    TimePoint t{};
    sweep_server_images(images, custom, t);
    EXPECT_EQ(images.size(), 1u);
    sweep_server_images(images, custom, t + 61s); // its pixels are not kept for ever
    EXPECT_TRUE(images.empty());
}

} // namespace
} // namespace orvane::client
