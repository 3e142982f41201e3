// Gui: the update callback, frames, input handlers and the execution of every action.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>

#include "app/gui.hpp"
#include "gui_test_support.hpp"
#include "load/to_from_bytes.hpp"
#include "net/tcp.hpp"
#include "test_support.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {
namespace {

using platform::window::EventSender;
using platform::window::ScrollUnit;
using test::at;
using test::Probe;
using Log = std::vector<std::string>;
using C = proto::Command;

// Stands in for the window so that input handlers can be called without an event loop. The cursor
// stays empty until set_cursor_visible is called, which keeps "never set" apart from both values.
struct FakeWindow final : WindowControl {
    void request_redraw() override { ++redraws; }
    void set_cursor_visible(bool v) override { cursor = v; }
    void end_loop() override { ended = true; }
    int redraws = 0;
    bool ended = false;
    std::optional<bool> cursor;
};

// A sink whose peer has gone.
struct BrokenSink final : load::ByteSink {
    Status write_all(const std::uint8_t*, std::size_t) override { return Error::from_errno(EPIPE); }
};

// Each test gets a fresh Gui on an empty client-side database. The members sent, db and slot are
// declared before gui and therefore destroyed after it, which matters because the Gui's sink
// writes into sent.
struct GuiTest : ::testing::Test {
    load::Bytes sent;
    SharedDatabase db = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    EventSenderSlot slot = new_event_sender_slot();
    std::unique_ptr<Gui> gui;
    Log log;
    FakeWindow fake;

    // SetUp calls this with the defaults, and a test that needs an event sender or a cover source
    // calls it again. The new Gui is built before the old one is destroyed, and both are given the
    // same database, slot and byte buffer.
    void make(EventSender own = {}, SharedImageSource images = nullptr) {
        gui = std::make_unique<Gui>(test::system_font(), db, std::make_unique<load::VecSink>(sent),
                                    GuiSettings{.get_con = std::move(images),
                                                .event_sender = slot,
                                                .own_event_sender = std::move(own)});
    }
    void SetUp() override { make(); }

    // Puts a probe into the root's tree (in the song editor's place) covering the window.
    Probe& probe(GuiElemConfig cfg, Rect pixels = {0, 0, 800, 600}) {
        // The pixel rectangle is set by hand because many tests send input without drawing a
        // frame, and so without a layout. The returned reference is good only while the probe
        // stays in edit_song: a second call replaces the element and leaves the earlier reference
        // dangling.
        auto p = std::make_unique<Probe>("p", cfg, log);
        p->cfg.pixel_pos = pixels;
        Probe& ref = *p;
        gui->screen.edit_song = std::move(p);
        return ref;
    }

