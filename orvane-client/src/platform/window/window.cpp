/*
 * Opens a window with a renderer, turns SDL events into handler calls and draws frames when one is
 * pending. Window::create tries OpenGL first where allowed and otherwise builds a software
 * renderer. Window::run and Window::pump both drive Loop::step, which handles queued events and
 * then draws at most one frame. The state that lasts between steps is in Window::Native, whose
 * flags decide whether to draw and whether the result must reach the screen. EventSender posts
 * codes into the same loop through a mutex-guarded queue that outlives the window if a sender
 * still holds it.
 */
#include "platform/window/window.hpp"

#include <cstring>
#include <mutex>
#include <string>

#include "load/utf8.hpp"
#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

// Shared by the window and its senders. The mutex covers both the test of `open` and the push, so
// once close() has returned no sender is still inside SDL on this queue's behalf.
struct EventSender::Queue {
    std::mutex mutex;
    bool open = true; // false once the loop has ended; SDL may be shut down after that
    // Stays 0 until Window::create stores the registered type, which happens before a sender can
    // be obtained from the window.
    Uint32 event_type = 0;

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

Status EventSender::send(std::uint32_t code) const {
    if (!queue_)
        return Error{ErrorKind::Closed, "no event loop to post to", 0};
    // Held until the event is pushed; releasing it after the test of `open` would let the loop end
    // and SDL shut down in between.
    std::lock_guard lock(queue_->mutex);
    if (!queue_->open)
        return Error{ErrorKind::Closed, "the event loop has ended", 0};
    SDL_Event event{};
    event.type = queue_->event_type;
    // The code crosses as a signed value and is cast back in Loop::handle, so 0xFFFFFFFF travels
    // as -1 and arrives unchanged.
    event.user.code = static_cast<Sint32>(code);
    const int pushed = SDL_PushEvent(&event);
    if (pushed < 0)
        return sdl_error("couldn't post event");
    // SDL_PushEvent returns 1 on success, 0 when an event filter dropped the event and a negative
    // number on failure.
    if (pushed == 0)
        return Error{ErrorKind::Other, "event was filtered", 0};
    return {};
}

// Created before SDL is initialised, so its destructor also cleans up when Window::create returns
// early; it must therefore cope with members that were never set.
struct Window::Native {
    UniqueWindow window;
    UniqueRenderer renderer;
    std::shared_ptr<RendererToken> token;
    Canvas::Native canvas;
    RendererKind kind = RendererKind::Software;
    std::uint8_t samples = 0;
    std::shared_ptr<EventSender::Queue> queue = std::make_shared<EventSender::Queue>();
    bool video_initialised = false;
    // Starts true so that the first step draws without being asked.
    bool redraw_pending = true;
    // The screen's pixels may be gone (first frame, exposed, resized): the next frame is
    // presented even when it draws what was presented last.
    bool must_show = true;
    std::uint64_t frames_shown = 0;
    bool running = true;
    // Makes the first step report the size before anything is drawn.
    bool size_announced = false;
    Modifiers modifiers;

