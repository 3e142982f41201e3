// The client's window on an X display (run under xvfb-run): the OpenGL renderer with its
// multisampling fallback, and the GUI's first frame read back from the screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "library_fixture.hpp"
#include "test_support.hpp"

namespace orvane::client {
namespace {

using namespace platform::window;

void require_display() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
}

TEST(GuiWindowXvfb, OpenGLWindowFallsBackFromRefusedMultisampling) {
    require_display();
    auto made = Window::create(gui_window_options());
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& window = *made.value();
    EXPECT_EQ(window.renderer_kind(), RendererKind::OpenGL);
    EXPECT_LT(window.multisampling(), 16);
    EXPECT_EQ(window.size(), (Size{1280, 800})); // the screen's full size
}

TEST(GuiWindowXvfb, SdlRenderDriverSoftwareStillChoosesTheSoftwareRenderer) {
    require_display();
    setenv("SDL_RENDER_DRIVER", "software", 1);
    auto made = Window::create(gui_window_options());
    unsetenv("SDL_RENDER_DRIVER");
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(made.value()->renderer_kind(), RendererKind::Software);
    EXPECT_EQ(made.value()->multisampling(), 0);
    made.value().reset();
    auto again = Window::create(gui_window_options());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value()->renderer_kind(), RendererKind::OpenGL);
}

// Hands everything to the Gui and keeps the first frame, after which it ends the loop.
struct FirstFrame final : test::GuiForward {
    using GuiForward::GuiForward;
    std::optional<RgbaImage> shot;

    void on_draw(WindowControl& w, Canvas& c) override {
        GuiForward::on_draw(w, c);
        if (!shot) {
            auto pixels = c.read_pixels();
            if (pixels.ok())
                shot = std::move(pixels).value();
            gui.exec_gui_action(GuiAction::Exit{}); // through the GUI's own sender
        }
    }
};

TEST(GuiWindowXvfb, FirstFrameIsNotBlank) {
    require_display();
    auto made = Window::create(gui_window_options());
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& window = *made.value();
    ASSERT_EQ(window.renderer_kind(), RendererKind::OpenGL);

    load::Bytes sent;
    auto db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    EventSenderSlot slot = new_event_sender_slot();
    slot->lock()->emplace(window.event_sender());
    Gui gui(test::system_font(), db, std::make_unique<load::VecSink>(sent),
            {.event_sender = slot, .own_event_sender = window.event_sender()});

    // Ends a loop that never draws, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        post_gui_event(slot, GuiEvent::Exit);
    });
    FirstFrame handler(gui);
    window.run(handler);
    done = true;
    watchdog.join();

    ASSERT_TRUE(handler.shot.has_value());
    const RgbaImage& shot = *handler.shot;
    ASSERT_EQ(shot.width, 1280u);
    ASSERT_EQ(shot.height, 800u);
    if (const char* dir = std::getenv("ORVANE_BINARY_DIR")) {
        auto png = encode_png(shot);
        if (png.ok())
            std::ofstream(std::string(dir) + "/gui_first_frame.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    std::set<std::uint32_t> colours;
    int white_in_top_strip = 0, green_in_status_bar = 0;
    for (std::uint32_t y = 0; y < shot.height; y += 2)
        for (std::uint32_t x = 0; x < shot.width; x += 2) {
            const auto* p = shot.at(x, y);
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
            const bool white = p[0] > 200 && p[1] > 200 && p[2] > 200;
            const bool green = p[0] < 50 && p[1] > 200 && p[2] < 50;
            white_in_top_strip += white && x >= shot.width / 2 && y < 0.03 * 0.9 * shot.height;
            green_in_status_bar += green && y >= 0.9 * shot.height;
        }
    EXPECT_GT(colours.size(), 10u);     // background, text and its smoothed edges
    EXPECT_GT(white_in_top_strip, 50);  // "Clear Queue", "Settings", "Exit"
    EXPECT_GT(green_in_status_bar, 50); // the play symbol
}

TEST(GuiWindowXvfb, AnIdleGuiAsksForNoFramesAndItsRefreshesShowNothingNew) {
    require_display();
    auto made = Window::create(gui_window_options());
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& window = *made.value();

    test::LibraryFixture lib;
    for (int a = 0; a < 40; ++a) {
        const auto artist = lib.artist("Artist " + std::to_string(a));
        const auto album = lib.album(artist, "Album " + std::to_string(a));
        for (int s = 0; s < 5; ++s)
            lib.song(album, "Song " + std::to_string(a) + "." + std::to_string(s));
    }
    load::Bytes sent;
    auto db = std::make_shared<data::SharedDatabase>(lib.database());
    EventSenderSlot slot = new_event_sender_slot();
    slot->lock()->emplace(window.event_sender());
    Gui gui(test::system_font(), db, std::make_unique<load::VecSink>(sent),
            {.event_sender = slot, .own_event_sender = window.event_sender()});
    // Every frame is a tenth of a second later, so that whatever eases or fades finishes
    // within a bounded number of frames.
    Clock::time_point clock = Clock::now();
    gui.now = [&clock] { return clock; };
    test::GuiForward handler(gui);
    post_gui_event(slot, GuiEvent::UpdatedLibrary);

    auto pump = [&] {
        clock += std::chrono::milliseconds(100);
        window.pump(handler);
    };
    // Handles everything posted so far: a marker event goes after it and is awaited.
    constexpr std::uint32_t kMarker = 1000;
    auto pump_through_marker = [&] {
        const std::size_t before = handler.codes.size();
        ASSERT_TRUE(window.event_sender().send(kMarker).ok());
        for (int i = 0; i < 50; ++i) {
            pump();
            for (std::size_t k = before; k < handler.codes.size(); ++k)
                if (handler.codes[k] == kMarker)
                    return;
        }
        FAIL() << "the marker event never arrived";
    };

    // The first frames build the library browser; then the screen asks for nothing more.
    int settled_after = -1;
    for (int i = 0; i < 300 && settled_after < 0; ++i) {
        const int before = handler.draws;
        pump();
        if (handler.draws == before)
            settled_after = i;
    }
    ASSERT_GE(settled_after, 0) << "the GUI kept asking for frames";
    ASSERT_GT(handler.draws, 0);

    // Between two events nothing is drawn.
    const int draws = handler.draws;
    pump_through_marker();
    pump_through_marker();
    EXPECT_EQ(handler.draws, draws);

    // The once-a-second refresh draws the GUI, but a frame like the one shown is not shown.
    const std::uint64_t shown = window.frames_shown();
    for (int i = 0; i < 5; ++i) {
        post_gui_event(slot, GuiEvent::Refresh);
        pump_through_marker();
    }
    EXPECT_EQ(handler.draws, draws + 5);
    EXPECT_EQ(window.frames_shown(), shown);

    // A change that shows is shown.
    {
        // As the receiver thread applies it: the update callback posts UpdatedLibrary.
        data::Artist artist;
        artist.id = lib.artists.size();
        artist.name = "Aardvark";
        db->lock()->apply_command(proto::Command::AddArtist{std::move(artist)});
    }
    pump_through_marker();
    for (int i = 0; i < 300 && window.frames_shown() == shown; ++i)
        pump();
    EXPECT_GT(window.frames_shown(), shown);
}

} // namespace
} // namespace orvane::client
