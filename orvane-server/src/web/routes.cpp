/*
 * Renders pages for GET requests and turns POST requests into commands for the server loop. The
 * artist and album views read the database under its lock and fall back to a short message when
 * the id is unknown. The POST handlers answer with an empty response whether or not a command was
 * sent, so the reply tells a client nothing about the outcome. Each handler owns copies of the
 * shared pointers and the sender it needs, so it does not depend on the arguments of build_router
 * staying alive.
 */
#include "web/routes.hpp"

#include "util/parse.hpp"

#include <utility>

#include "web/sse.hpp"

namespace orvane::web {

namespace http = platform::http;
using data::Queue;
using proto::Command;

// Takes one piece per pass: for "10-3" the first dash is at 2, so the pieces are "10" and "3" and
// the path is {10, 3}. One bad piece rejects the whole text.
std::optional<data::IndexPath> parse_web_queue_path(std::string_view text) {
    data::IndexPath path;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = text.find('-', start);
        std::string_view piece = text.substr(
            start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        auto v = parse_decimal_u64(piece);
        if (!v)
            return std::nullopt;
        path.push_back(static_cast<std::size_t>(*v));
        if (dash == std::string_view::npos)
            return path;
        // After a trailing dash start equals text.size(), which substr still accepts; the empty
        // piece it yields makes "4-" fail instead of passing as {4}.
        start = dash + 1;
    }
}

std::string missing_artist_text(data::ArtistId id) {
    return "<h1>Bad ID</h1><p>There is no artist with the id " + std::to_string(id) +
           " in the database</p>";
}

std::string missing_album_text(data::AlbumId id) {
    return "<h1>Bad ID</h1><p>There is no album with the id " + std::to_string(id) +
           " in the database</p>";
}

http::Response artist_view_handler(const AppState& state, data::ArtistId id) {
    // Declared outside the locked block so the finished text outlives the lock, which is not held
    // while the response is built.
    std::optional<std::string> page;
    {
        auto db = state.db->lock();
        page = artist_page(*db, *state.html, id);
    }
    return http::Response::html(page ? std::move(*page) : missing_artist_text(id));
}

http::Response album_view_handler(const AppState& state, data::AlbumId id) {
    std::optional<std::string> page;
    {
        auto db = state.db->lock();
        page = album_page(*db, *state.html, id);
    }
    return http::Response::html(page ? std::move(*page) : missing_album_text(id));
}

namespace {

// A POST route that sends one fixed command. A closed channel (the server loop has ended)
// drops the command; the answer is the same.
http::Handler send_fixed(data::CommandSender sender, Command command) {
    // The stored command is passed to send without a move, because the same handler runs again for
    // the next request.
    return [sender = std::move(sender), command = std::move(command)](http::Request&) {
        sender.send(command);
        return http::Response::empty();
    };
}

// A POST route that sends a command of kind C for the web queue path in its parameter; a
// parameter that is no path sends nothing.
template <class C> http::Handler send_for_path(data::CommandSender sender) {
    return [sender = std::move(sender)](http::Request& req) {
        if (auto path = parse_web_queue_path(req.text_param(0)))
            sender.send(C{std::move(*path)});
        return http::Response::empty();
    };
}

} // namespace

http::Router build_router(const AppState& state, const data::CommandSender& sender) {
    using http::ParamKind;
    http::Router r;

    r.fallback_get(
        [html = state.html](http::Request&) { return http::Response::html(root_page(*html)); });
    r.get("/sse", [state](http::Request& req) { return sse_handler(state, req.user_agent); });
    r.get("/artist-view/:artist-id",
          [state](http::Request& req) { return artist_view_handler(state, req.u64_param(0)); },
          {ParamKind::U64});
    r.get("/album-view/:album-id",
          [state](http::Request& req) { return album_view_handler(state, req.u64_param(0)); },
          {ParamKind::U64});

    r.post("/pause", send_fixed(sender, Command::Pause{}));
    r.post("/resume", send_fixed(sender, Command::Resume{}));
    r.post("/stop", send_fixed(sender, Command::Stop{}));
    r.post("/next", send_fixed(sender, Command::NextSong{}));
    r.post("/queue/clear", send_fixed(sender, Command::QueueUpdate{{}, Queue::folder({}, "", 0)}));

    // Text and not U64, because a position can be nested, as in "0-2"; send_for_path does the
    // checking.
    r.post("/queue/remove/:i", send_for_path<Command::QueueRemove>(sender), {ParamKind::Text});
    r.post("/queue/goto/:i", send_for_path<Command::QueueGoto>(sender), {ParamKind::Text});
    r.post("/queue/add-song/:song-id",
           [sender](http::Request& req) {
               // The id is not looked up: an unknown song renders as nothing.
               sender.send(Command::QueueAdd{{}, {Queue::song(req.u64_param(0))}});
               return http::Response::empty();
           },
           {ParamKind::U64});
    r.post("/queue/add-album/:album-id",
           [sender, db = state.db](http::Request& req) {
               // guard has to last until the send is done, since album points into the locked
               // database.
               auto guard = db->lock();
               // An unknown album sends nothing, unlike an unknown song above.
               if (const data::Album* album = guard->albums.get(req.u64_param(0))) {
                   std::vector<Queue> songs;
                   songs.reserve(album->songs.size());
                   for (data::SongId id : album->songs)
                       songs.push_back(Queue::song(id));
                   // Sent under the lock, so the folder matches the album as it is now.
                   sender.send(
                       Command::QueueAdd{{}, {Queue::folder(std::move(songs), album->name, 0)}});
               }
               return http::Response::empty();
           },
           {ParamKind::U64});
    return r;
}

} // namespace orvane::web
