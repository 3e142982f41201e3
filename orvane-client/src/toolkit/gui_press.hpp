// PointerPress: a left-button press on an element, followed by the window handler until the
// release.
//
// Elements that tell a click from a drag cannot rely on their own draw alone: the window layer
// handles every queued input event before it draws, so a press, a move out of the element and
// the release can all arrive between two frames. An element that wants to know asks the Gui to
// track its press (the TrackPress action of `track_pointer_press`); the Gui then records the
// modifiers held at the press and marks the press as having left the element's rectangle from
// every motion and release event.
#pragma once

#include <memory>
#include <utility>

#include "toolkit/gui_base.hpp"

namespace orvane::client {

struct PointerPress {
    Rect rect;           // the pressed element's pixel rectangle at the press
    Modifiers modifiers; // held at the press; set by the Gui before the next event
    bool left = false;   // the pointer has been outside `rect` since the press
    // Runs once, when the pointer is first seen outside: the element's answer to a drag (for
    // example starting one), executed by the Gui before it handles the event any further, so
    // a release that follows at once already finds the drag.
    OnceFunction<GuiActions()> on_leave;

    // Marks the press as left; the first time, the actions of `on_leave`.
    GuiActions leave() {
        if (left)
            return {};
        left = true;
        return on_leave ? std::move(on_leave)() : GuiActions{};
    }
};

using SharedPointerPress = std::shared_ptr<PointerPress>;

// A new press on an element drawn at `rect`, and the action that hands it to the Gui. The
// Gui holds it weakly: an element that is dropped before the release simply stops being
// followed.
std::pair<SharedPointerPress, GuiAction> track_pointer_press(Rect rect);

} // namespace orvane::client