    Native() = default;
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() {
        // Comes first, so that senders on other threads are refused before SDL is taken apart
        // below.
        queue->close();
        canvas.frame.clear(); // the textures of a frame cut short go while the renderer is there
        token.reset();        // textures still alive now know the renderer is gone
        // The renderer draws into the window, so it goes before it, and the video subsystem goes
        // after both.
        renderer.reset();
        window.reset();
        // SDL counts subsystem initialisations, so this undoes just the one that succeeded in
        // Window::create.
        if (video_initialised)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

namespace {

// The index is the one SDL_CreateRenderer expects, or -1 when SDL was built without that driver.
int render_driver_index(const char* name) {
    const int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, name) == 0)
            return i;
    }
    return -1;
}

MouseButton to_button(Uint8 b) {
    switch (b) {
    case SDL_BUTTON_LEFT:
        return MouseButton::left();
    case SDL_BUTTON_MIDDLE:
        return MouseButton::middle();
    case SDL_BUTTON_RIGHT:
        return MouseButton::right();
    default:
        return MouseButton::numbered(b);
    }
}

// The masks cover the left and right keys alike. The values are positional, so their order must
// follow the fields of Modifiers; as all are bool, a swap would still compile.
Modifiers to_modifiers(Uint16 mod) {
    return {(mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0,
            (mod & KMOD_GUI) != 0};
}

// Key codes reach the handler exactly as SDL reports them, so the constants in input.hpp, which
// does without SDL's headers, must equal SDL's. A mismatch stops the build here.
static_assert(keys::Backspace == SDLK_BACKSPACE && keys::Tab == SDLK_TAB &&
              keys::Return == SDLK_RETURN && keys::Escape == SDLK_ESCAPE &&
              keys::Space == SDLK_SPACE && keys::Delete == SDLK_DELETE && keys::F1 == SDLK_F1 &&
              keys::F8 == SDLK_F8 && keys::F12 == SDLK_F12 && keys::Right == SDLK_RIGHT &&
              keys::Left == SDLK_LEFT && keys::Down == SDLK_DOWN && keys::Up == SDLK_UP &&
              keys::KpEnter == SDLK_KP_ENTER && keys::LCtrl == SDLK_LCTRL &&
              keys::LShift == SDLK_LSHIFT && keys::LAlt == SDLK_LALT && keys::LGui == SDLK_LGUI);

// True when SDL_VIDEODRIVER names `driver` (it may list several, separated by commas).
bool driver_requested(const char* driver) {
    const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!hint || !driver)
        return false;
    const std::string_view wanted(driver);
    std::string_view list(hint);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        // The lengths are compared first because the views aren't null-terminated and a prefix
        // must not match. With "x11,offscreen" and the driver "offscreen", the first name fails on
        // length and the second matches.
        if (name.size() == wanted.size() &&
            SDL_strncasecmp(name.data(), wanted.data(), name.size()) == 0)
            return true;
        // Without a comma this was the last name, and the empty view ends the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

} // namespace

Result<std::unique_ptr<Window>> Window::create(const WindowOptions& options) {
    auto native = std::make_unique<Native>();
    // The programs handle SIGINT and SIGTERM themselves; SDL's handlers would only queue a
    // quit event for a loop that may not be running yet.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return sdl_error("couldn't initialise video");
    native->video_initialised = true;
    // Without a display SDL falls back to drivers that draw into memory, where a window
    // "opens" that nobody can see or close. They serve only who asked for them by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver &&
        (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0) &&
        !driver_requested(driver))
        return Error::other(std::string("no display to open it on (SDL could start only its \"") +
                            driver + "\" video driver, which shows nothing)");

