// Gui: the state behind the client's window and the handler of its event loop.
//
// Every handler dispatches through the element tree rooted in `screen` and then executes the
// returned actions with exec_gui_action, outside any dispatch. Other threads reach the GUI
// only through the event-sender slot (wake-up events), the notification channel, the flag
// that the main connection has ended and the shared database, whose update callback
// (registered by the constructor) turns applied commands into events and notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/gui_screen.hpp"
#include "db/database.hpp"
#include "load/bytes.hpp"
#include "platform/window/window.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_image.hpp"
#include "toolkit/gui_press.hpp"
#include "toolkit/gui_types.hpp"
#include "util/mutex.hpp"

namespace orvane::client {

using SharedDatabase = std::shared_ptr<data::SharedDatabase>;
// Filled once the window exists; until then posting is skipped silently.
using EventSenderSlot = std::shared_ptr<Mutex<std::optional<platform::window::EventSender>>>;

EventSenderSlot new_event_sender_slot();
// Set by the receiver thread once the main connection has ended; the GUI then says so. Shared
// from the start, as the connection may end before the window exists.
using ConnectionEnded = std::shared_ptr<std::atomic<bool>>;
// Posts `event` if the slot holds a sender; a failed post is ignored.
void post_gui_event(const EventSenderSlot& slot, GuiEvent event);

// The notification for a server's ErrorInfo: "Server error (<title>)" for 5 seconds with a
// red flash, or "Server message" for 2 seconds when the title is empty.
NotifBuilder server_error_notification(std::string title, std::string text);
// The text shown in that notification and how it is shown.
NotifInfo server_error_notif_info(const std::string& title);
std::string server_error_notif_text(const std::string& title, const std::string& text);
// The notification that the main connection has ended: red like a server error, and it stays,
// as nothing reaches the client any more until it is started again.
NotifBuilder connection_ended_notification();
inline constexpr const char* kConnectionEndedText =
    "Connection to the server lost\nRestart the client to reconnect";

// The database's update callback: posts UpdatedQueue or UpdatedLibrary for the commands that
// change them and sends a notification for ErrorInfo. Runs on the thread applying commands,
// with the database locked; takes only the slot lock and the channel.
std::function<void(const proto::Command&)> make_update_callback(NotifChannel::Sender notif_sender,
                                                                EventSenderSlot slot);

// The rectangle (relative to the window) of a context menu of `rows` rows opened at `mouse`
// in a window of `size` pixels.
Rect context_menu_rect(Vec2 mouse, platform::window::Size size, std::size_t rows);

// What the element tree under `root` does with a key going down or up while `modifiers` are
// held: Tab (Shift+Tab backwards) without Ctrl, Alt or the logo key first moves the keyboard
// focus if the root is enabled; then the focused element's key_focus and every watching
// element's key_watch run. Gives the actions they return, for the caller to execute.
GuiActions dispatch_key(GuiElem& root, Modifiers modifiers, bool down, std::optional<KeyCode> key,
                        std::uint32_t scancode = 0);
// The same for a typed character: the focused element's char_focus, every watching element's
// char_watch.
GuiActions dispatch_char(GuiElem& root, Modifiers modifiers, char32_t c);

// The client's window: "Orvane Client", the primary monitor's full size, 16x multisampling
// (fewer when refused), vertical sync, resizable, decorated.
platform::window::WindowOptions gui_window_options();

// What a Gui is given besides its font, its database and its main connection. Every field has
// an initializer (the configuration file's defaults), so designated initializers may leave any
// out.
struct GuiSettings {
    SharedImageSource get_con = nullptr; // covers and custom images; none: none are fetched
    EventSenderSlot event_sender = new_event_sender_slot(); // for the update callback
    platform::window::EventSender own_event_sender{};       // takes Exit; empty: Exit is lost
    float line_height = 32.0f;
    double scroll_pixels_multiplier = 1.0;
    double scroll_lines_multiplier = 3.0;
    double scroll_pages_multiplier = 0.75;
    std::shared_ptr<const GuiConfig> gui_config = nullptr; // none: no text templates or presets
};

class Gui final : public platform::window::WindowHandler {
public:
    Gui(Font font, SharedDatabase database, std::unique_ptr<load::ByteSink> connection,
        GuiSettings settings = {});
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    void exec_gui_action(GuiAction action);
    void exec_gui_actions(GuiActions actions);

    // --- window handler ---
    void on_draw(WindowControl& window, Canvas& canvas) override;
    void on_resize(WindowControl& window, std::uint32_t width, std::uint32_t height) override;
    void on_mouse_move(WindowControl& window, Vec2 pos) override;
    void on_mouse_button_down(WindowControl& window, MouseButton button) override;
    void on_mouse_button_up(WindowControl& window, MouseButton button) override;
    void on_mouse_wheel_scroll(WindowControl& window, float amount,
                               platform::window::ScrollUnit unit) override;
    void on_keyboard_char(WindowControl& window, char32_t c) override;
    void on_key_down(WindowControl& window, std::optional<KeyCode> key,
                     std::uint32_t scancode) override;
    void on_key_up(WindowControl& window, std::optional<KeyCode> key,
                   std::uint32_t scancode) override;
    void on_modifiers_changed(WindowControl& window, Modifiers modifiers) override;
    void on_user_event(WindowControl& window, std::uint32_t code) override;

    // The wheel distance in pixels for an amount in the window's unit.
    float wheel_distance(float amount, platform::window::ScrollUnit unit) const;
    // Follows a left-button press until the left button is released: records the modifiers
    // held now and marks the press, running its on_leave, when the pointer leaves its
    // rectangle.
    void track_press(const SharedPointerPress& press);

    NotifChannel::Sender notif_sender;
    GuiScreen screen;
    std::optional<DragState> dragging;
    std::vector<std::weak_ptr<PointerPress>> pointer_presses;
    Font font;
    SharedDatabase database;
    std::unique_ptr<load::ByteSink> connection; // the main connection's writing side
    SharedImageSource get_con;
    EventSenderSlot event_sender;
    platform::window::EventSender own_event_sender;
    platform::window::Size size;
    Vec2 mouse_pos;
    Modifiers modifiers;
    CoverImages covers;
    CustomImages custom_images;
    std::shared_ptr<const GuiConfig> gui_config;
    float line_height;
    float page_height = 720.0f;
    double scroll_pixels_multiplier;
    double scroll_lines_multiplier;
    double scroll_pages_multiplier;
    std::uint32_t average_frame_time_ms = 0;
    bool low_performance = false;
    // The monotonic clock; tests replace it.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Watched by every frame; none: nothing tells this Gui that the connection ended.
    ConnectionEnded connection_ended;

private:
    bool connection_end_shown_ = false;

    void key_event(WindowControl& window, bool down, std::optional<KeyCode> key,
                   std::uint32_t scancode);
    void follow_presses(Vec2 pos);
    void record_frame_time(Clock::duration frame);
};

} // namespace orvane::client
