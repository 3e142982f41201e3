// GET /sse: a server-sent event stream that follows every command the server applies.
//
// The stream is registered as a database update endpoint and primed so that a new page first
// receives the artists, the queue and the playing state. Each command that shows something
// queues one event, whose data is always the whole current state ("playing", "queue" or
// "artists"), unless one of its kind still waits to be sent; the stream is woken as soon as
// one is queued. The endpoint is removed when the stream's connection ends.
#pragma once

#include <optional>
#include <string>

#include "platform/http/http.hpp"
#include "web/routes.hpp"

namespace orvane::web {

// 400 without a valid User-Agent; otherwise prints "`<agent>` connected" on standard output,
// registers the stream and returns it.
platform::http::Response sse_handler(const AppState& state,
                                     const std::optional<std::string>& user_agent);

} // namespace orvane::web
