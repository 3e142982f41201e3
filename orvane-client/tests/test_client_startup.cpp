// The client's start-up against a real server on 127.0.0.1: its command line, the mirror
// kept by the receiver thread, and the program's behaviour when the server is missing or goes.
#include <gtest/gtest.h>

#include <thread>

#include "client_startup.hpp"
#include "server_harness.hpp"
#include "test_support.hpp"

namespace orvane::client {
namespace {

using proto::Command;
using namespace orvane::test;

std::string client_path() {
    return program("orvane-client").string();
}

TEST(ClientCommandLine, ErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{}, "Usage: orvane-client"},
        {{"gui"}, "error: The following required argument was not provided: addr"},
        {{"127.0.0.1:5"}, "error: A subcommand is required but one was not provided."},
        {{"127.0.0.1:5", "tui"}, "error: The subcommand 'tui' wasn't recognized"},
        {{"127.0.0.1", "gui"}, "'127.0.0.1'"},       // no port
        {{"localhost:80", "gui"}, "'localhost:80'"}, // a host name, not an address
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{client_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos)
            << testing::PrintToString(c.args) << r.err;
    }
}

TEST(ClientStartup, NoServerMeansAClearMessageAndNoWindow) {
    RefusingPort refusing;
    const int port = refusing.port();
    ProcessOptions options;
    options.env["DISPLAY"] = ":9999"; // a window could not open anyway; it must not be tried
    auto r = run_process({client_path(), "127.0.0.1:" + std::to_string(port), "gui"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("couldn't connect to the server at 127.0.0.1:" + std::to_string(port) +
                         ": Connection refused"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("window"), std::string::npos) << r.err;
}

data::Song song(const std::string& title, data::ArtistId artist) {
    data::Song s;
    s.title = title;
    s.location = title + ".mp3";
    s.artist = artist;
    s.duration_millis = 1000;
    return s;
}

// The receiver thread against a real server loop: the mirror after the initial state, and a
// command written on the main connection (as the GUI does) coming back and applied.
TEST(ClientStartup, MirrorFollowsTheServer) {
    TestServer server([](data::Database& db) {
        data::Artist a;
        a.name = "Artist";
        auto artist = db.add_artist_new(a);
        data::Album al;
        al.name = "Album";
        al.artist = artist;
        db.add_album_new(al);
        db.add_song_new(song("one", artist));
        db.add_song_new(song("two", artist));
        db.queue = data::Queue::folder({data::Queue::song(0), data::Queue::song(1)});
    });
    auto addr = *net::parse_socket_address("127.0.0.1:" + std::to_string(server.port()));
    auto main = net::TcpStream::connect(addr);
    ASSERT_TRUE(main.ok());
    ASSERT_TRUE(main->write_str("main\n").ok());
    auto mirror = std::make_shared<data::SharedDatabase>(data::Database::new_clientside());
    std::thread(receiver_thread, addr, mirror, new_event_sender_slot(), main->try_clone()).detach();

    ASSERT_TRUE(wait_until([&] { return mirror->lock()->client_init; }, std::chrono::seconds(5)));
    {
        auto m = mirror->lock();
        auto s = server.database().lock();
        EXPECT_EQ(m->artists, s->artists);
        EXPECT_EQ(m->albums, s->albums);
        EXPECT_EQ(m->songs, s->songs);
        EXPECT_TRUE(m->covers.empty()); // covers are not part of the initial state
        EXPECT_EQ(m->queue, s->queue);
        EXPECT_FALSE(m->playing);
        EXPECT_NE(m->remote_song_file_source, nullptr);
    }

    ASSERT_TRUE(
        main->write_all(load::to_bytes_vec(Command(Command::TagSongFlagSet{1, "Fav"}))).ok());
    EXPECT_TRUE(wait_until(
        [&] {
            auto m = mirror->lock();
            return m->songs.at(1).general.tags == std::vector<std::string>{"Fav"};
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(server.database().lock()->songs.at(1).general.tags, std::vector<std::string>{"Fav"});
}

} // namespace
} // namespace orvane::client
