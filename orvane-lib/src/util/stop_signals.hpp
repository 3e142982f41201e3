// Ending a program on SIGINT (Ctrl-C) and SIGTERM (kill, service and container stops).
#pragma once

#include <functional>

#include "util/result.hpp"

namespace orvane {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started after it
// (call it first in main), and starts a thread that waits for them. The first one calls
// `on_first` with the signal's number on that thread (it must return soon: it only asks for
// the end); a second one ends the process at once, as the signal's default action would.
Status handle_stop_signals(std::function<void(int signal)> on_first);

} // namespace orvane
