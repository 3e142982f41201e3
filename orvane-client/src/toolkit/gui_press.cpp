#include "toolkit/gui_press.hpp"

#include "app/gui.hpp"

namespace orvane::client {

std::pair<SharedPointerPress, GuiAction> track_pointer_press(Rect rect) {
    auto press = std::make_shared<PointerPress>();
    press->rect = rect;
    GuiAction action = GuiAction::Do{[press](Gui& gui) { gui.track_press(press); }};
    return {std::move(press), std::move(action)};
}

} // namespace orvane::client
