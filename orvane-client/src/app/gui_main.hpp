// The GUI's entry: configuration, window, Gui, event loop.
#pragma once

#include <memory>

#include "app/gui.hpp"
#include "load/bytes.hpp"
#include "toolkit/gui_image.hpp"

namespace orvane::client {

// Reads config_gui.toml, opens the window and runs its loop. Returns the exit status: that of
// the configuration step when it ends the program, 1 when no window can be opened (also when
// there is no display), 0 when the window's loop has ended. `connection_ended` is set by the
// receiver thread when the main connection ends, which the window then shows.
int gui_main(SharedDatabase database, std::unique_ptr<load::ByteSink> connection,
             SharedImageSource get_con, EventSenderSlot event_sender,
             ConnectionEnded connection_ended);

} // namespace orvane::client