    // Finds the first custom endpoint registered with the database. The guard is released on
    // return, so the caller runs the callback without holding the lock. The reference points into
    // the endpoint list and must not be kept across a change to it.
    std::function<void(const C&)>& callback() {
        auto guard = db->lock();
        for (auto& e : guard->update_endpoints)
            if (auto* c = std::get_if<data::UpdateEndpoint::Custom>(&e.v))
                return c->callback;
        std::abort();
    }
};

// Records the user events that reach a window.
struct Codes final : platform::window::WindowHandler {
    void on_draw(WindowControl&, Canvas&) override {}
    void on_user_event(WindowControl&, std::uint32_t code) override { codes.push_back(code); }
    std::vector<std::uint32_t> codes;
};

// The callback is called directly, so the commands are never applied to the database and only
// their translation is tested. Each command is expected to post one event or none, and ErrorInfo
// is the case that becomes a notification instead.
TEST_F(GuiTest, UpdateCallbackTurnsCommandsIntoEventsAndNotifications) {
    auto window = test::software_window(32, 32);
    ASSERT_NE(window, nullptr);
    struct Case {
        C command;
        std::optional<GuiEvent> event;
    };
    data::Song song;
    song.id = 3;
    std::vector<Case> cases;
    for (C c : {C(C::Resume{}), C(C::Pause{}), C(C::Stop{}), C(C::InitComplete{}), C(C::Save{})})
        cases.push_back({c, std::nullopt});
    // NextSong belongs in this group and not with Resume, Pause and Stop: it is expected to
    // announce a changed queue.
    for (C c : {C(C::NextSong{}), C(C::QueueUpdate{{}, data::Queue::new_root()}),
                C(C::QueueAdd{{}, {}}), C(C::QueueInsert{{}, 0, {}}), C(C::QueueRemove{{0}}),
                C(C::QueueGoto{{0}}), C(C::QueueSetShuffle{{}, {}})})
        cases.push_back({c, GuiEvent::UpdatedQueue});
    for (C c : {C(C::SyncDatabase{}), C(C::AddSong{song}), C(C::ModifySong{song}),
                C(C::RemoveAlbum{1}), C(C::SetSongDuration{3, 100}), C(C::TagSongFlagSet{3, "Fav"}),
                C(C::TagArtistPropertyUnset{1, "Year"}), C(C::AddCover{})})
        cases.push_back({c, GuiEvent::UpdatedLibrary});

    // Before the window exists the slot is empty: nothing is posted and nothing fails.
    for (auto& c : cases)
        callback()(c.command);

    // Filling the slot only now is what makes the pass above run without a window. In the pass
    // below each command must yield exactly its own event, so anything left over from the first
    // pass would show up as an extra code.
    slot->lock()->emplace(window->event_sender());
    for (auto& c : cases) {
        // A new recorder for each command, pumped straight after the callback, ties every received
        // code to the command that caused it.
        Codes codes;
        callback()(c.command);
        window->pump(codes);
        if (c.event)
            EXPECT_EQ(codes.codes, std::vector<std::uint32_t>{std::uint32_t(*c.event)})
                << c.command.name();
        else
            EXPECT_TRUE(codes.codes.empty()) << c.command.name();
    }
    // This has to be checked before ErrorInfo is sent: it shows that neither pass over the
    // ordinary commands queued a notification.
    EXPECT_FALSE(gui->screen.notif_overlay.receiver.try_recv().has_value());

    Codes codes;
    callback()(C(C::ErrorInfo{"disk", "full"}));
    window->pump(codes);
    EXPECT_TRUE(codes.codes.empty());
    EXPECT_TRUE(gui->screen.notif_overlay.receiver.try_recv().has_value());
}

// Follows the whole path instead of calling the callback by hand: applying a command to the
// database notifies the Gui's endpoint, the event passes through the window's queue, and the
// forwarding handler hands it to the Gui.
TEST_F(GuiTest, AppliedCommandsReachTheScreen) {
    auto window = test::software_window(200, 100);
    ASSERT_NE(window, nullptr);
    slot->lock()->emplace(window->event_sender());
    data::Artist artist;
    artist.id = 1;
    artist.name = "A";
    // The two records agree with each other: the artist lists song 0 as a single, and song 0 names
    // artist 1.
    artist.singles = {0};
    data::Song song;
    song.id = 0;
    song.artist = 1;
    song.title = "S";
    db->lock()->apply_command(C(C::SyncDatabase{{artist}, {}, {song}}));
    test::GuiForward forward(*gui);
    window->pump(forward);
    // The first pump delivers the library event, and the second gives the redraw that it asks for
    // a turn of its own.
    window->pump(forward);
    // The library browser lists the new artist.
    std::vector<data::ArtistId> listed;
    for (const FilteredArtist& a : gui->screen.library_browser().library_filtered)
        listed.push_back(a.id);
    EXPECT_EQ(listed, std::vector<data::ArtistId>{1});
}

TEST_F(GuiTest, ServerErrorNotifications) {
    struct Case {
        std::string title, text, shown;
        std::chrono::seconds duration;
        std::optional<Color> highlight;
    };
    // An empty title selects the plain form: "Server message", two seconds, no highlight. With a
    // title the heading becomes "Server error" with the title in brackets, the time grows to five
    // seconds and the highlight is red.
    const Case cases[] = {
        {"", "hello", "Server message\nhello", std::chrono::seconds(2), std::nullopt},
        {"NoSongData", "gone", "Server error (NoSongData)\ngone", std::chrono::seconds(5),
         Color{1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        // The builder is run by hand here, with the overlay as its argument, so that the element
        // and its timing can be inspected without drawing anything.
        NotifBuilder builder = server_error_notification(c.title, c.text);
        auto [elem, info] = std::move(builder)(gui->screen.notif_overlay);
        EXPECT_EQ(info.duration, c.duration);
        EXPECT_EQ(info.highlight, c.highlight);
        EXPECT_TRUE(std::holds_alternative<NotifInfo::Waiting>(info.phase));
        auto* panel = elem->any_mut<Panel<>>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->background, (Color{0, 0, 0, 0.8f}));
        ASSERT_EQ(panel->children().size(), 1u);
        auto* label = panel->children()[0].any<Label>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->content.text, c.shown);
        EXPECT_EQ(label->content.color, (Color{1, 1, 1, 1}));
        EXPECT_EQ(label->alignment, (Vec2{0.5f, 0.5f}));
        EXPECT_FALSE(label->content.background.has_value());
        EXPECT_EQ(label->config().pos, (Rect{0, 0, 1, 1}));
    }
}

TEST_F(GuiTest, WheelUnitsBecomePixels) {
    struct Case {
        float amount;
        ScrollUnit unit;
        float pixels;
    };
    // A line counts as 96 pixels, a page as 1620, and a pixel unit is tripled. So -2 lines give
    // -192, 10 pixels give 30 and half a line gives 48; the sign is kept and fractions are
    // allowed.
    const Case cases[] = {
        {1, ScrollUnit::Lines, 96},   {-2, ScrollUnit::Lines, -192}, {10, ScrollUnit::Pixels, 30},
        {1, ScrollUnit::Pages, 1620}, {0.5f, ScrollUnit::Lines, 48},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(gui->wheel_distance(c.amount, c.unit), c.pixels);

    probe(at(0, 0, 1, 1).with_scroll_events());
    // The pointer has to be over the probe first, since a wheel step carries no position of its
    // own.
    gui->on_mouse_move(fake, {10, 10});
    gui->on_mouse_wheel_scroll(fake, 1, ScrollUnit::Lines);
    EXPECT_EQ(log, Log{"p:wheel:96"});
    EXPECT_EQ(fake.redraws, 2);
}

TEST_F(GuiTest, DragEndsAtTheNextReleaseWhetherOrNotATargetTakesIt) {
    gui->exec_gui_action(set_dragging(Dragging{Dragging::Song{5}}));
    ASSERT_TRUE(gui->dragging.has_value());
    gui->on_mouse_button_up(fake, MouseButton::left()); // nothing takes it
    EXPECT_FALSE(gui->dragging.has_value());

    // The probe is added only now so that the release above found no target. The logged id 6 shows
    // that the second drag was delivered, with nothing left of the first.
    probe(at(0, 0, 1, 1).with_drag_target());
    gui->exec_gui_action(set_dragging(Dragging{Dragging::Song{6}}));
    gui->on_mouse_button_up(fake, MouseButton::right()); // any button ends a drag
    EXPECT_EQ(log, Log{"p:dragged:6"});
    EXPECT_FALSE(gui->dragging.has_value());
}

TEST_F(GuiTest, PressesAreFollowedUntilTheLeftRelease) {
    gui->on_mouse_move(fake, {10, 10});
    gui->on_modifiers_changed(fake, Modifiers{true, false, false, false});
    // This returns a press record and an action. The function is given no Gui, so the modifiers
    // can only be filled in when the action runs, and the press is followed from then on. Clearing
    // the modifiers afterwards must not change the record.
    auto [press, track] = track_pointer_press(Rect{0, 0, 50, 50});
    gui->exec_gui_action(std::move(track));
    gui->on_modifiers_changed(fake, Modifiers{});
    EXPECT_TRUE(press->modifiers.ctrl); // as they were at the press
    // The rectangle includes its left and top edges but not its right and bottom ones, so 49 is
    // the last whole position inside and 50 is already out.
    gui->on_mouse_move(fake, {49, 49});
    EXPECT_FALSE(press->left);
    gui->on_mouse_move(fake, {50, 20}); // the right edge is outside
    gui->on_mouse_move(fake, {20, 20});
    EXPECT_TRUE(press->left); // and stays so once it happened

    auto [later, track_later] = track_pointer_press(Rect{0, 0, 50, 50});
    gui->exec_gui_action(std::move(track_later));
    EXPECT_FALSE(later->modifiers.ctrl);
    gui->on_mouse_button_up(fake, MouseButton::right()); // not the end of a left press
    gui->on_mouse_move(fake, {90, 90});
    EXPECT_TRUE(later->left);
    // The pointer is at (90, 90), inside this larger rectangle, so the press has not been left
    // when the left button is released. The move to (150, 150) would set the flag if the press
    // were still followed.
    auto [last, track_last] = track_pointer_press(Rect{0, 0, 100, 100});
    gui->exec_gui_action(std::move(track_last));
    gui->on_mouse_button_up(fake, MouseButton::left());
    gui->on_mouse_move(fake, {150, 150});
    EXPECT_FALSE(last->left); // no longer followed after the release
    EXPECT_TRUE(gui->pointer_presses.empty());
}

TEST_F(GuiTest, APressRunsItsLeaveActionsOnceWhenThePointerFirstLeaves) {
    gui->on_mouse_move(fake, {10, 10});
    auto [press, track] = track_pointer_press(Rect{0, 0, 50, 50});
    int runs = 0;
    // The handler returns actions instead of acting itself. The counter is raised inside the
    // returned action, so it counts actions that were really executed and not mere calls of the
    // handler.
    press->on_leave = [&runs] {
        GuiActions out;
        out.emplace_back(GuiAction::Do{[&runs](Gui& g) {
            ++runs;
            g.exec_gui_action(set_dragging(Dragging{Dragging::Song{4}}));
        }});
        return out;
    };
    gui->exec_gui_action(std::move(track));
    gui->on_mouse_move(fake, {20, 20});
    EXPECT_EQ(runs, 0);
    gui->on_mouse_move(fake, {60, 20});
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(gui->dragging); // started by the motion event, before any frame
    // The pointer moves further out, comes back in and leaves again. None of this may run the
    // actions a second time, as the press remembers that it has been left.
    gui->on_mouse_move(fake, {70, 20});
    gui->on_mouse_move(fake, {20, 20});
    gui->on_mouse_move(fake, {80, 20});
    EXPECT_EQ(runs, 1);

    // Pressed where the pointer already is outside: it runs at once.
    auto [outside, track_outside] = track_pointer_press(Rect{0, 0, 10, 10});
    // The handler has to be set before the tracking action is executed, because that action may
    // run it at once. Unlike the handler above, this one counts its own calls and returns no
    // actions.
    outside->on_leave = [&runs] {
        ++runs;
        return GuiActions{};
    };
    // The pointer is at (80, 20), outside the 10 by 10 rectangle, so the count goes from 1 to 2
    // without another mouse move.
    gui->exec_gui_action(std::move(track_outside));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(outside->left);
}

TEST_F(GuiTest, DragMarkerIsDrawnAtTheMouse) {
    auto window = test::software_window(200, 200);
    ASSERT_NE(window, nullptr);
    // Draws one frame with the given drag and returns the red, green and blue values under the
    // pointer, which is the centre of the marker. Each call replaces the drag of the one before,
    // so no button release is needed in between.
    auto draw_with = [&](Dragging d, std::optional<DragMarker> marker) {
        gui->exec_gui_action(set_dragging(std::move(d), std::move(marker)));
        gui->on_mouse_move(fake, {100, 180}); // below the screen's text
        platform::window::RgbaImage img;
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) {
            gui->on_draw(w, c);
            // The pixels are read within the frame, after the Gui has drawn into it.
            img = std::move(c.read_pixels()).value();
        });
        const auto* p = img.at(100, 180);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto song = draw_with(Dragging{Dragging::Song{1}}, std::nullopt);
    const auto queue = draw_with(Dragging{Dragging::Queue{data::Queue::song(1)}}, std::nullopt);
    // Translucent circles over the dark screen: blue for library items, purple for queues.
    EXPECT_GT(song[2], song[0] + 60);
    // All samples are taken at the same position, so the differences come from the marker. The
    // circles are translucent and blend with what lies below, hence margins on the 0 to 255 scale
    // instead of exact colours.
    EXPECT_GT(song[1], queue[1] + 25);
    EXPECT_GT(queue[0], song[0] + 25);
    EXPECT_GT(queue[2], queue[0] + 40);
    int marker_calls = 0;
    const auto custom =
        draw_with(Dragging{Dragging::Album{1}}, DragMarker([&](DrawInfo& info, Canvas& c) {
                      ++marker_calls;
                      c.fill_circle(info.mouse_pos, 10, Color{0, 1, 0, 1});
                  }));
    // A custom marker is called once per frame. Its opaque green hides what is below it, which is
    // why the channel can be expected close to 255.
    EXPECT_EQ(marker_calls, 1);
    EXPECT_GT(custom[1], 250);
}

TEST(GuiContextMenu, PlacementStaysInsideTheWindow) {
    struct Case {
        Vec2 mouse;
        platform::window::Size size;
        std::size_t rows;
        Rect rect;
    };
    // A menu is 192 pixels wide and 32 high per row, and the result is a fraction of the window.
    // Two rows opened at (100, 100) end at 292 and 164. Three rows at (700, 580) would end at 892
    // and 676, beyond 800 by 600, so the menu starts at 608 and 504 instead.
    const Case cases[] = {
        {{100, 100}, {800, 600}, 2, {100.f / 800, 100.f / 600, 292.f / 800, 164.f / 600}},
        // Near the bottom-right corner: shifted up and left.
        {{700, 580}, {800, 600}, 3, {608.f / 800, 504.f / 600, 1, 1}},
        // Larger than the window: fills it from the top-left corner.
        {{50, 50}, {100, 100}, 10, {0, 0, 1, 1}},
        // An empty window size counts as one pixel.
        {{0, 0}, {0, 0}, 1, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        const Rect r = context_menu_rect(c.mouse, c.size, c.rows);
        EXPECT_FLOAT_EQ(r.left, c.rect.left);
        EXPECT_FLOAT_EQ(r.top, c.rect.top);
        EXPECT_FLOAT_EQ(r.right, c.rect.right);
        EXPECT_FLOAT_EQ(r.bottom, c.rect.bottom);
    }
}

TEST_F(GuiTest, ContextMenuRowsGetTheClickBeforeTheMenuCloses) {
    auto window = test::software_window(800, 600);
    ASSERT_NE(window, nullptr);
    // The size and the pointer position must be known before the action runs, because the menu
    // gets its place when it is opened and not when it is drawn.
    gui->on_resize(fake, 800, 600);
    gui->on_mouse_move(fake, {100, 100});
    std::vector<ElemBox> rows;
    rows.push_back(std::make_unique<Probe>("row0", at(0, 0, 1, 1).with_mouse_events(), log));
    rows.push_back(std::make_unique<Probe>("row1", at(0, 0, 1, 1).with_mouse_events(), log));
    gui->exec_gui_action(GuiAction::ContextMenu{std::move(rows)});
    auto* menu =
        gui->screen.context_menu ? gui->screen.context_menu->any_mut<ScrollBox<>>() : nullptr;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->config().pos, context_menu_rect({100, 100}, {800, 600}, 2));
    EXPECT_TRUE(menu->config().mouse_events);
    EXPECT_TRUE(menu->config().scroll_events);
    EXPECT_FALSE(menu->config().keyboard_events_focus);
    // The rows have no pixel rectangles until a frame has laid them out, and the clicks below
    // depend on those.
    test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui->on_draw(w, c); });
    // The second row starts one row height below the pointer, at 100 + 32 = 132. Its right edge is
    // 292 - 6.4 = 285.6.
    const Rect row1 = menu->children()[1].config().pixel_pos;
    EXPECT_NEAR(row1.left, 100, 1e-3);
    EXPECT_NEAR(row1.top, 132, 1e-3);
    EXPECT_NEAR(row1.right, 292 - 0.2f * 32, 1e-3); // the marker strip narrows the rows
    EXPECT_NEAR(row1.bottom, 164, 1e-3);

    // The right button keeps the menu open.
    gui->on_mouse_button_down(fake, MouseButton::right());
    gui->on_mouse_button_up(fake, MouseButton::right());
    ASSERT_NE(gui->screen.context_menu, nullptr);

    // Drops what the rows logged during the right click, so that the comparison below sees the
    // left click alone.
    log.clear();
    gui->on_mouse_move(fake, {150, 140});
    gui->on_mouse_button_down(fake, MouseButton::left());
    gui->on_mouse_button_up(fake, MouseButton::left());
    // At y 140 the pointer is over the second row, which alone gets the press and the completed
    // click. The release goes to both rows. All of it has to arrive before the menu is destroyed,
    // or choosing an entry would do nothing.
    EXPECT_EQ(log, (Log{"row1:down", "row1:pressed", "row0:up", "row1:up"}));
    EXPECT_EQ(gui->screen.context_menu, nullptr);

    // An empty list of rows still opens a menu; only the absent list closes it.
    gui->exec_gui_action(GuiAction::ContextMenu{std::vector<ElemBox>{}});
    ASSERT_NE(gui->screen.context_menu, nullptr);
    gui->exec_gui_action(GuiAction::ContextMenu{std::nullopt});
    EXPECT_EQ(gui->screen.context_menu, nullptr);
    gui->exec_gui_action(GuiAction::ContextMenu{std::vector<ElemBox>{}});
    // A middle release closes the menu as a left one does, unlike the right release above.
    gui->on_mouse_button_up(fake, MouseButton::middle());
    EXPECT_EQ(gui->screen.context_menu, nullptr);
}

