// Shared pieces of the web interface's tests: compact templates whose output is easy to read,
// a small library, and a running web server with a command loop that applies what it receives.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "data/database.hpp"
#include "platform/http/http.hpp"
#include "test_support.hpp"
#include "web/html.hpp"
#include "web/routes.hpp"

namespace orvane::test {

// One short template per file: letters name the template, capitals mark the current variant.
inline void write_compact_templates(const std::filesystem::path& dir) {
    const std::pair<const char*, const char*> files[] = {
        {"root.html", "ROOT"},
        {"artists.html", "X[\\:artists]"},
        {"artists_one.html", "x(\\:id \\:name)"},
        {"artist-view.html", "V(\\:id \\:name[\\:albums])"},
        {"albums_one.html", "a(\\:id \\:name)"},
        {"album-view.html", "W(\\:id \\:name[\\:songs])"},
        {"songs_one.html", "t(\\:id \\:title)"},
        {"queue.html", "\\:currentTitle|\\:nextTitle|\\:content"},
        {"queue_song.html", "s(\\:path \\:title)"},
        {"queue_song_current.html", "S(\\:path \\:title)"},
        {"queue_folder.html", "f(\\:path \\:name[\\:content])"},
        {"queue_folder_current.html", "F(\\:path \\:name[\\:content])"},
        {"queue_loop.html", "l(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loop_current.html", "L(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loopinf.html", "i(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_loopinf_current.html", "I(\\:path \\:current/\\:total[\\:inner])"},
        {"queue_random.html", "r(\\:path[\\:content])"},
        {"queue_random_current.html", "R(\\:path[\\:content])"},
        {"queue_shuffle.html", "h(\\:path[\\:content])"},
        {"queue_shuffle_current.html", "H(\\:path[\\:content])"},
    };
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : files)
        write_file(dir / name, text);
}

inline std::shared_ptr<const web::AppHtml> compact_templates() {
    TempDir dir;
    write_compact_templates(dir.path());
    auto html = web::AppHtml::from_dir(dir.path());
    if (!html.ok())
        return nullptr;
    return std::make_shared<const web::AppHtml>(std::move(html.value()));
}

struct Library {
    data::ArtistId zed = 0, abba = 0;
    data::AlbumId gold = 0, empty = 0;
    data::SongId one = 0, two = 0, three = 0, single = 0;
};

// Two artists; "ABBA" has the album "Gold & <More>" (songs one, two, three) and an empty album;
// "Zed" has a single.
inline Library fill_library(data::Database& db) {
    Library l;
    data::Artist zed;
    zed.name = "Zed";
    l.zed = db.add_artist_new(zed);
    data::Artist abba;
    abba.name = "ABBA";
    l.abba = db.add_artist_new(abba);
    data::Album gold;
    gold.name = "Gold & <More>";
    gold.artist = l.abba;
    l.gold = db.add_album_new(gold);
    data::Album empty;
    empty.name = "Empty";
    empty.artist = l.abba;
    l.empty = db.add_album_new(empty);
    auto song = [&](const char* title, std::optional<data::AlbumId> album, data::ArtistId artist) {
        data::Song s;
        s.title = title;
        s.album = album;
        s.artist = artist;
        return db.add_song_new(s);
    };
    l.one = song("One", l.gold, l.abba);
    l.two = song("Two", l.gold, l.abba);
    l.three = song("Three", l.gold, l.abba);
    l.single = song("Single", std::nullopt, l.zed);
    return l;
}

// A real web server on 127.0.0.1 around a server-side test database. The loop thread stands in
// for the server loop: it applies every command received and keeps a copy of each.
class WebServerFixture {
public:
    explicit WebServerFixture(std::shared_ptr<const web::AppHtml> html = compact_templates(),
                              bool fill = true) {
        db = std::make_shared<data::SharedDatabase>(
            data::Database::new_empty_in_dir(dir.path(), dir.path() / "lib"));
        if (fill)
            lib = fill_library(*db->lock());
        auto [tx, rx] = Channel<proto::Command>::make();
        sender = tx;
        loop = std::thread([this, rx = std::move(rx)]() mutable {
            while (!stop) {
                proto::Command cmd;
                if (rx.recv_timeout(cmd, std::chrono::milliseconds(20)) !=
                    Channel<proto::Command>::RecvStatus::Item)
                    continue;
                {
                    std::lock_guard lock(received_mutex);
                    received.push_back(cmd);
                }
                db->lock()->apply_command(std::move(cmd));
            }
        });
        state = web::AppState{db, std::move(html)};
        auto rt = platform::http::Runtime::create(4);
        runtime = std::move(rt.value());
        auto s =
            platform::http::Server::bind(*runtime, "127.0.0.1:0", web::build_router(state, sender));
        server.emplace(std::move(s.value()));
        port = server->port();
    }

    ~WebServerFixture() {
        server.reset();
        runtime.reset();
        stop = true;
        loop.join();
    }

    // The commands the loop has received so far.
    std::vector<proto::Command> commands() {
        std::lock_guard lock(received_mutex);
        return received;
    }
    // Waits until the loop has received an ErrorInfo whose text is `marker`.
    bool wait_until_marker(const std::string& marker,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until(
            [&] {
                for (const auto& c : commands())
                    if (auto* info = c.as<proto::Command::ErrorInfo>();
                        info && info->text == marker)
                        return true;
                return false;
            },
            timeout);
    }
    // Waits until the loop has received `n` commands in all.
    bool wait_commands(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until([&] { return commands().size() >= n; }, timeout);
    }

    TempDir dir;
    std::shared_ptr<data::SharedDatabase> db;
    Library lib;
    data::CommandSender sender;
    web::AppState state;
    std::unique_ptr<platform::http::Runtime> runtime;
    std::optional<platform::http::Server> server;
    int port = 0;

private:
    std::atomic<bool> stop{false};
    std::mutex received_mutex;
    std::vector<proto::Command> received;
    std::thread loop;
};

} // namespace orvane::test
