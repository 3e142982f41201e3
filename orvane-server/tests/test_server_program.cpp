// orvane-server as a child process: its exit paths, --custom-files, and TCP and web together.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "http_test_client.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "server_child.hpp"
#include "stderr_capture.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::test;
using proto::Command;

namespace {

std::string server_path() {
    return program("orvane-server").string();
}

// `dir` serves as both database and library directory here; the tests may start the server over
// another library. A failed ASSERT ends only this helper, not the calling test, which then runs on
// without a usable dbfile.
void write_dbfile_with_one_artist(const fs::path& dir, const std::string& name) {
    auto db = data::Database::new_empty_in_dir(dir, dir);
    data::Artist a;
    a.name = name;
    db.add_artist_new(a);
    ASSERT_TRUE(save_quietly(db));
}

} // namespace

// Table of runs that must end by themselves: status 2 for arguments that are refused, 1 for a
// database that cannot be loaded, 0 when there is nothing to serve. No row has a usable --tcp or
// --web address, since such a server would keep running.
TEST(ServerProgram, ExitPaths) {
    TempDir empty, with_db, lib;
    write_dbfile_with_one_artist(with_db.path(), "A");
    const std::string e = empty.path().string(), d = with_db.path().string(),
                      l = lib.path().string();
    struct Case {
        std::vector<std::string> args;
        int status;
        // Looked for anywhere in stderr, so a row can give one telling word, such as the option's
        // name, or a whole message.
        std::string stderr_part;
    };
    std::vector<Case> cases = {
        {{}, 2, "Usage: orvane-server"},
        {{e}, 2, "LIB_DIR"},
        {{d, l, "--tcp", "localhost:80"}, 2, "--tcp"},
        {{d, l, "--web", "1.2.3.4"}, 2, "--web"},
        {{d, l, "--verbose"}, 2, "--verbose"},
        {{e, l},
         1,
         "Couldn't load database!\n  dbfile: \"" + e + "\"\n  libdir: \"" + l +
             "\"\n  err: No such file or directory (errno 2)\n"},
        {{e, l, "--init"}, 0, "nothing to do, not starting the server.\n"},
        {{d, l}, 0, "nothing to do, not starting the server.\n"},
        {{d, l, "--custom-files"}, 0, "nothing to do, not starting the server.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{server_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, c.status) << testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.stderr_part), std::string::npos)
            << testing::PrintToString(c.args) << "\n"
            << r.err;
    }
    // Help that was asked for goes to stdout with status 0, unlike the usage text for a run
    // without arguments, which the table expects on stderr with status 2.
    auto help = run_process({server_path(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text :
         {"The directory which contains information about the songs in your library",
          "The path containing your actual library",
          "skip reading the dbfile (because it doesn't exist yet)",
          "optional address for tcp connections to the server",
          "allow clients to access files in this directory, or the lib_dir if not specified",
          "DB_DIR", "LIB_DIR", "--tcp TCP", "--web WEB",
          // Its value may be left out.
          "--custom-files [CUSTOM_FILES]"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}

// Each driver is tried with TCP, web and both, as the audio output must be a condition of starting
// whichever interface is asked for. That makes 6 runs, or 9 where ALSA is tried too.
TEST(ServerProgram, WithoutAudioOutputEveryModeEndsWithStatusOne) {
    TempDir db;
    // A driver SDL does not have, the file driver with a file it cannot create, and on a
    // machine without a sound card, ALSA.
    std::vector<std::map<std::string, std::string>> drivers = {
        {{"SDL_AUDIODRIVER", "no-such-driver"}},
        {{"SDL_AUDIODRIVER", "disk"},
         {"SDL_DISKAUDIOFILE", (db.path() / "no-such-dir" / "audio.raw").string()}},
    };
    // With a sound card present ALSA could open, and the server would then run on until the
    // time-out instead of failing.
    if (!fs::exists("/dev/snd"))
        drivers.push_back({{"SDL_AUDIODRIVER", "alsa"}});
    // Port 0 lets the system pick a free port, so a port in use cannot be the reason a run ends
    // with status 1.
    const std::vector<std::vector<std::string>> modes = {
        {"--tcp", "127.0.0.1:0"},
        {"--web", "127.0.0.1:0"},
        {"--tcp", "127.0.0.1:0", "--web", "127.0.0.1:0"},
    };
    for (const auto& env : drivers) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(testing::PrintToString(env) + " " + testing::PrintToString(mode));
            ProcessOptions options;
            options.cwd = source_dir();
            options.env = env;
            // Bounds a server that starts after all; `timed_out` then tells that case from one
            // that ended by itself.
            options.timeout = std::chrono::seconds(10);
            std::vector<std::string> argv{server_path(), db.path().string(), db.path().string(),
                                          "--init"};
            argv.insert(argv.end(), mode.begin(), mode.end());
            auto r = run_process(argv, options);
            // It ends by itself, without waiting for a request.
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find("Couldn't open audio output"), std::string::npos) << r.err;
            // It says how to choose an output.
            EXPECT_NE(r.err.find("SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE=FILE"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST(ServerProgram, TcpAddressAlreadyInUse) {
    // Bound to port 0 to get a port that is free, then kept listening to the end of the test: were
    // `taken` destroyed earlier, the server could bind the address.
    auto taken = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
    ASSERT_TRUE(taken.ok());
    const std::string address = "127.0.0.1:" + std::to_string(taken->port());
    const std::string line = "Couldn't start TCP listener: Address already in use";
    TempDir db;
    ProcessOptions options;
    options.cwd = source_dir();
    // A missing audio output ends the server with status 1 as well, so SDL's dummy driver keeps
    // that cause out and leaves the TCP address as the one under test.
    options.env["SDL_AUDIODRIVER"] = "dummy";
    options.timeout = std::chrono::seconds(10);
    // TCP alone would serve nothing.
    auto alone = run_process(
        {server_path(), db.path().string(), db.path().string(), "--init", "--tcp", address},
        options);
    EXPECT_FALSE(alone.timed_out);
    EXPECT_EQ(alone.exit_code, 1) << alone.err;
    EXPECT_NE(alone.err.find(line), std::string::npos) << alone.err;

    // With the web interface it serves the page.
    Child server({server_path(), db.path().string(), db.path().string(), "--init", "--tcp", address,
                  "--web", "127.0.0.1:0"},
                 options);
    // Until it runs the program, the child shares this process's descriptors, the taken port's
    // listener included.
    std::optional<int> web;
    ASSERT_TRUE(wait_until(
        [&] {
            // The web port was picked by the system and is known only from the child's listening
            // sockets. The taken port is passed over, as it may show up there before the child
            // runs the program.
            for (int port : listening_ports(server.pid()))
                if (port != taken->port())
                    web = port;
            // Stops waiting as soon as the server has died too; `web` is then still empty and the
            // next assertion shows its stderr.
            return web || !server.running();
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(web) << server.err();
    std::optional<HttpReply> page;
    // A request may fail at first, so it is repeated until a reply comes; the assignment inside
    // the condition keeps that reply for the checks below.
    ASSERT_TRUE(wait_until([&] { return (page = http_request(*web, "GET", "/")).has_value(); },
                           std::chrono::seconds(10)))
        << server.err();
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(server.wait_for_err(line, std::chrono::seconds(5))) << server.err();
    EXPECT_TRUE(server.running());
    // The page was answered, so the child runs the server by now and no longer holds the inherited
    // listener. The web port must be the only one left: the failed TCP start leaves no socket
    // behind.
    EXPECT_EQ(listening_ports(server.pid()), std::vector<int>{*web});
}

TEST(ServerProgram, CustomFilesSetting) {
    // Both directories hold an f.txt, with different text and length, so the reply shows which one
    // was read: 8 bytes from the library, 11 from the custom directory.
    TempDir lib, custom, db;
    write_file(lib.path() / "f.txt", "from lib");
    write_file(custom.path() / "f.txt", "from custom");
    struct Case {
        std::vector<std::string> extra;
        std::string expected;
    };
    // Without the option custom files are refused, without a value it means the library directory,
    // and with a value that directory instead.
    std::vector<Case> cases = {
        {{}, "no data\n"},
        {{"--custom-files"}, "len: 8\nfrom lib"},
        {{"--custom-files", custom.path().string()}, "len: 11\nfrom custom"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--init"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Lives for one round of the loop, so each server is gone before the next one starts on
        // the same database directory; --init keeps the next from reading a dbfile there.
        ServerChild server(db.path(), lib.path(), {.args = args});
        ASSERT_TRUE(server.wait_ready(std::chrono::seconds(10))) << server.describe();
        TestClient get(server.tcp_port(), "get\n");
        ASSERT_TRUE(get.connected()) << server.describe();
        (void)get.write("custom-file\\nf.txt\n");
        std::string reply;
        auto line = get.reader().read_line(100);
        ASSERT_TRUE(line.ok()) << server.describe();
        reply = *line;
        // The line keeps its newline: for "len: 8\n", substr(5) is "8\n", and stoul stops after
        // the 8. Exactly that many bytes are then read and appended, while "no data\n" has no
        // bytes after it.
        if (line->starts_with("len: ")) {
            std::string body;
            ASSERT_TRUE(get.reader().read_into(body, std::stoul(line->substr(5))).ok());
            reply += body;
        }
        EXPECT_EQ(reply, c.expected) << testing::PrintToString(c.extra);
    }
}

TEST(ServerProgram, TcpAndWebShareOneDatabase) {
    TempDir db, lib;
    // Written before the server starts, which loads it without --init; the artist is the first one
    // added and so has id 0 in both checks below.
    write_dbfile_with_one_artist(db.path(), "Shared Artist");
    ServerChild server(db.path(), lib.path(), ServerChild::web_mode());
    ASSERT_TRUE(server.wait_ready(std::chrono::seconds(10))) << server.describe();
    const int web = server.web_port();
    TestClient main(server.tcp_port(), "main\n");
    ASSERT_TRUE(main.connected()) << server.describe();
    // A single read with nothing skipped: the database must be the very first command a main
    // client gets.
    auto sync = main.read();
    ASSERT_TRUE(sync.ok()) << server.describe();
    ASSERT_TRUE(sync->is<Command::SyncDatabase>());
    EXPECT_EQ(sync->as<Command::SyncDatabase>()->artists.at(0).name, "Shared Artist");

    std::optional<HttpReply> page;
    ASSERT_TRUE(
        wait_until([&] { return (page = http_request(web, "GET", "/artist-view/0")).has_value(); },
                   std::chrono::seconds(10)))
        << server.describe();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Shared Artist"), std::string::npos);

    // A command sent through the web interface reaches the TCP client.
    auto reply = http_request(web, "POST", "/resume");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Only one command has been read from this connection so far, so whatever else was sent before
    // the Resume is read past here.
    ASSERT_TRUE(main.read_until<Command::Resume>()) << "no Resume arrived\n" << server.describe();
}

// Without a sound device the demo plays into /dev/null: SDL's file driver writes 353 KB a
// second, silence while paused included, into any file it is given.
TEST(ServerProgram, DemoWithoutASoundDeviceWritesNoAudioFile) {
    // May be null, so it is tested before a path is built from it. The sockets of PulseAudio and
    // PipeWire count as a sound device just as /dev/snd does.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (fs::exists("/dev/snd") || std::getenv("PULSE_SERVER") ||
        (runtime && (fs::exists(fs::path(runtime) / "pulse" / "native") ||
                     fs::exists(fs::path(runtime) / "pipewire-0"))))
        GTEST_SKIP() << "this machine has a sound device; the demo plays on it";
    TempDir start;
    // The same folder as the relative DEMO_DIR below, which the script resolves from its working
    // directory.
    const fs::path demo = start.path() / "demo";
    ProcessOptions options;
    // Started elsewhere than the repository, with folders named from there, as a user may.
    options.cwd = start.path();
    options.env = {
        {"DEMO_SKIP_BUILD", "1"},
        {"BUILD_DIR", fs::relative(binary_dir(), start.path()).string()},
        {"DEMO_DIR", "demo"},
        {"TCP_PORT", "0"},
        {"WEB_PORT", "0"},
        // As on a machine where the user has set neither.
        {"SDL_AUDIODRIVER", ""},
        {"SDL_DISKAUDIOFILE", ""},
    };
    Child server({(source_dir() / "scripts" / "demo").string()}, options);
    // The script ends in the server itself.
    ASSERT_TRUE(wait_for_listening_ports(server, 2, std::chrono::seconds(20))) << server.err();
    EXPECT_NE(server.err().find("demo: playing into /dev/null"), std::string::npos) << server.err();
    EXPECT_TRUE(fs::exists(demo / "db" / "dbfile")) << server.err();
    const std::string environment = read_file("/proc/" + std::to_string(server.pid()) + "/environ");
    // Entries in /proc/PID/environ end with a NUL. Matching it too makes sure the value is exactly
    // /dev/null and not a longer path; it is added as a char because a NUL inside the literal
    // would end the string there.
    EXPECT_NE(environment.find(std::string("SDL_DISKAUDIOFILE=/dev/null") + '\0'),
              std::string::npos);

    // Nothing in the demo's folder grows while the server runs.
    auto sizes = [&] {
        // Keyed by path, so a file that appears or vanishes makes the maps differ as well as one
        // that grows.
        std::map<std::string, std::uintmax_t> out;
        for (const auto& e : fs::recursive_directory_iterator(demo))
            if (e.is_regular_file())
                out[e.path().string()] = e.file_size();
        return out;
    };
    const auto before = sizes();
    // At 353 KB a second, half a second of audio would add about 176 KB, far too much to be missed
    // by comparing sizes.
    sleep_ms(500);
    EXPECT_EQ(sizes(), before);
    EXPECT_TRUE(server.running()) << server.err();
}
