// orvane-server ended by SIGINT or SIGTERM: it stops accepting, saves a change made a moment
// before and ends with status 0, whether the loop runs on the main thread (TCP only) or beside
// the web server; a second signal ends it at once, even while the save hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include "db/database.hpp"
#include "server_child.hpp"
#include "stderr_capture.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

// A database directory with one song in its dbfile, and an empty library.
struct Library {
    Library() {
        fs::create_directories(db());
        fs::create_directories(lib());
        auto database = data::Database::new_empty_in_dir(db(), lib());
        data::Song song;
        song.title = "Song";
        song.location = "song.mp3";
        database.add_song_new(song);
        EXPECT_TRUE(save_quietly(database));
    }
    fs::path db() const { return dir.path() / "db"; }
    fs::path lib() const { return dir.path() / "lib"; }
    std::vector<std::string> song_tags() const {
        testing::internal::CaptureStderr();
        auto loaded = data::Database::load_database_from_dir(db(), lib());
        testing::internal::GetCapturedStderr();
        if (!loaded.ok() || !loaded->songs.get(0))
            return {"(no song 0: " + (loaded.ok() ? "" : loaded.error().message) + ")"};
        return loaded->songs.get(0)->general.tags;
    }
    TempDir dir;
};

// Tags song 0 over a main connection and waits until the command comes back, applied.
void tag_song(ServerChild& server, const std::string& tag) {
    TestClient client(server.tcp_port(), "main\n");
    ASSERT_TRUE(client.read_initial_state()) << server.describe();
    ASSERT_TRUE(client.send(Command::TagSongFlagSet{0, tag}).ok());
    ASSERT_TRUE(client.read_until<Command::TagSongFlagSet>()) << server.describe();
}

TEST(ServerStop, SignalSavesTheChangeAndEndsWithStatusZero) {
    struct Case {
        int signal;
        bool web;
    };
    for (Case c :
         {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.web ? ", web mode" : ", TCP only"));
        Library library;
        ServerChild server(library.db(), library.lib(),
                           c.web ? ServerChild::web_mode() : ServerChildOptions{});
        ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
        tag_song(server, "kept");
        server.child().kill(c.signal);
        auto ended = server.child().wait(20s);
        ASSERT_TRUE(ended.has_value()) << "still running after the signal\n" << server.describe();
        EXPECT_EQ(ended->exit_code, 0) << server.describe();
        EXPECT_NE(ended->err.find("saved db"), std::string::npos) << ended->err;
        EXPECT_EQ(library.song_tags(), std::vector<std::string>{"kept"});
    }
}

TEST(ServerStop, UnchangedDatabaseIsNotSavedAgain) {
    Library library;
    ServerChild server(library.db(), library.lib());
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    server.child().kill(SIGTERM);
    auto ended = server.child().wait(20s);
    ASSERT_TRUE(ended.has_value()) << server.describe();
    EXPECT_EQ(ended->exit_code, 0) << server.describe();
    EXPECT_EQ(ended->err.find("saving db"), std::string::npos) << ended->err;
}

TEST(ServerStop, SecondSignalEndsAtOnceWhileTheSaveHangs) {
    Library library;
    // The save writes "dbfile.saving" first; as a FIFO without a reader, opening it waits.
    ASSERT_EQ(::mkfifo((library.db() / "dbfile.saving").c_str(), 0644), 0);
    ServerChild server(library.db(), library.lib());
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    tag_song(server, "lost");
    server.child().kill(SIGTERM);
    ASSERT_TRUE(server.child().wait_for_err("saving db", 10s)) << server.describe();
    EXPECT_TRUE(server.alive());
    // No longer accepting: a new connection is refused or ended at once.
    if (auto late = connect_port(server.tcp_port())) {
        (void)late->write_str("main\n");
        EXPECT_TRUE(ended_without_a_byte(*late, 5s))
            << "a connection made after the signal was served";
    }
    server.child().kill(SIGTERM);
    auto ended = server.child().wait(10s);
    ASSERT_TRUE(ended.has_value()) << "the second signal did not end it\n" << server.describe();
    EXPECT_EQ(ended->signal, SIGTERM);
}

} // namespace
} // namespace orvane::test