    int width = 0, height = 0;
    if (options.size) {
        width = static_cast<int>(options.size->width);
        height = static_cast<int>(options.size->height);
    } else {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(0, &bounds) != 0)
            return sdl_error("couldn't find the primary monitor");
        // The margin is taken off both sides: a 1920 x 1080 display with a margin of 100 gives
        // 1720 x 880.
        width = bounds.w - 2 * static_cast<int>(options.margin);
        height = bounds.h - 2 * static_cast<int>(options.margin);
    }
    // A margin too large for the display, or a requested size of 0, would otherwise give a side
    // below 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    const int x =
        options.position ? static_cast<int>(options.position->x) : SDL_WINDOWPOS_UNDEFINED;
    const int y =
        options.position ? static_cast<int>(options.position->y) : SDL_WINDOWPOS_UNDEFINED;

    Uint32 flags = SDL_WINDOW_SHOWN;
    if (options.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    if (options.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (!options.decorations)
        flags |= SDL_WINDOW_BORDERLESS;
    if (options.maximized)
        flags |= SDL_WINDOW_MAXIMIZED;
    if (options.always_on_top)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    const Uint32 vsync = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;

    // Declared after native, so an early return destroys the renderer, then the window, and only
    // then lets Native's destructor shut video down.
    UniqueWindow window;
    UniqueRenderer renderer;
    const int gl_index = render_driver_index("opengl");
    // SDL's own SDL_RENDER_DRIVER=software still picks the software renderer, as it does in
    // any SDL program; it is read here because a renderer chosen by index ignores it.
    const char* driver_hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool software_hinted = driver_hint && SDL_strcasecmp(driver_hint, "software") == 0;
    if (options.renderer == RendererChoice::Auto && gl_index >= 0 && !software_hinted) {
        // Drivers refuse multisampling levels they have no visual for: halve until accepted.
        int samples = options.multisampling;
        // Only flat 2D drawing: no depth buffer (with multisampling it would be as large as
        // the colour buffer, and a software GL driver keeps it in the process's memory).
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        // The attributes must be set before each attempt, because SDL picks the pixel format when
        // it creates the window. Starting from 8 the attempts use 8, 4, 2 and 0 samples; a failure
        // at 0 ends the loop with no window.
        for (;;) {
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
            window.reset(SDL_CreateWindow(options.title.c_str(), x, y, width, height,
                                          flags | SDL_WINDOW_OPENGL));
            if (window || samples == 0)
                break;
            samples = samples > 2 ? samples / 2 : 0;
        }
        if (window) {
            renderer.reset(
                SDL_CreateRenderer(window.get(), gl_index, SDL_RENDERER_ACCELERATED | vsync));
            if (renderer) {
                native->kind = RendererKind::OpenGL;
                native->samples = static_cast<std::uint8_t>(samples);
            } else {
                // Dropping the window sends control into the software path below, which needs one
                // created without the OpenGL flag.
                window.reset();
            }
        }
        // GL attributes are global to SDL, so they are put back for windows created later.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    }
    if (!window) {
        window.reset(SDL_CreateWindow(options.title.c_str(), x, y, width, height, flags));
        if (!window)
            return sdl_error("couldn't create window");
        // On X11 SDL would otherwise present the software renderer's pixels through an OpenGL
        // texture, loading a whole GL driver into the process just to copy them (unless
        // SDL_FRAMEBUFFER_ACCELERATION in the environment says otherwise).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // An index of -1 is usable here: SDL then takes the first driver that supports the flags
        // given.
        const int sw_index = render_driver_index("software");
        renderer.reset(SDL_CreateRenderer(window.get(), sw_index, SDL_RENDERER_SOFTWARE));
        if (!renderer)
            return sdl_error("couldn't create renderer");
        native->kind = RendererKind::Software;
        native->samples = 0;
    }
    native->token = std::make_shared<RendererToken>(RendererToken{renderer.get()});
    native->canvas.token = native->token;
    // The raw pointer stays valid when the renderer is moved into native below, since a move
    // changes the owner and not the address.
    native->canvas.renderer = renderer.get();
    native->canvas.software = native->kind == RendererKind::Software;
    SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
    native->window = std::move(window);
    native->renderer = std::move(renderer);

    // SDL hands out a fresh number on each call, so windows in one process don't take each other's
    // user events. (Uint32)-1 means none are left.
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1))
        return sdl_error("couldn't register the user event");
    native->queue->event_type = type;
    // Starts from the keys held right now, so that the first key event reports only a real change.
    native->modifiers = to_modifiers(static_cast<Uint16>(SDL_GetModState()));
    return std::unique_ptr<Window>(new Window(std::move(native)));
}

