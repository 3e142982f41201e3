/*
 * Connects the window's events to the element tree under the screen. Elements answer input and
 * drawing with lists of actions instead of changing the client themselves, and exec_gui_action
 * carries these out: it changes the screen, sends a command or runs further actions. Drawing holds
 * the database lock, so a frame's actions are collected first and executed after its release.
 * Other threads do not touch the elements: they post event codes through the sender slot or send
 * notifications over a channel.
 */
#include "app/gui.hpp"

#include <algorithm>
#include <chrono>

#include "load/to_from_bytes.hpp"
#include "toolkit/gui_text.hpp"
#include "util/log.hpp"
#include "util/overload.hpp"
#include "views/gui_actions.hpp"
#include "views/queue/gui_queue_changes.hpp"

namespace orvane::client {

using platform::window::ScrollUnit;

// ===== events and notifications from other threads =====

EventSenderSlot new_event_sender_slot() {
    return std::make_shared<Mutex<std::optional<platform::window::EventSender>>>();
}

// May be called from any thread and at any time: with a null slot, or before a sender is stored,
// the event is dropped. A failed send is ignored too, so callers cannot rely on delivery.
void post_gui_event(const EventSenderSlot& slot, GuiEvent event) {
    if (!slot)
        return;
    auto sender = slot->lock();
    if (*sender)
        (void)(*sender)->send(static_cast<std::uint32_t>(event));
}

// An empty title marks a plain message, shown for two seconds without highlight; a titled one is
// an error and stays for five with a red highlight. server_error_notif_text makes the same
// distinction, so the two must agree.
NotifInfo server_error_notif_info(const std::string& title) {
    if (title.empty())
        return NotifInfo(std::chrono::seconds(2));
    return NotifInfo(std::chrono::seconds(5)).with_highlight(Color{1, 0, 0, 1});
}

std::string server_error_notif_text(const std::string& title, const std::string& text) {
    if (title.empty())
        return "Server message\n" + text;
    return "Server error (" + title + ")\n" + text;
}

namespace {

// White centred text over a dark box.
ElemBox message_box(std::string text) {
    // Filled with push_back because the elements are owned by unique pointers, which cannot be
    // copied out of an initializer list.
    std::vector<ElemBox> content;
    content.push_back(std::make_unique<Label>(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(text),
                                              Color{1, 1, 1, 1}, std::nullopt, Vec2{0.5f, 0.5f}));
    return std::make_unique<Panel<>>(GuiElemConfig(Rect{0, 0, 1, 1}), ElemList(std::move(content)),
                                     Color{0, 0, 0, 0.8f});
}

} // namespace

// Only stores the strings; the elements are built when the returned function is called. The key is
// the displayed text, so an error and a plain message with the same body stay apart: their first
// lines differ.
NotifBuilder server_error_notification(std::string title, std::string text) {
    return [title = std::move(title), text = std::move(text)](const NotifOverlay&) {
        // The same message again merges with the box still showing it.
        return std::pair<ElemBox, NotifInfo>(
            message_box(server_error_notif_text(title, text)),
            server_error_notif_info(title).with_key(server_error_notif_text(title, text)));
    };
}

// Carries no key to merge repeats; on_draw makes sure that it is sent once.
NotifBuilder connection_ended_notification() {
    return [](const NotifOverlay&) {
        return std::pair<ElemBox, NotifInfo>(
            message_box(kConnectionEndedText),
            NotifInfo(NotifInfo::kForever).with_highlight(Color{1, 0, 0, 1}));
    };
}

// The returned function runs wherever the database reports a command, not necessarily on the
// window's thread. It therefore touches no element and only posts an event or sends a
// notification. It owns its sender and slot and does not refer to the Gui.
std::function<void(const proto::Command&)> make_update_callback(NotifChannel::Sender notif_sender,
                                                                EventSenderSlot slot) {
    return [notif_sender = std::move(notif_sender),
            slot = std::move(slot)](const proto::Command& cmd) {
        using C = proto::Command;
        // A command type that fits none of these overloads does not compile, so a new one must be
        // given a place here.
        std::visit(
            Overload{
                [](const OneOf<C::Resume, C::Pause, C::Stop, C::InitComplete, C::Save> auto&) {
                    // playback state only: the next refresh shows it
                },
                [&](const OneOf<C::NextSong, C::QueueUpdate, C::QueueAdd, C::QueueInsert,
                                C::QueueRemove, C::QueueGoto, C::QueueSetShuffle> auto&) {
                    // Arrives in on_user_event, which calls updated_queue on the elements from the
                    // window's own thread.
                    post_gui_event(slot, GuiEvent::UpdatedQueue);
                },
                [&](const C::ErrorInfo& k) {
                    // Any client can make the server send these: a flood is dropped.
                    send_notification(notif_sender, server_error_notification(k.title, k.text));
                },
                [&](const LibraryCommand auto&) { post_gui_event(slot, GuiEvent::UpdatedLibrary); },
            },
            cmd.v);
    };
}

// ===== construction =====

platform::window::WindowOptions gui_window_options() {
    platform::window::WindowOptions o;
    o.title = "Orvane Client";
    o.fullscreen = false;
    o.size.reset();
    o.margin = 0;
    o.position.reset();
    o.multisampling = 16;
    o.vsync = true;
    o.resizable = true;
    o.decorations = true;
    o.maximized = false;
    o.always_on_top = false;
    return o;
}

namespace {

GuiScreen make_screen(NotifChannel::Sender& sender_out, float line_height, double px, double lines,
                      double pages, Clock::time_point now) {
    // Both ends are made together: the overlay takes the receiver and moves into the screen, while
    // the sender leaves through the reference for the Gui to keep.
    auto [sender, receiver] = NotifChannel::make();
    sender_out = std::move(sender);
    NotifOverlay overlay(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(receiver));
    return GuiScreen(std::move(overlay), line_height, px, lines, pages, now);
}

} // namespace

// make_screen assigns notif_sender while screen is being initialised, so the class must declare
// notif_sender before screen; the other way round, its own initialisation would come after that
// assignment. The screen's clock captures this, so a Gui must stay at one address for as long as
// the screen is used.
Gui::Gui(Font font_, SharedDatabase database_, std::unique_ptr<load::ByteSink> connection_,
         GuiSettings settings)
    : notif_sender(),
      screen(make_screen(notif_sender, settings.line_height, settings.scroll_pixels_multiplier,
                         settings.scroll_lines_multiplier, settings.scroll_pages_multiplier,
                         Clock::now())),
      font(std::move(font_)), database(std::move(database_)), connection(std::move(connection_)),
      get_con(std::move(settings.get_con)), event_sender(std::move(settings.event_sender)),
      own_event_sender(std::move(settings.own_event_sender)),
      gui_config(std::move(settings.gui_config)), line_height(settings.line_height),
      scroll_pixels_multiplier(settings.scroll_pixels_multiplier),
      scroll_lines_multiplier(settings.scroll_lines_multiplier),
      scroll_pages_multiplier(settings.scroll_pages_multiplier) {
    // Input handlers of the root read the same clock as the actions.
    screen.now = [this] { return now(); };
    // Registration changes the database, so it needs the lock, which is held until the constructor
    // ends.
    auto db = database->lock();
    db->update_endpoints.push_back(data::UpdateEndpoint{
        data::UpdateEndpoint::Custom{make_update_callback(notif_sender, event_sender)}});
}

// ===== actions =====

Rect context_menu_rect(Vec2 mouse, platform::window::Size size, std::size_t rows) {
    // The result is in fractions of the window, from a menu 192 pixels wide with 32 per row. In an
    // 800 by 600 window with the mouse at (700, 580), four rows give a right edge of 1.115 and a
    // bottom of 1.18; shifting back yields 0.76 to 1 across and about 0.787 to 1 down. A size of
    // zero counts as one pixel to avoid dividing by zero.
    const float w = size.width == 0 ? 1.0f : static_cast<float>(size.width);
    const float h = size.height == 0 ? 1.0f : static_cast<float>(size.height);
    Rect r{mouse.x / w, mouse.y / h, (mouse.x + 192.0f) / w,
           (mouse.y + 32.0f * static_cast<float>(rows)) / h};
    if (r.right > 1) {
        r.left -= r.right - 1;
        r.right = 1;
    }
    if (r.bottom > 1) {
        r.top -= r.bottom - 1;
        r.bottom = 1;
    }
    // Shifting can push the near edge below zero when the menu is larger than the window. A window
    // 100 pixels wide gets a menu from 0 to 1, narrower than asked for.
    r.left = std::max(r.left, 0.0f);
    r.top = std::max(r.top, 0.0f);
    return r;
}

// Runs the actions in list order. Those that an action produces itself are finished before the
// next one in this list starts.
void Gui::exec_gui_actions(GuiActions actions) {
    for (auto& a : actions)
        exec_gui_action(std::move(a));
}

// Must not be called with the database locked, because a Build action takes that lock itself.
void Gui::exec_gui_action(GuiAction action) {
    using A = GuiAction;
    // Away from the idle screen at once, onto the main view or the settings.
    auto show_settings = [&](bool open) {
        screen.last_interaction = now();
        screen.set_idle_back_button(false);
        screen.idle.target = 0;
        // settings_changed is stamped on a real change only, so asking for the state already in
        // place does not restart the time measured from it.
        if (screen.settings_open != open) {
            screen.settings_open = open;
            screen.settings_changed = now();
        }
    };
    std::visit(
        Overload{
            [&](A::OpenMain&) { show_settings(false); },
            [&](A::EndIdle& a) {
                screen.last_interaction = now();
                // Without force, the outcome depends on how far the idle screen has come. While it
                // is still fading in (target above 0, value below 1) the fade is turned back; once
                // fully shown it stays and offers its back button. With a target of 0, just the
                // interaction time is renewed.
                if (a.force) {
                    screen.set_idle_back_button(false);
                    screen.idle.target = 0;
                } else if (screen.idle.target > 0) {
                    if (screen.idle.value < 1)
                        screen.idle.target = 0;
                    else
                        screen.set_idle_back_button(true);
                }
            },
            [&](A::SetLowPerformance& a) { low_performance = a.enabled; },
            [&](A::OpenSettings& a) { show_settings(a.open); },
            [&](A::ShowNotification& a) {
                // dropped when the overlay is gone or too many are waiting
                send_notification(notif_sender, std::move(a.builder));
            },
            [&](A::Build& a) {
                GuiActions more;
                {
                    // The lock covers only the call that builds the list. The new actions run
                    // after this block, since one of them may be another Build that locks again.
                    auto db = database->lock();
                    more = std::move(a.f)(*db);
                }
                exec_gui_actions(std::move(more));
            },
            [&](A::SendCommand& a) {
                // Encoded whole, then written at once: encoded onto the socket (TCP_NODELAY)
                // every field would be a system call and a packet of its own, 300,000 of them
                // for a large library dropped onto the queue.
                Status status = connection->write_all(load::to_bytes_vec(*a.command));
                // Flushes only after a complete write, so the status logged below is that of the
                // first step that failed. The command is not sent again.
                if (status.ok())
                    status = connection->flush();
                if (!status.ok())
                    log::raw("Error sending command to server: " + status.error().message + "\n");
            },
            [&](A::ContextMenu& a) {
                // An action without elements closes the menu.
                if (!a.elems) {
                    screen.context_menu.reset();
                } else {
                    // The row count is read before the elements are moved into the box. The 32
                    // pixels per row in context_menu_rect match the row height given to the box,
                    // so the two must change together.
                    const std::size_t n = a.elems->size();
                    GuiElemConfig cfg(context_menu_rect(mouse_pos, size, n));
                    screen.context_menu = std::make_unique<ScrollBox<>>(
                        cfg, true, ElemList(std::move(*a.elems)), std::vector<float>{}, 32.0f);
                }
            },
            [&](A::ResetKeyboardFocus&) { (void)screen._keyboard_reset_focus(); },
            [&](A::SetDragging& a) { dragging = std::move(a.state); },
            [&](A::SetLineHeight& a) {
                line_height = a.height;
                // The line height feeds into the layout, so storing the new value alone would
                // leave elements at their old places.
                mark_for_layout(screen);
            },
            [&](A::LoadCover& a) {
                // Replaces an entry already held for this id, so the same action also loads a
                // cover afresh.
                covers.insert_or_assign(a.id, GuiServerImage::new_cover(a.id, get_con));
            },
            [&](A::Do& a) { std::move(a.f)(*this); },
            [&](A::Exit&) {
                (void)own_event_sender.send(static_cast<std::uint32_t>(GuiEvent::Exit));
            },
            [&](A::EditSongs& a) { screen.edit_songs(std::move(*a.songs), now()); },
            [&](A::TrackPress& a) { track_press(a.press); },
        },
        action.v);
}

// ===== frames =====

void Gui::on_draw(WindowControl& window, Canvas& canvas) {
    // One time serves the whole frame: elements draw with it, the image sweep measures against it,
    // and the frame's duration is counted from it.
    const Clock::time_point start = now();
    // connection_ended may be null. The flag stays set once the connection has ended, so
    // connection_end_shown_ keeps later frames from sending the notification again.
    if (!connection_end_shown_ && connection_ended && *connection_ended) {
        connection_end_shown_ = true;
        send_notification(notif_sender, connection_ended_notification());
    }
    const Vec2 area = canvas.size();
    canvas.fill_rect({0, 0, area.x, area.y}, Color{0, 0, 0, 1});
    // Declared outside the locked block so that the actions outlive the lock and the DrawInfo that
    // refers to the database.
    GuiActions actions;
    {
        auto db = database->lock();
        DrawInfo info{start,
                      {},
                      Rect{0, 0, area.x, area.y},
                      *db,
                      &font,
                      mouse_pos,
                      &window,
                      get_con,
                      covers,
                      custom_images,
                      false,
                      true,
                      line_height,
                      dragging,
                      gui_config.get(),
                      low_performance};
        screen._draw(info, canvas);
        // Drawn after the screen so that the marker lies on top of it. A missing marker and an
        // empty one both fall back to a circle, whose colour tells queue content from other drags.
        if (dragging) {
            if (dragging->marker && *dragging->marker) {
                (*dragging->marker)(info, canvas);
            } else {
                const bool queue = std::holds_alternative<Dragging::Queue>(dragging->value->v) ||
                                   std::holds_alternative<Dragging::Queues>(dragging->value->v);
                const Color c = queue ? Color{100.0f / 255, 0, 1, 100.0f / 255}
                                      : Color{0, 100.0f / 255, 1, 100.0f / 255};
                canvas.fill_circle(mouse_pos, 25.0f, c);
            }
        }
        actions = std::move(info.actions);
    }
    // What the frame's actions change is shown by the next frame, not by a later refresh.
    if (!actions.empty())
        window.request_redraw();
    // Runs after the lock is released, and after the check above, because moving the list away
    // would make its emptiness meaningless.
    exec_gui_actions(std::move(actions));
    sweep_server_images(covers, custom_images, start);
    record_frame_time(now() - start);
}

// Keeps a running average in whole milliseconds, in which the newest frame weighs one eighth. From
// an average of 40, a frame of 120 gives s = 400 and a new average of 50, which is tolerated; a
// frame of 200 gives s = 480 and switches low performance on. From an average of 0, a single frame
// of 408 is enough.
void Gui::record_frame_time(Clock::duration frame) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame).count();
    const std::uint32_t m = ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
    const std::uint32_t s = m + 7 * average_frame_time_ms;
    average_frame_time_ms = s / 8;
    // Works in one direction: faster frames do not switch the mode off. If an action does, the
    // average is kept, so the next slow frame can switch it on again.
    if (!low_performance && s > 407) {
        low_performance = true;
        screen.set_power_saver_text("On due to\nbad performance");
    }
}

