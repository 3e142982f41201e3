// The small types passed between the element tree, the window handler and the execution of
// actions: the wake-up event GuiEvent, the drag state DragState, the per-frame context
// DrawInfo and the request type GuiAction.
//
// The toolkit knows the library's and the protocol's types only by name: the frame's database
// by reference, and what actions carry of them (a command, songs, a dragged value) as Opaque
// values, made where the types are complete (views/gui_actions.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/window/canvas.hpp"
#include "platform/window/font.hpp"
#include "platform/window/geometry.hpp"
#include "platform/window/input.hpp"
#include "platform/window/window.hpp"
#include "toolkit/gui_image.hpp"
#include "toolkit/once_function.hpp"
#include "toolkit/opaque.hpp"
#include "util/channel.hpp"

namespace orvane::data {
struct Database;
struct Song;
} // namespace orvane::data

namespace orvane::proto {
struct Command;
} // namespace orvane::proto

namespace orvane::client {

using platform::window::Canvas;
using platform::window::Color;
using platform::window::Font;
using platform::window::KeyCode;
using platform::window::Modifiers;
using platform::window::MouseButton;
using platform::window::Rect;
using platform::window::Vec2;
using platform::window::WindowControl;
using Clock = std::chrono::steady_clock;

class GuiElem;
class Gui;
class NotifOverlay;
struct NotifInfo;
struct GuiConfig; // what the configuration file gives the views (views/view_config.hpp)

using ElemBox = std::unique_ptr<GuiElem>;

// Posted into the window's event loop; the value is the user event's code.
enum class GuiEvent : std::uint8_t {
    Refresh = 0,        // draw a new frame
    UpdatedQueue = 1,   // the queue changed
    UpdatedLibrary = 2, // the library changed
    Exit = 3,           // leave the event loop
};

// What the mouse carries during a drag: a value of the views (views/gui_actions.hpp).
struct Dragging;

// A left-button press followed by the window handler (toolkit/gui_press.hpp).
struct PointerPress;

struct DrawInfo;
// Draws the marker under the mouse instead of the default circle.
using DragMarker = std::function<void(DrawInfo&, Canvas&)>;

struct DragState {
    Opaque<Dragging> value;
    std::optional<DragMarker> marker;
};

// Shows one notification: given the overlay, makes the element drawn inside the
// notification's box and its display parameters.
using NotifBuilder = OnceFunction<std::pair<ElemBox, NotifInfo>(const NotifOverlay&)>;
using NotifChannel = Channel<NotifBuilder>;

struct GuiAction {
    struct OpenMain {};
    struct EndIdle {
        bool force = false;
    };
    struct SetLowPerformance {
        bool enabled = false;
    };
    struct OpenSettings {
        bool open = false;
    };
    struct ShowNotification {
        NotifBuilder builder;
    };
    // Runs with the database locked after the dispatch; the returned actions run next.
    struct Build {
        OnceFunction<std::vector<GuiAction>(data::Database&)> f;
    };
    // Written on the main connection.
    struct SendCommand {
        Opaque<proto::Command> command;
    };
    // None closes the open context menu; a list opens one with these rows.
    struct ContextMenu {
        std::optional<std::vector<ElemBox>> elems;
    };
    struct ResetKeyboardFocus {};
    struct SetDragging {
        std::optional<DragState> state;
    };
    struct SetLineHeight {
        float height = 0;
    };
    struct LoadCover {
        CoverId id = 0;
    };
    struct Do {
        OnceFunction<void(Gui&)> f;
    };
    struct Exit {};
    struct EditSongs {
        Opaque<std::vector<data::Song>> songs;
    };
    // Follows the press until the left button is released (toolkit/gui_press.hpp).
    struct TrackPress {
        std::shared_ptr<PointerPress> press;
    };

    using Variant =
        std::variant<OpenMain, EndIdle, SetLowPerformance, OpenSettings, ShowNotification, Build,
                     SendCommand, ContextMenu, ResetKeyboardFocus, SetDragging, SetLineHeight,
                     LoadCover, Do, Exit, EditSongs, TrackPress>;
    Variant v;

    template <class K>
    requires(!std::is_same_v<std::decay_t<K>, GuiAction> && std::is_constructible_v<Variant, K&&>)
        GuiAction(K&& kind)
        : v(std::forward<K>(kind)) {}

    template <class K> bool is() const { return std::holds_alternative<K>(v); }
    template <class K> K* as() { return std::get_if<K>(&v); }
};

using GuiActions = std::vector<GuiAction>;

// The context of one frame, handed to every GuiElem::draw.
struct DrawInfo {
    Clock::time_point time;     // when the frame started
    GuiActions actions;         // executed after the frame
    Rect pos;                   // pixel rectangle of the element being drawn
    data::Database& database;   // locked for the whole frame
    const Font* font = nullptr; // never null in the client
    Vec2 mouse_pos;
    WindowControl* window = nullptr; // present during frames
    SharedImageSource get_con;
    CoverImages& covers;
    CustomImages& custom_images;
    bool has_keyboard_focus = false;
    bool child_has_keyboard_focus = false;
    float line_height = 0;
    std::optional<DragState>& dragging;
    const GuiConfig* gui_config = nullptr;
    bool low_performance = false;
};

} // namespace orvane::client