Window::Window(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Window::~Window() = default;

// The sender shares the queue and may outlive the window; its send() then returns
// ErrorKind::Closed.
EventSender Window::event_sender() {
    return EventSender(native_->queue);
}

// Only sets a flag, so several requests before the next draw make one frame. It doesn't wake a
// loop waiting for an event; posting through an EventSender does.
void Window::request_redraw() {
    native_->redraw_pending = true;
}
void Window::set_cursor_visible(bool visible) {
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}
// Takes effect when control returns to the loop: events still queued are left unhandled and no
// further frame is drawn.
void Window::end_loop() {
    native_->running = false;
}

// The renderer's output size in pixels. A failed query leaves 0 x 0, and the clamp keeps a
// negative value from turning into a huge unsigned one.
Size Window::size() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(native_->canvas.renderer, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
}
RendererKind Window::renderer_kind() const {
    return native_->kind;
}
std::uint8_t Window::multisampling() const {
    return native_->samples;
}
std::uint64_t Window::frames_shown() const {
    return native_->frames_shown;
}

namespace {

// Holds only references, so pump() can build a new one on every call without losing anything
// between calls.
struct Loop {
    Window& window;
    Window::Native& n;
    WindowHandler& handler;

    void announce_size() {
        const Size s = window.size();
        handler.on_resize(window, s.width, s.height);
        n.size_announced = true;
    }

    // Called for every key event and on focus gain, but tells the handler only when the set of
    // modifiers differs from the last one reported.
    void update_modifiers(Uint16 mod) {
        const Modifiers m = to_modifiers(mod);
        if (m != n.modifiers) {
            n.modifiers = m;
            handler.on_modifiers_changed(window, m);
        }
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            n.running = false;
            return;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            // SDL sends this for size changes made by the program as well as by the user. The
            // handler learns the new size before the redraw it causes.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                announce_size();
                n.redraw_pending = true;
                n.must_show = true;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
                n.redraw_pending = true;
                n.must_show = true;
                break;
            // Modifiers pressed or released while another window had the focus sent no events
            // here, so the state is read afresh.
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                update_modifiers(static_cast<Uint16>(SDL_GetModState()));
                break;
            default:
                break;
            }
            return;
        case SDL_MOUSEMOTION:
            handler.on_mouse_move(window,
                                  {static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
            return;
        case SDL_MOUSEBUTTONDOWN:
            handler.on_mouse_button_down(window, to_button(e.button.button));
            return;
        case SDL_MOUSEBUTTONUP:
            handler.on_mouse_button_up(window, to_button(e.button.button));
            return;
        case SDL_MOUSEWHEEL: {
            float amount = e.wheel.preciseY;
            // SDL marks a reversed wheel direction instead of correcting it; negating gives the
            // handler the same sign either way.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                amount = -amount;
            // Purely horizontal scrolling has no vertical amount and is dropped.
            if (amount != 0)
                handler.on_mouse_wheel_scroll(window, amount, ScrollUnit::Lines);
            return;
        }
        case SDL_TEXTINPUT: {
            const std::string_view text(e.text.text);
            // One event may carry several characters. The loop has no increment of its own and
            // relies on decode_utf8 moving pos forward.
            for (std::size_t pos = 0; pos < text.size();)
                handler.on_keyboard_char(window, load::decode_utf8(text, pos));
            return;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // Comes before the key itself, so that the handler already knows the modifiers when it
            // receives the key.
            update_modifiers(e.key.keysym.mod);
            // A key without a key code is passed as nullopt; the scancode still identifies it.
            const std::optional<KeyCode> key = e.key.keysym.sym == SDLK_UNKNOWN
                                                   ? std::nullopt
                                                   : std::optional<KeyCode>(e.key.keysym.sym);
            const auto scancode = static_cast<std::uint32_t>(e.key.keysym.scancode);
            if (e.type == SDL_KEYDOWN)
                handler.on_key_down(window, key, scancode);
            else
                handler.on_key_up(window, key, scancode);
            return;
        }
        default:
            // The type is registered at run time, so it can't be a case label.
            if (e.type == n.queue->event_type)
                handler.on_user_event(window, static_cast<std::uint32_t>(e.user.code));
            return;
        }
    }

    void draw() {
        n.redraw_pending = false; // a handler that animates asks again while drawing
        Canvas canvas(n.canvas);
        n.canvas.begin_frame(n.must_show);
        handler.on_draw(window, canvas);
        // False means the screen already shows this picture. Such a frame isn't counted, and
        // must_show is cleared only by a frame that was presented.
        if (n.canvas.finish_frame()) {
            n.must_show = false;
            ++n.frames_shown;
        }
    }

    // Handles queued events (waiting for the first one when nothing is to be drawn), then
    // draws a pending frame.
    void step(bool may_wait) {
        if (!n.size_announced)
            announce_size();
        SDL_Event e;
        // Waiting with a redraw pending would hold the frame back until the next event.
        if (may_wait && !n.redraw_pending) {
            if (SDL_WaitEvent(&e))
                handle(e);
        }
        // The queue is emptied before drawing, so a burst of mouse moves costs one frame and not
        // one each.
        while (n.running && SDL_PollEvent(&e))
            handle(e);
        if (n.running && n.redraw_pending)
            draw();
    }
};

} // namespace

// Blocks until the loop ends, then closes the queue so that later sends fail. Nothing sets
// `running` back to true, so a second call returns at once.
void Window::run(WindowHandler& handler) {
    Loop loop{*this, *native_, handler};
    while (native_->running)
        loop.step(true);
    native_->queue->close();
}

// One turn of the loop that never waits for events, for callers with a loop of their own. The
// queue is closed only when this turn ended the loop, as senders are still needed between calls;
// after that each call returns false without touching the handler.
bool Window::pump(WindowHandler& handler) {
    if (!native_->running)
        return false;
    Loop loop{*this, *native_, handler};
    loop.step(false);
    if (!native_->running)
        native_->queue->close();
    return native_->running;
}

} // namespace orvane::platform::window
