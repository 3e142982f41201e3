// GET /sse: a server-sent event stream that follows every command the server applies.
//
// The stream is registered as a database update endpoint and primed so that a new page first
// receives the artists, the queue and the playing state. Each command becomes at most one event,
// whose data is always the whole current state ("playing", "queue" or "artists").
#pragma once

#include <optional>
#include <string>

#include "platform/http/http.hpp"
#include "proto/command.hpp"
#include "web/routes.hpp"

namespace orvane::web {

// 400 without a valid User-Agent; otherwise prints "`<agent>` connected" on standard output,
// registers the stream and returns it.
platform::http::Response sse_handler(const AppState& state,
                                     const std::optional<std::string>& user_agent);

// The event for one command, rendered from the state at this moment; nullopt for commands
// that show nothing (InitComplete, Save, ErrorInfo).
std::optional<platform::http::Event> event_for_command(const proto::Command& command,
                                                       const AppState& state);

} // namespace orvane::web