TEST_F(GuiTest, SendCommandWritesTheEncodedCommand) {
    const C cmd(C::TagSongFlagSet{42, "Fav"});
    gui->exec_gui_action(send_command(cmd));
    gui->exec_gui_action(send_command(C(C::Pause{})));
    // Both commands are decoded from one buffer, one after the other, with nothing to separate
    // them. The empty remainder at the end proves that no stray bytes were written.
    load::BufReader r{std::span<const std::uint8_t>(sent)};
    auto first = C::from_bytes(r);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, cmd);
    auto second = C::from_bytes(r);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->is<C::Pause>());
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_TRUE(db->lock()->songs.empty()); // no local effect

    // From here on every write fails. The second send must be attempted and reported just like the
    // first: the failure is neither fatal nor silenced after one message.
    gui->connection = std::make_unique<BrokenSink>();
    testing::internal::CaptureStderr();
    gui->exec_gui_action(send_command(cmd));
    gui->exec_gui_action(send_command(cmd));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "Error sending command to server: " + Error::from_errno(EPIPE).message + "\n";
    EXPECT_EQ(err, line + line);
}

TEST_F(GuiTest, SendCommandWritesEachCommandWithOneSystemCall) {
    // Every send on a sequenced-packet socket is a record of its own, which the peer reads
    // back whole: one record per command is one write.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // Each descriptor gets one owner: the peer end is closed by this object, the other end by the
    // stream that becomes the Gui's connection.
    UniqueFd peer(fds[1]);
    gui->connection = std::make_unique<net::TcpStream>(UniqueFd(fds[0]));

    std::vector<data::Queue> songs;
    // A folder of several songs has a nested encoding with many parts. If the parts were written
    // one by one, the peer would find several records instead of one.
    for (data::SongId id = 0; id < 4; ++id)
        songs.push_back(data::Queue::song(id));
    const C commands[] = {
        C::QueueAdd{{}, {data::Queue::folder(songs, "Artist")}}, // a four-song artist dropped
        C::TagSongFlagSet{42, "Fav"},
        C::Pause{},
    };
    for (const C& cmd : commands) {
        gui->exec_gui_action(send_command(cmd));
        std::vector<load::Bytes> records;
        for (;;) {
            // The buffer must hold a whole record, because on this kind of socket the part that
            // does not fit is discarded.
            load::Bytes record(1 << 16);
            // The send has already returned, so its records are waiting and there is no need to
            // block. Once the queue is empty the call fails, which ends the loop.
            const ssize_t n = ::recv(peer.get(), record.data(), record.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            record.resize(std::size_t(n));
            records.push_back(std::move(record));
        }
        EXPECT_EQ(records, std::vector<load::Bytes>{load::to_bytes_vec(cmd)}) << cmd.name();
    }
}

// A Build step gets the locked database and returns further actions, which run after its lock is
// released; otherwise the nested steps would wait for a lock that their own thread holds. Actions
// run depth first: step 1 leads to 2, then 3 and the command, and only then to its second action,
// 4.
TEST_F(GuiTest, BuildRunsEachStepWithItsOwnLock) {
    std::vector<int> order;
    gui->exec_gui_action(GuiAction::Build{[&](data::Database& d) {
        order.push_back(1);
        d.playing = true;
        GuiActions next;
        next.emplace_back(GuiAction::Build{[&](data::Database& d2) {
            // The flag set by the first step is still true here because the action that clears it
            // comes later. A wrong order would show up as -2.
            order.push_back(d2.playing ? 2 : -2);
            GuiActions last;
            last.emplace_back(GuiAction::Build{[&](data::Database&) {
                order.push_back(3);
                return GuiActions{};
            }});
            last.emplace_back(send_command(C(C::Resume{})));
            return last;
        }});
        next.emplace_back(GuiAction::Do{[&](Gui& g) {
            // The lock of the first step is released by now.
            g.database->lock()->playing = false;
            order.push_back(4);
        }});
        return next;
    }});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    // The Resume command was returned by a nested step, so this shows that such actions reach the
    // connection too.
    EXPECT_FALSE(sent.empty());
}

TEST_F(GuiTest, SettingsAndIdleActions) {
    Clock::time_point t = Clock::now();
    // With a clock that moves only when the test says so, the recorded times can be compared for
    // equality.
    gui->now = [&] { return t; };
    auto& s = gui->screen;

    t += std::chrono::seconds(1);
    gui->exec_gui_action(GuiAction::OpenSettings{true});
    EXPECT_TRUE(s.settings_open);
    ASSERT_TRUE(s.settings_changed.has_value());
    EXPECT_EQ(*s.settings_changed, t);
    const auto started = t;
    // Already open: only the interaction is recorded, the slide does not restart.
    t += std::chrono::seconds(1);
    gui->exec_gui_action(GuiAction::OpenSettings{true});
    EXPECT_EQ(*s.settings_changed, started);
    EXPECT_EQ(s.last_interaction, t);

    // Closing the settings is a change as well, so the time is set anew, unlike the repeated
    // opening above.
    t += std::chrono::seconds(1);
    gui->exec_gui_action(GuiAction::OpenMain{});
    EXPECT_FALSE(s.settings_open);
    EXPECT_EQ(*s.settings_changed, t);

    // Fully shown, the idle display stays for a non-forced EndIdle (which shows the back
    // button); still fading in it goes back, as it does for a forced EndIdle or the main view.
    struct IdleCase {
        const char* what;
        float shown; // how far the idle display has risen
        // A function instead of a ready action: the table is const, and an action is moved into
        // exec_gui_action, so each case makes its own when needed.
        std::function<GuiAction()> action;
        float target; // after the action
    };
    const IdleCase idle_cases[] = {
        {"EndIdle, fully shown", 1, [] { return GuiAction(GuiAction::EndIdle{false}); }, 1},
        {"EndIdle, fading in", 0.5f, [] { return GuiAction(GuiAction::EndIdle{false}); }, 0},
        {"forced EndIdle", 1, [] { return GuiAction(GuiAction::EndIdle{true}); }, 0},
        {"main view", 1, [] { return GuiAction(GuiAction::OpenSettings{false}); }, 0},
    };
    for (const IdleCase& c : idle_cases) {
        // Both values are set for each case, so every one starts from a rising display whatever
        // the case before left behind.
        s.idle.target = 1;
        s.idle.value = c.shown;
        gui->exec_gui_action(c.action());
        EXPECT_EQ(s.idle.target, c.target) << c.what;
    }

    gui->exec_gui_action(GuiAction::SetLowPerformance{true});
    EXPECT_TRUE(gui->low_performance);
    gui->exec_gui_action(GuiAction::SetLowPerformance{false});
    EXPECT_FALSE(gui->low_performance);
}

TEST_F(GuiTest, LineHeightAndResizeAskEveryElementToRedoItsLayout) {
    // Counts the elements marked for a new layout and clears the marks on the way, so each call
    // reports only what was marked since the last one.
    auto count_redraw = [&] {
        int with = 0, total = 0;
        gui->screen._recursive_all([&](GuiElem& e) {
            ++total;
            with += e.config().redraw;
            e.config_mut().redraw = false;
        });
        return std::pair(with, total);
    };
    // The disabled element must be marked too, or it would appear with an outdated layout when it
    // is enabled later.
    probe(at(0, 0, 1, 1).disabled());
    // Throws away the marks that the elements carry from their creation.
    count_redraw();
    gui->exec_gui_action(GuiAction::SetLineHeight{40});
    EXPECT_EQ(gui->line_height, 40);
    auto [with, total] = count_redraw();
    EXPECT_EQ(with, total);
    // Guards the comparison above, which would also hold if the walk visited no elements at all.
    EXPECT_GE(total, 5);

    gui->on_resize(fake, 640, 480);
    EXPECT_EQ(gui->size, (platform::window::Size{640, 480}));
    EXPECT_EQ(count_redraw().first, total);
    // The resize handler only marks the elements and leaves asking for a frame to others.
    EXPECT_EQ(fake.redraws, 0);
}

// Queue and library events are passed down to the elements, while Refresh only asks for a frame.
// The unknown code 200 is ignored, so four events lead to three redraws.
TEST_F(GuiTest, UserEvents) {
    probe(at(0, 0, 1, 1));
    gui->on_user_event(fake, std::uint32_t(GuiEvent::UpdatedQueue));
    gui->on_user_event(fake, std::uint32_t(GuiEvent::UpdatedLibrary));
    gui->on_user_event(fake, std::uint32_t(GuiEvent::Refresh));
    gui->on_user_event(fake, 200);
    EXPECT_EQ(log, (Log{"p:queue", "p:library"}));
    EXPECT_EQ(fake.redraws, 3);
    EXPECT_FALSE(fake.ended);
    gui->on_user_event(fake, std::uint32_t(GuiEvent::Exit));
    EXPECT_TRUE(fake.ended);
}

TEST_F(GuiTest, ExitActionEndsTheLoop) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    // The Gui made by SetUp has an empty event sender, and the exit request has to travel through
    // this window's queue.
    make(window->event_sender());
    gui->exec_gui_action(GuiAction::Exit{});
    // The action itself only posts an event. Pumping hands that event back to the Gui, which ends
    // the loop, and a false result reports the end.
    EXPECT_FALSE(window->pump(*gui));
    gui->exec_gui_action(GuiAction::Exit{}); // the loop is gone: ignored
}

