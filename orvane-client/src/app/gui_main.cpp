/*
 * Loads the configuration, opens the window, publishes its event sender in the shared slot, builds
 * the Gui and stays in the event loop until the window closes. Configuration comes first, so a
 * wrong file ends the program before a window appears. The two early returns leave the slot
 * untouched.
 */
#include "app/gui_main.hpp"

#include "app/gui_config.hpp"
#include "util/log.hpp"

namespace orvane::client {

int gui_main(SharedDatabase database, std::unique_ptr<load::ByteSink> connection,
             SharedImageSource get_con, EventSenderSlot event_sender,
             ConnectionEnded connection_ended) {
    auto config = load_gui_config();
    if (auto* exit = std::get_if<ConfigExit>(&config))
        return exit->status;
    auto& startup = std::get<GuiStartupConfig>(config);

    auto window = platform::window::Window::create(gui_window_options());
    if (!window.ok()) {
        log::plain("couldn't open window: " + window.error().message);
        return 1;
    }
    *event_sender->lock() = (*window)->event_sender();
    // Must come before get_con is moved into the settings below; it is null when no images are to
    // be fetched.
    if (get_con) {
        // The window fills the screen: no image needs more pixels than it has.
        const auto size = (*window)->size();
        get_con->set_max_image_size(size.width, size.height);
    }
    // event_sender is copied here, not moved, because the reset after the loop still needs the
    // slot.
    Gui gui(std::move(startup.font), std::move(database), std::move(connection),
            {.get_con = std::move(get_con),
             .event_sender = event_sender,
             .own_event_sender = (*window)->event_sender(),
             .line_height = startup.line_height,
             .scroll_pixels_multiplier = startup.scroll_pixels_multiplier,
             .scroll_lines_multiplier = startup.scroll_lines_multiplier,
             .scroll_pages_multiplier = startup.scroll_pages_multiplier,
             .gui_config = std::make_shared<const GuiConfig>(std::move(startup.gui_config))});
    gui.connection_ended = std::move(connection_ended);
    (*window)->run(gui);
    // The loop has ended (window closed): no thread may post into it any more.
    event_sender->lock()->reset();
    return 0;
}

} // namespace orvane::client
