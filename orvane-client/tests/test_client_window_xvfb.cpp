// The real orvane-client against a real orvane-server on an X display (run under xvfb-run):
// its window shows a first frame, and it stays open when the server goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "screen_shot.hpp"
#include "server_child.hpp"
#include "test_support.hpp"
#include "util/lines.hpp"

namespace orvane::client {
namespace {

using namespace orvane::test;

// True when the screen shows something: not every pixel has the same colour.
bool screen_has_content(std::string* why) {
    auto shot = client::test::ScreenShot::take(why);
    if (!shot)
        return false;
    if (shot->has_content())
        return true;
    *why = "every pixel is the same";
    return false;
}

// A server (its port read back) and a configuration directory whose file has a font, written
// by the client's first start.
struct ClientSetup {
    void start() {
        ASSERT_TRUE(server.wait_ready(std::chrono::seconds(10))) << server.describe();
        port = server.tcp_port();
        fs::create_directories(config.path() / "orvane-client");
        env.env["XDG_CONFIG_HOME"] = config.path().string();
        // First start: the default configuration is written (status 25); give it a font.
        auto first = run_process(client_argv(), env);
        ASSERT_EQ(first.exit_code, 25) << first.err;
        fs::path file = config.path() / "orvane-client" / "config_gui.toml";
        std::string text = read_file(file);
        auto pos = text.find("font = ''");
        ASSERT_NE(pos, std::string::npos);
        text.replace(pos, 9, "font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'");
        write_file(file, text);
    }
    std::vector<std::string> client_argv() const {
        return {program("orvane-client").string(), "127.0.0.1:" + std::to_string(port), "gui"};
    }
    ServerChild server; // on an empty library of its own
    TempDir config;
    int port = 0;
    ProcessOptions env;
};

TEST(ClientWindowXvfb, CtrlCAndSigtermCloseTheWindowAndEndWithStatusZeroAtOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    ClientSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.start());
    struct Case {
        int signal;
        bool server_gone; // the window shows that the connection has ended
    };
    // The server stays gone: its cases come last.
    for (Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.server_gone ? ", server gone" : ""));
        Child client(setup.client_argv(), setup.env);
        std::string why;
        ASSERT_TRUE(wait_until([&] { return screen_has_content(&why); }, std::chrono::seconds(15)))
            << why << "\n"
            << client.err();
        if (c.server_gone) {
            setup.server.child().kill(SIGKILL);
            ASSERT_TRUE(
                client.wait_for_err("connection to the server ended", std::chrono::seconds(5)));
        }
        const auto sent = std::chrono::steady_clock::now();
        client.kill(c.signal);
        auto ended = client.wait(std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(ended.has_value()) << "still running\n" << client.err();
        EXPECT_EQ(ended->exit_code, 0) << ended->err;
        EXPECT_LT(took, std::chrono::milliseconds(500))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // The window is gone with it.
        EXPECT_TRUE(wait_until([&] { return !screen_has_content(&why); }, std::chrono::seconds(5)));
    }
}

// A display number that no X server serves: no socket of that number.
std::string unserved_display() {
    for (int n = 471;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

TEST(ClientWindowXvfb, WithoutADisplayItSaysSoAndEnds) {
    ClientSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.start());
    struct Case {
        const char* what;
        std::vector<std::string> env_args; // for env(1), before the client's command line
    };
    const Case cases[] = {
        {"no DISPLAY", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"}},
        {"a display nobody serves",
         {"-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", "DISPLAY=" + unserved_display()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), c.env_args.begin(), c.env_args.end());
        for (const std::string& a : setup.client_argv())
            argv.push_back(a);
        ProcessOptions options = setup.env;
        options.timeout = std::chrono::seconds(10);
        const auto r = run_process(argv, options);
        EXPECT_FALSE(r.timed_out) << "it kept running without a window\n" << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("couldn't open window: "), std::string::npos) << r.err;
    }
}

TEST(ClientWindowXvfb, FirstFrameAndSurvivingTheServer) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test under xvfb-run";
    ClientSetup setup;
    ASSERT_NO_FATAL_FAILURE(setup.start());
    ASSERT_TRUE(wait_until(
        [&] {
            return run_process({"bash", "-c",
                                "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(setup.port) +
                                    " && echo control >&3"})
                       .exit_code == 0;
        },
        std::chrono::seconds(10)))
        << setup.server.describe();

    Child client(setup.client_argv(), setup.env);
    std::string why;
    EXPECT_TRUE(wait_until([&] { return screen_has_content(&why); }, std::chrono::seconds(15)))
        << why << "\n"
        << client.err();
    ASSERT_TRUE(client.running()) << client.err();

    setup.server.child().kill(SIGKILL);
    EXPECT_TRUE(client.wait_for_err("connection to the server ended", std::chrono::seconds(5)))
        << client.err();
    // The window stays and goes on working: hidden and shown again, it has lost its pixels
    // until its event loop paints them again, which a loop that ended with the connection (or
    // a closed window) never does.
    auto found = run_process({"xdotool", "search", "--pid", std::to_string(client.pid())});
    const auto windows = split_lines(found.out);
    ASSERT_TRUE(found.exit_code == 0 && !windows.empty()) << "no window\n" << client.err();
    for (const char* step : {"windowunmap", "windowmap"})
        ASSERT_EQ(run_process({"xdotool", step, "--sync", windows.back()}).exit_code, 0) << step;
    EXPECT_TRUE(wait_until([&] { return screen_has_content(&why); }, std::chrono::seconds(10)))
        << why << "\n"
        << client.err();
    EXPECT_TRUE(client.running()) << "the window closed with the server\n" << client.err();
}

} // namespace
} // namespace orvane::client