TEST_F(GuiTest, TabMovesTheFocusAndKeysFollowIt) {
    Probe& p = probe(at(0, 0, 1, 1).with_keyboard_focus().with_keyboard_watch());
    // The main view's search fields would take the focus first; here only the probe may.
    gui->screen.main_view.config_mut().enabled = false;
    gui->screen.status_bar.config_mut().enabled = false;
    gui->on_modifiers_changed(fake, Modifiers{true, false, false, false});
    gui->on_key_down(fake, platform::window::keys::Tab, 43);
    EXPECT_EQ(gui->screen.config().keyboard_focus_index, kSelfIndex); // Ctrl+Tab does not move it
    gui->on_modifiers_changed(fake, Modifiers{});
    // Forgets what the Ctrl+Tab press left in the log, so that the next comparison covers the
    // plain Tab alone.
    log.clear();
    gui->on_key_down(fake, platform::window::keys::Tab, 43);
    // The probe, in the song editor's place after the status bar, settings panel, main view,
    // overlay and idle display.
    EXPECT_EQ(gui->screen.config().keyboard_focus_index, 5u);
    // The watch handler comes before the focus handler. The Tab that moves the focus is itself
    // delivered to the element that has just received it.
    EXPECT_EQ(log, (Log{"p:key_watch", "p:key_focus"}));
    log.clear();
    gui->on_keyboard_char(fake, U'x');
    // A key without a known meaning is passed on all the same, to the watcher and to the focused
    // element.
    gui->on_key_up(fake, std::nullopt, 4);
    EXPECT_EQ(log, (Log{"p:char_watch", "p:char_focus", "p:key_watch", "p:key_focus"}));
    EXPECT_EQ(fake.redraws, 4);

    // With the probe no longer asking for the focus and the screen asking for it, the reset gives
    // it to the screen itself, although the probe held it until now.
    p.cfg.request_keyboard_focus = false;
    gui->screen.config_mut().request_keyboard_focus = true;
    gui->exec_gui_action(GuiAction::ResetKeyboardFocus{});
    EXPECT_EQ(gui->screen.config().keyboard_focus_index, kSelfIndex);
}

