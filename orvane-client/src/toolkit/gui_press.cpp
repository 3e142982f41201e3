/*
 * Makes one PointerPress and returns it with a TrackPress action built from the same pointer,
 * before that is moved out.
 */
#include "toolkit/gui_press.hpp"

namespace orvane::client {

std::pair<SharedPointerPress, GuiAction> track_pointer_press(Rect rect) {
    auto press = std::make_shared<PointerPress>();
    press->rect = rect;
    GuiAction action = GuiAction::TrackPress{press};
    return {std::move(press), std::move(action)};
}

} // namespace orvane::client
