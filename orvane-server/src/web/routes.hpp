// The web interface's routes: pages rendered from the templates, the event stream, and POST
// routes that each send one command to the server loop. The web side never applies a command
// itself; it sees the result through the event stream like every other client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "platform/http/http.hpp"
#include "web/event_pages.hpp"
#include "web/html.hpp"

namespace orvane::web {

// What the handlers share; cheap to copy.
struct AppState {
    std::shared_ptr<data::SharedDatabase> db;
    std::shared_ptr<const AppHtml> html;
    // The event streams' pages, rendered once per change for all of them.
    std::shared_ptr<EventPages> pages = std::make_shared<EventPages>();
};

// Decimal positions joined by "-" ("2-0-1"); nullopt when a piece is empty, signed, not a
// number or too large.
std::optional<data::IndexPath> parse_web_queue_path(std::string_view text);

std::string missing_artist_text(data::ArtistId id);
std::string missing_album_text(data::AlbumId id);

platform::http::Response artist_view_handler(const AppState& state, data::ArtistId id);
platform::http::Response album_view_handler(const AppState& state, data::AlbumId id);

// Every route, in registration order; each command route owns its own clone of `sender`.
platform::http::Router build_router(const AppState& state, const data::CommandSender& sender);

} // namespace orvane::web
