// The web interface on a small made-up library, for the browser test: web::main serves the
// repository's assets (relative to the working directory) on the address given, and a loop
// thread applies every command the pages send, as the server loop would, without audio.
#include <cstdio>
#include <memory>
#include <thread>

#include "db/database.hpp"
#include "platform/http/http.hpp"
#include "web/web.hpp"

using namespace orvane;

namespace {

void fill(data::Database& db) {
    auto artist = [&](const char* name) {
        data::Artist a;
        a.name = name;
        return db.add_artist_new(a);
    };
    auto album = [&](const char* name, data::ArtistId by,
                     std::initializer_list<const char*> songs) {
        data::Album a;
        a.name = name;
        a.artist = by;
        data::AlbumId id = db.add_album_new(a);
        for (const char* title : songs) {
            data::Song s;
            s.title = title;
            s.album = id;
            s.artist = by;
            db.add_song_new(s);
        }
    };
    data::ArtistId ada = artist("Ada Lovelace");
    album("Analytical Engine Songs", ada, {"Bernoulli Numbers", "The Loom", "Note G"});
    album("Poetical Science", ada, {"Flyology"});
    data::ArtistId bjork = artist("Bj\xC3\xB6rk");
    album("Homogenic", bjork, {"Hunter", "J\xC3\xB3ga", "Bachelorette"});
    data::ArtistId zed = artist("Zed & <Co>");
    album("Quotes \"and\" 'more'", zed, {"<script>alert(1)</script>"});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    auto runtime = platform::http::Runtime::create();
    if (!runtime) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().message.c_str());
        return 1;
    }
    auto db = std::make_shared<data::SharedDatabase>(
        data::Database::new_empty_in_dir("/nonexistent/orvane-web-fixture", "/nonexistent"));
    {
        auto guard = db->lock();
        fill(*guard);
        guard->playing = true;
    }
    auto [tx, rx] = Channel<proto::Command>::make();
    std::thread([db, rx = std::move(rx)]() mutable {
        while (auto command = rx.recv())
            db->lock()->apply_command(std::move(*command));
    }).detach();
    return web::main(*runtime.value(), db, tx, argv[1]);
}
