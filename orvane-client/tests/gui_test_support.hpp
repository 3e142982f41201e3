// Helpers for the GUI tests: probe elements that record what reaches them, a drawing canvas
// from an off-screen window, a window handler that hands events to a Gui, and the system font.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/gui.hpp"
#include "db/database.hpp"
#include "load/bytes.hpp"
#include "platform/window/font.hpp"
#include "platform/window/window.hpp"
#include "proto/command.hpp"
#include "proto/get.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_image.hpp"
#include "views/gui_actions.hpp"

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
    GuiActions mouse_wheel(float d) override { return note("wheel:" + std::to_string(int(d))); }
    GuiActions char_watch(Modifiers, char32_t) override { return note("char_watch"); }
    GuiActions char_focus(Modifiers, char32_t) override { return note("char_focus"); }
    GuiActions key_watch(Modifiers, bool, std::optional<KeyCode>, std::uint32_t) override {
        return note("key_watch");
    }
    GuiActions key_focus(Modifiers, bool, std::optional<KeyCode>, std::uint32_t) override {
        return note("key_focus");
    }
    GuiActions dragged(Dragging&& d) override {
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

// Hands a window's frames, resizes and user events to a Gui, counting the frames and keeping
// the codes of the user events.
struct GuiForward : platform::window::WindowHandler {
    Gui& gui;
    int draws = 0;
    std::vector<std::uint32_t> codes;
    explicit GuiForward(Gui& g) : gui(g) {}

    void on_draw(WindowControl& w, Canvas& c) override {
        ++draws;
        gui.on_draw(w, c);
    }
    void on_resize(WindowControl& w, std::uint32_t width, std::uint32_t height) override {
        gui.on_resize(w, width, height);
    }
    void on_user_event(WindowControl& w, std::uint32_t code) override {
        codes.push_back(code);
        gui.on_user_event(w, code);
    }
};

inline const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A missing font ends the whole test program and not just one test, since the return type leaves
// no way to report the failure.
inline platform::window::Font system_font() {
    auto font = platform::window::Font::load_file(kFontPath);
    if (!font.ok())
        std::abort();
    return std::move(font).value();
}

// The colour of one pixel as {r, g, b}.
inline std::array<int, 3> rgb(const platform::window::RgbaImage& image, float x, float y) {
    const auto* p = image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2]};
}

// Draws element trees in frames of one software-rendered window, with a frame clock, a mouse
// position and image tables that the test sets. Counts the frames the elements ask for.
struct Frames {
    std::unique_ptr<platform::window::Window> window;
    platform::window::Font font = system_font();
    data::Database db;
    CoverImages covers;
    CustomImages custom;
    SharedImageSource get_con;
    std::optional<DragState> dragging;
    Vec2 mouse;
    bool low_performance = false;
    float line_height = 32.0f;
    const GuiConfig* gui_config = nullptr;
    Clock::time_point time = Clock::now();
    int redraw_requests = 0;
    GuiActions actions; // collected while drawing
    // What the last frame showed, when `keep_pixels` is set.
    bool keep_pixels = false;
    std::optional<platform::window::RgbaImage> pixels;

    explicit Frames(std::uint32_t w = 400, std::uint32_t h = 400) : window(software_window(w, h)) {}

    struct Counting final : WindowControl {
        WindowControl* inner = nullptr;
        int* count = nullptr;
        void request_redraw() override { ++*count; }
        void set_cursor_visible(bool v) override { inner->set_cursor_visible(v); }
        void end_loop() override { inner->end_loop(); }
    };

    void draw(GuiElem& root, Rect area = {0, 0, 400, 400}) {
        in_frame(*window, [&](WindowControl& w, Canvas& c) {
            Counting counting;
            counting.inner = &w;
            counting.count = &redraw_requests;
            DrawInfo info{
                time,   {},     area,  db,   &font,       mouse,    &counting,  get_con,
                covers, custom, false, true, line_height, dragging, gui_config, low_performance};
            root._draw(info, c);
            append_actions(actions, std::move(info.actions));
            if (keep_pixels) {
                auto read = c.read_pixels();
                if (read.ok())
                    pixels = std::move(read).value();
            }
        });
    }
};

// The commands in `sent`, as written by a connection, up to the first that does not decode.
inline std::vector<proto::Command> decode_commands(const load::Bytes& sent) {
    std::vector<proto::Command> out;
    load::BufReader r{std::span<const std::uint8_t>(sent)};
    while (r.buffered() > 0) {
        auto c = proto::Command::from_bytes(r);
        if (!c.ok())
            break;
        out.push_back(std::move(c).value());
    }
    return out;
}

// The texts of an advanced label, one string per line.
inline std::vector<std::string> texts(const AdvancedLabel& label) {
    std::vector<std::string> out;
    for (const auto& line : label.content) {
        std::string s;
        for (const auto& item : line)
            if (const auto* t = std::get_if<AdvancedContent::Text>(&item.content.v))
                s += t->content.text;
        out.push_back(s);
    }
    return out;
}

// A PNG of w x h pixels of one colour.
inline load::Bytes solid_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb) {
    platform::window::RgbaImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i)
        img.pixels.insert(img.pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
    return std::move(platform::window::encode_png(img)).value();
}

// Serves covers from memory ("no cover" for the others, "no data" for custom files) and counts
// every request. While a test holds `gate`, every cover request waits for it.
struct MemoryCovers final : GuiImageSource {
    std::mutex gate;
    std::map<data::CoverId, load::Bytes> files;
    std::atomic<int> requests{0};

    Result<proto::get::Reply> cover_bytes(data::CoverId id) override {
        ++requests;
        std::lock_guard lock(gate);
        auto it = files.find(id);
        if (it == files.end())
            return proto::get::Reply(std::string("no cover\n"));
        return proto::get::Reply(it->second);
    }
    Result<proto::get::Reply> custom_file(const std::string&) override {
        ++requests;
        return proto::get::Reply(std::string("no data\n"));
    }
};

} // namespace orvane::client::test