// ===== input =====

void Gui::track_press(const SharedPointerPress& press) {
    // Fixes the modifiers as they were when the button went down; later changes do not reach the
    // press. The pointer is then checked at once, in case it has already left the press's
    // rectangle.
    press->modifiers = modifiers;
    pointer_presses.push_back(press);
    follow_presses(mouse_pos);
}

void Gui::follow_presses(Vec2 pos) {
    GuiActions actions;
    // The list holds weak pointers, so a press whose element is gone is skipped, and its entry
    // stays until the left button is released. leave() is called on every check while the pointer
    // is outside, so it must tolerate repeated calls.
    for (const auto& weak : pointer_presses)
        if (auto press = weak.lock(); press && !press->rect.contains(pos))
            append_actions(actions, press->leave());
    // After the walk: an action may track a press of its own.
    exec_gui_actions(std::move(actions));
}

void Gui::on_mouse_move(WindowControl& window, Vec2 pos) {
    // Stored first, because the actions run by follow_presses may read the position, for example
    // to place a context menu.
    mouse_pos = pos;
    follow_presses(pos);
    window.request_redraw();
}

void Gui::on_mouse_button_down(WindowControl& window, MouseButton button) {
    exec_gui_actions(screen._mouse_button(button, true, mouse_pos));
    window.request_redraw();
}

