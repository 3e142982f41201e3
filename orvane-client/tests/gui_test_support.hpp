// Helpers for the GUI tests: probe elements that record what reaches them, a drawing canvas
// from an off-screen window, and the system font.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui_base.hpp"
#include "platform/window/font.hpp"
#include "platform/window/window.hpp"

namespace orvane::client::test {

// A container element that logs every event as "<name>:<event>".
class Probe final : public GuiElem, private GuiElemChildren {
public:
    // The probe keeps only a pointer to `log`, so the vector must stay in place for as long as the
    // probe or a child may log. Children made by add() write to the same vector, which gives one
    // ordered record for the whole tree.
    Probe(std::string probe_name, GuiElemConfig config, std::vector<std::string>& log)
        : name(std::move(probe_name)), cfg(config), log_(&log) {}

    // The returned reference stays good when more children are added, because each child is its
    // own heap object and only the pointers in `kids` move.
    Probe& add(std::string child_name, GuiElemConfig config) {
        kids.push_back(std::make_unique<Probe>(std::move(child_name), config, *log_));
        return *kids.back();
    }

    const GuiElemConfig& config() const override { return cfg; }
    GuiElemConfig& config_mut() override { return cfg; }
    ChildRange children() override { return iter(); }
    bool draw_rev() const override { return rev; }

    // Nothing is painted. The rectangle in `info.pos` is saved so that a test can compare the
    // layout the probe was given.
    void draw(DrawInfo& info, Canvas&) override {
        std::string entry = name + ":draw";
        if (info.has_keyboard_focus)
            entry += ":focus";
        log_->push_back(entry);
        drawn_pos = info.pos;
    }
    GuiActions mouse_down(MouseButton) override { return note("down"); }
    GuiActions mouse_up(MouseButton) override { return note("up"); }
    GuiActions mouse_pressed(MouseButton) override { return note("pressed"); }
    // The distance is cut to a whole number towards zero, so 96.0 is logged as "wheel:96" and 0.5
    // as "wheel:0".
    GuiActions mouse_wheel(float d) override { return note("wheel:" + std::to_string(int(d))); }
    GuiActions char_watch(Modifiers, char32_t) override { return note("char_watch"); }
    GuiActions char_focus(Modifiers, char32_t) override { return note("char_focus"); }
    GuiActions key_watch(Modifiers, bool, std::optional<KeyCode>, std::uint32_t) override {
        return note("key_watch");
    }
    GuiActions key_focus(Modifiers, bool, std::optional<KeyCode>, std::uint32_t) override {
        return note("key_focus");
    }
    // A payload other than a song is logged with id 0, so "dragged:0" does not tell an album or a
    // queue from a song whose id is 0.
    GuiActions dragged(Dragging d) override {
        auto* song = std::get_if<Dragging::Song>(&d.v);
        return note("dragged:" + std::to_string(song ? song->id : 0));
    }
    void updated_library() override { log_->push_back(name + ":library"); }
    void updated_queue() override { log_->push_back(name + ":queue"); }

    std::string name;
    GuiElemConfig cfg;
    std::vector<std::unique_ptr<Probe>> kids;
    bool rev = true;
    Rect drawn_pos;

private:
    // Each event answers with one action, so that tests can also count the collected actions.
    GuiActions note(const std::string& what) {
        log_->push_back(name + ":" + what);
        GuiActions out;
        out.emplace_back(GuiAction::Do{[](Gui&) {}});
        return out;
    }
    std::size_t len() override { return kids.size(); }
    GuiElem& at(std::size_t i) override { return *kids[i]; }

    std::vector<std::string>* log_;
};

inline GuiElemConfig at(float l, float t, float r, float b) {
    return GuiElemConfig(Rect{l, t, r, b});
}

// Selects SDL's off-screen video driver unless a display is there on purpose.
inline void use_offscreen_video() {
    // An SDL_VIDEODRIVER that is already set wins, because the last argument of setenv is 0. This
    // has to run before SDL starts its video part, which is when the variable is read.
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
}

// Returns nullptr when the window cannot be created, so callers have to check the pointer before
// they use it.
inline std::unique_ptr<platform::window::Window> software_window(std::uint32_t w, std::uint32_t h) {
    use_offscreen_video();
    platform::window::WindowOptions o;
    o.title = "test";
    o.size = platform::window::Size{w, h};
    o.renderer = platform::window::RendererChoice::Software;
    o.vsync = false;
    auto made = platform::window::Window::create(o);
    if (!made.ok())
        return nullptr;
    return std::move(made).value();
}

// Runs `f` inside one frame of `window`.
class FrameRunner final : public platform::window::WindowHandler {
public:
    explicit FrameRunner(std::function<void(WindowControl&, Canvas&)> f) : f_(std::move(f)) {}
    void on_draw(WindowControl& w, Canvas& c) override {
        f_(w, c);
        ++frames;
    }
    int frames = 0;

private:
    std::function<void(WindowControl&, Canvas&)> f_;
};

// The redraw is requested first so that the pump has a frame to draw. The runner is local to this
// call, so `f` may capture the caller's local variables by reference.
inline void in_frame(platform::window::Window& window,
                     std::function<void(WindowControl&, Canvas&)> f) {
    FrameRunner runner(std::move(f));
    window.request_redraw();
    window.pump(runner);
}

inline const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A missing font ends the whole test program and not just one test, since the return type leaves
// no way to report the failure.
inline platform::window::Font system_font() {
    auto font = platform::window::Font::load_file(kFontPath);
    if (!font.ok())
        std::abort();
    return std::move(font).value();
}

} // namespace orvane::client::test