// Frames of a fixed duration: the injected clock advances `ms` at every reading, and a frame
// reads it at its start and at its end.
void draw_frames(Gui& gui, platform::window::Window& window, int ms, int count) {
    // The time is shared with the function stored in the Gui, which goes on being used after this
    // helper has returned; a plain local variable would be gone by then.
    auto t = std::make_shared<Clock::time_point>(Clock::now());
    gui.now = [t, ms] {
        *t += std::chrono::milliseconds(ms);
        return *t;
    };
    for (int i = 0; i < count; ++i)
        test::in_frame(window, [&](WindowControl& w, Canvas& c) { gui.on_draw(w, c); });
}

TEST_F(GuiTest, SlowFramesSwitchOnLowPerformanceMode) {
    auto window = test::software_window(64, 64);
    ASSERT_NE(window, nullptr);
    // 57 ms frames settle at an average of 50 ms: never switched on.
    draw_frames(*gui, *window, 57, 80);
    // The average is a whole number that settles below the real frame time: 57 ms frames stay at
    // 50, while the 58 ms frames below bring it to 51.
    EXPECT_EQ(gui->average_frame_time_ms, 50u);
    EXPECT_FALSE(gui->low_performance);

    // A new Gui starts without the average and the clock of the first part.
    make();
    std::vector<std::uint32_t> averages;
    auto t = std::make_shared<Clock::time_point>(Clock::now());
    gui->now = [t] {
        *t += std::chrono::milliseconds(58);
        return *t;
    };
    // The limit of 100 frames ends the loop if the mode is never switched on, and the assertion
    // after it then fails instead of the test hanging.
    while (!gui->low_performance && averages.size() < 100) {
        test::in_frame(*window, [&](WindowControl& w, Canvas& c) { gui->on_draw(w, c); });
        averages.push_back(gui->average_frame_time_ms);
    }
    ASSERT_TRUE(gui->low_performance);
    EXPECT_EQ(averages.back(), 51u);
    // The frame before the last had an average of 50 with the mode still off, so the switch
    // happens exactly on going from 50 to 51.
    EXPECT_EQ(averages[averages.size() - 2], 50u);
}