void Gui::on_mouse_button_up(WindowControl& window, MouseButton button) {
    // Presses that the pointer has left hear of it before the release is dispatched, so they can
    // tell a click from a press dragged away.
    follow_presses(mouse_pos);
    if (dragging) {
        // The value is taken out and the drag cleared before the drop's actions run. A new drag
        // started by one of them would otherwise be wiped.
        Opaque<Dragging> value = std::move(dragging->value);
        dragging.reset(); // the drag ends now, with its marker
        if (auto actions = screen._release_drag(value, mouse_pos))
            exec_gui_actions(std::move(*actions));
    }
    // Elements receive the release even when a drag has just been dropped.
    exec_gui_actions(screen._mouse_button(button, false, mouse_pos));
    if (button.kind == MouseButton::Kind::Left)
        pointer_presses.clear(); // the elements have seen the release
    // After the release has been dispatched, so that a click on a menu row reaches the row.
    if (button.kind != MouseButton::Kind::Right)
        screen.context_menu.reset();
    window.request_redraw();
}

// Gives pixels for each unit, and the lines multiplier scales every one of them. Two lines with a
// multiplier of 3 and a line height of 20 give 120 pixels. Pages use page_height in place of the
// line height, along with their own multiplier.
float Gui::wheel_distance(float amount, ScrollUnit unit) const {
    const double y = amount;
    switch (unit) {
    case ScrollUnit::Lines:
        return static_cast<float>(y * scroll_lines_multiplier) * line_height;
    case ScrollUnit::Pixels:
        return static_cast<float>(y * scroll_pixels_multiplier * scroll_lines_multiplier);
    case ScrollUnit::Pages:
        return static_cast<float>(y * scroll_pages_multiplier * scroll_lines_multiplier) *
               page_height;
    }
    // Reached only by a value outside the enumerators, which then scrolls by nothing.
    return 0;
}

