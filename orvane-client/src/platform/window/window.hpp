// The client's one window and its event loop.
//
// Window::run calls a WindowHandler on the main thread for every input, resize, user event
// and frame. Frames are drawn on request only (WindowControl::request_redraw, plus the
// window system's own exposes and resizes), and a requested frame that would show what the
// screen shows already is dropped after on_draw instead of being drawn again. EventSender
// posts small user events into the loop from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/window/canvas.hpp"
#include "platform/window/geometry.hpp"
#include "platform/window/input.hpp"
#include "util/result.hpp"

namespace orvane::platform::window {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

enum class RendererChoice : std::uint8_t {
    Auto,     // OpenGL, falling back to the software renderer when no context can be made (or
              // when SDL_RENDER_DRIVER=software is set)
    Software, // always the software renderer
};

enum class RendererKind : std::uint8_t { OpenGL, Software };

struct WindowOptions {
    std::string title;
    bool fullscreen = false;
    // Physical pixels; absent: the primary monitor's size less `margin` on each side.
    std::optional<Size> size;
    std::uint32_t margin = 0;
    std::optional<Vec2> position;
    // Samples per pixel asked for; refused levels are retried with half as many, down to none.
    std::uint8_t multisampling = 0;
    bool vsync = true;
    bool resizable = true;
    bool decorations = true;
    bool maximized = false;
    bool always_on_top = false;
    RendererChoice renderer = RendererChoice::Auto;
};

// What a handler may ask of the window while it runs.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void request_redraw() = 0;
    virtual void set_cursor_visible(bool visible) = 0;
    // Leaves the event loop after the current event.
    virtual void end_loop() = 0;
};

class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    virtual void on_draw(WindowControl& window, Canvas& canvas) = 0;
    virtual void on_resize(WindowControl&, std::uint32_t /*width*/, std::uint32_t /*height*/) {}
    virtual void on_mouse_move(WindowControl&, Vec2 /*pos*/) {}
    virtual void on_mouse_button_down(WindowControl&, MouseButton) {}
    virtual void on_mouse_button_up(WindowControl&, MouseButton) {}
    // Vertical amount; positive when the wheel turns away from the user.
    virtual void on_mouse_wheel_scroll(WindowControl&, float /*amount*/, ScrollUnit) {}
    virtual void on_keyboard_char(WindowControl&, char32_t) {}
    virtual void on_key_down(WindowControl&, std::optional<KeyCode>, std::uint32_t /*scancode*/) {}
    virtual void on_key_up(WindowControl&, std::optional<KeyCode>, std::uint32_t /*scancode*/) {}
    virtual void on_modifiers_changed(WindowControl&, Modifiers) {}
    virtual void on_user_event(WindowControl&, std::uint32_t /*code*/) {}
};

// Posts user events into a window's loop; copyable, usable from any thread. A
// default-constructed sender belongs to no window and every send fails.
class EventSender {
public:
    struct Queue;
    EventSender() = default;
    explicit EventSender(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    // A Closed error once the window's loop has ended or the window is gone.
    Status send(std::uint32_t code) const;

private:
    std::shared_ptr<Queue> queue_;
};

class Window final : public WindowControl {
public:
    // An error with the library's message when no window can be opened.
    static Result<std::unique_ptr<Window>> create(const WindowOptions& options);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    EventSender event_sender();

    // Runs the loop until the window is closed, end_loop is called or a handler asks to end
    // it. Every sender fails from then on.
    void run(WindowHandler& handler);
    // Handles the events already queued, then draws a frame if one is pending; never waits.
    // Returns false once the loop has been ended.
    bool pump(WindowHandler& handler);

    void request_redraw() override;
    void set_cursor_visible(bool visible) override;
    void end_loop() override;

    Size size() const;
    RendererKind renderer_kind() const;
    // Samples per pixel of the window actually made (0 without multisampling).
    std::uint8_t multisampling() const;
    // Frames presented so far. A frame that draws exactly what the last presented one drew is
    // not presented again (nor counted), unless the window was exposed or resized meanwhile.
    std::uint64_t frames_shown() const;

    struct Native;

private:
    explicit Window(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

} // namespace orvane::platform::window
