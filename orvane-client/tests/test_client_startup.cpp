// The client's start-up against a real server on 127.0.0.1: its command line, the mirror
// kept by the receiver thread, and the program's behaviour when the server is missing or goes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/client_startup.hpp"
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
    std::thread(receiver_thread, addr, mirror, new_event_sender_slot(), main->try_clone(), nullptr)
        .detach();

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

// A get server on 127.0.0.1 that answers each connection's first request with the next of
// `replies` and then serves "abc" for every further request on it.
class ScriptedGetServer {
public:
    explicit ScriptedGetServer(std::vector<std::string> replies)
        : listener_(
              std::move(net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"))).value()),
          replies_(std::move(replies)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedGetServer() { thread_.join(); }

    net::SocketAddress address() const {
        return *net::parse_socket_address("127.0.0.1:" + std::to_string(listener_.port()));
    }
    std::atomic<int> connections{0};

private:
    void serve() {
        std::vector<std::thread> sessions;
        for (const std::string& first : replies_) {
            auto stream = listener_.accept();
            if (!stream.ok())
                break;
            ++connections;
            sessions.emplace_back([first, s = std::move(stream).value()]() mutable {
                s.set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
                load::BufReader in(s, 4096);
                // An empty line is the end of the stream.
                auto next_line = [&in] {
                    auto line = in.read_line(4096);
                    return line.ok() && !line->empty();
                };
                if (!next_line()) // "get"
                    return;
                for (bool answered = false; next_line();) { // "keyword\nargument"
                    (void)s.write_str(answered ? "len: 3\nabc" : first);
                    answered = true;
                    if (first.find("len: 10\n") == 0) {
                        s.shutdown_both(); // ends in the middle of its reply
                        return;
                    }
                }
            });
        }
        for (auto& t : sessions)
            t.join();
    }

    net::TcpListener listener_;
    std::vector<std::string> replies_;
    std::thread thread_;
};

TEST(GetClientImageSource, AFailedReplyDropsTheConnectionAndTheNextRequestOpensANewOne) {
    // Each first reply fails the request and leaves bytes behind that the next request would
    // read as its answer on the same connection: a refused reply over 1 GiB, and one cut short.
    ScriptedGetServer server({"len: 1073741825\nno cover\n", "len: 10\nabc", "len: 3\nxyz"});
    const auto addr = server.address();
    auto first = connect_get_client(addr);
    ASSERT_TRUE(first.ok());
    GetClientImageSource images(std::move(first).value(),
                                [addr] { return connect_get_client(addr); });

    auto too_large = images.cover_bytes(1);
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error().kind, ErrorKind::TooLarge);
    EXPECT_FALSE(images.cover_bytes(2).ok()); // a new connection, whose reply is cut short
    auto fine = images.custom_file("a.png");  // and a third
    ASSERT_TRUE(fine.ok()) << fine.error().message;
    EXPECT_EQ(std::get<load::Bytes>(fine.value()), (load::Bytes{'x', 'y', 'z'}));
    auto again = images.cover_bytes(3); // a good connection is kept
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(std::get<load::Bytes>(again.value()), (load::Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(server.connections, 3);
}

} // namespace
} // namespace orvane::client