void Gui::on_mouse_wheel_scroll(WindowControl& window, float amount, ScrollUnit unit) {
    // An empty result means there are no actions to run; the redraw is requested either way.
    if (auto actions = screen._mouse_wheel(wheel_distance(amount, unit), mouse_pos))
        exec_gui_actions(std::move(*actions));
    window.request_redraw();
}

GuiActions dispatch_char(GuiElem& root, Modifiers mods, char32_t c) {
    // Hands the tree two callbacks, one for focused handling and one for watching. Each checks the
    // element's own flag, so an element that has not asked for keyboard events gets none, and one
    // that set both flags can be called both ways.
    return root._keyboard_event(
        [mods, c](GuiElem& e, GuiActions& out) {
            if (e.config().keyboard_events_focus)
                append_actions(out, e.char_focus(mods, c));
        },
        [mods, c](GuiElem& e, GuiActions& out) {
            if (e.config().keyboard_events_watch)
                append_actions(out, e.char_watch(mods, c));
        });
}

GuiActions dispatch_key(GuiElem& root, Modifiers mods, bool down, std::optional<KeyCode> key,
                        std::uint32_t scancode) {
    // Focus moves before the dispatch, so the Tab press is delivered with the new focus already in
    // place. Tab with Ctrl, Alt or Logo leaves the focus alone but is still dispatched, and a key
    // without a code never matches.
    if (down && key == platform::window::keys::Tab && !mods.ctrl && !mods.alt && !mods.logo &&
        root.config().enabled)
        (void)root._keyboard_move_focus(mods.shift, false);
    return root._keyboard_event(
        [=](GuiElem& e, GuiActions& out) {
            if (e.config().keyboard_events_focus)
                append_actions(out, e.key_focus(mods, down, key, scancode));
        },
        [=](GuiElem& e, GuiActions& out) {
            if (e.config().keyboard_events_watch)
                append_actions(out, e.key_watch(mods, down, key, scancode));
        });
}