// Answers cover requests from memory and counts them.
struct FakeImages final : GuiImageSource {
    // The counter is atomic because covers load in the background, while the test reads it on its
    // own thread.
    std::atomic<int> requests{0};
    load::Bytes png;
    // The id selects the outcome: 1 gives a valid image, 3 gives bytes that are no image, and the
    // others give a refusal, which is a text instead of bytes.
    Result<proto::get::Reply> cover_bytes(data::CoverId id) override {
        ++requests;
        if (id == 1)
            return proto::get::Reply(png);
        if (id == 3)
            return proto::get::Reply(load::Bytes{'j', 'u', 'n', 'k'});
        return proto::get::Reply(std::string("no cover\n"));
    }
    Result<proto::get::Reply> custom_file(const std::string&) override { return Error::eof(); }
};

TEST_F(GuiTest, LoadCoverFetchesDecodesAndReplaces) {
    auto images = std::make_shared<FakeImages>();
    platform::window::RgbaImage red{2, 2, {}};
    // Four pixels of four bytes each fill the 2 by 2 image.
    for (int i = 0; i < 4; ++i)
        red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    images->png = std::move(platform::window::encode_png(red)).value();
    make({}, images);
    auto window = test::software_window(32, 32);
    ASSERT_NE(window, nullptr);

    // Draws frames until the cover has a texture or has failed; get_init needs a canvas, so it can
    // only be called within a frame. Stopping at the error state spares a refused cover the full
    // five seconds, and the result is then empty.
    auto resolve = [&](data::CoverId id) {
        std::optional<platform::window::SharedTexture> texture;
        EXPECT_TRUE(orvane::test::wait_until(
            [&] {
                test::in_frame(*window, [&](WindowControl&, Canvas& c) {
                    texture = gui->covers.at(id).get_init(c);
                });
                return texture.has_value() ||
                       std::holds_alternative<GuiServerImage::Error>(gui->covers.at(id).v);
            },
            std::chrono::seconds(5)));
        return texture;
    };

    gui->exec_gui_action(GuiAction::LoadCover{1});
    auto texture = resolve(1);
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ((*texture)->width(), 2u);
    EXPECT_EQ(images->requests, 1);
    // Loaded entries answer at once, without another request.
    test::in_frame(*window,
                   [&](WindowControl&, Canvas& c) { EXPECT_TRUE(gui->covers.at(1).get_init(c)); });
    EXPECT_EQ(images->requests, 1);
    // Loading it again starts a new download and drops the loaded image.
    gui->exec_gui_action(GuiAction::LoadCover{1});
    // No frame is drawn between the action and this check, so nothing has picked up the new
    // download yet.
    EXPECT_TRUE(std::holds_alternative<GuiServerImage::Loading>(gui->covers.at(1).v));
    EXPECT_TRUE(resolve(1).has_value());
    EXPECT_EQ(images->requests, 2);

    gui->exec_gui_action(GuiAction::LoadCover{2}); // refused: no message
    testing::internal::CaptureStderr();
    EXPECT_FALSE(resolve(2).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    gui->exec_gui_action(GuiAction::LoadCover{3}); // not an image
    testing::internal::CaptureStderr();
    EXPECT_FALSE(resolve(3).has_value());
    // Asking again for a failed cover must neither start another download nor repeat the message;
    // the single line and the request count below confirm this.
    test::in_frame(*window,
                   [&](WindowControl&, Canvas& c) { EXPECT_FALSE(gui->covers.at(3).get_init(c)); });
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the decoder's own wording open.
    EXPECT_EQ(err.rfind("[info] couldn't load cover from bytes: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Cover 1 was requested twice, covers 2 and 3 once each.
    EXPECT_EQ(images->requests, 4);
}

TEST_F(GuiTest, ShowNotificationReachesTheOverlay) {
    // The action only puts the notification into the overlay's queue. No frame is drawn here, so
    // it can still be taken out of the receiver.
    gui->exec_gui_action(GuiAction::ShowNotification{server_error_notification("", "hi")});
    EXPECT_TRUE(gui->screen.notif_overlay.receiver.try_recv().has_value());
}

} // namespace
} // namespace orvane::client