void Gui::on_keyboard_char(WindowControl& window, char32_t c) {
    window.request_redraw();
    exec_gui_actions(dispatch_char(screen, modifiers, c));
}

void Gui::key_event(WindowControl& window, bool down, std::optional<KeyCode> key,
                    std::uint32_t scancode) {
    window.request_redraw();
    exec_gui_actions(dispatch_key(screen, modifiers, down, key, scancode));
}

void Gui::on_key_down(WindowControl& window, std::optional<KeyCode> key, std::uint32_t scancode) {
    key_event(window, true, key, scancode);
}

void Gui::on_key_up(WindowControl& window, std::optional<KeyCode> key, std::uint32_t scancode) {
    key_event(window, false, key, scancode);
}

void Gui::on_modifiers_changed(WindowControl&, Modifiers m) {
    // Kept because key, character and button events come without modifiers: dispatch and
    // track_press read the last value stored here.
    modifiers = m;
}

void Gui::on_resize(WindowControl&, std::uint32_t width, std::uint32_t height) {
    // context_menu_rect reads this to turn mouse pixels into fractions, so it has to follow the
    // window.
    size = {width, height};
    mark_for_layout(screen);
}

void Gui::on_user_event(WindowControl& window, std::uint32_t code) {
    switch (static_cast<GuiEvent>(code)) {
    case GuiEvent::Refresh:
        window.request_redraw();
        break;
    case GuiEvent::UpdatedQueue:
        // Walks the whole tree, so elements that are not on display are told as well and do not
        // come back with stale content.
        screen._recursive_all([](GuiElem& e) { e.updated_queue(); });
        window.request_redraw();
        break;
    case GuiEvent::UpdatedLibrary:
        screen._recursive_all([](GuiElem& e) { e.updated_library(); });
        window.request_redraw();
        break;
    // Both the Exit action and a stop signal end up here. Ending the loop through an event lets
    // the handler that asked for it finish first.
    case GuiEvent::Exit:
        window.end_loop();
        break;
    default:
        break; // not one of ours
    }
}

} // namespace orvane::client
