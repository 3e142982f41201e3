// The real orvane-server when descriptors, threads or memory run out: it backs off instead of
// spinning, refuses the newest connections past its caps, refuses a connection whose thread
// cannot be started, and survives an exception in a connection thread; afterwards it serves
// again.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include "db/database.hpp"
#include "server_child.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

bool set_limit(int pid, int resource, rlim_t soft) {
    rlimit r{};
    if (::prlimit(pid, static_cast<__rlimit_resource>(resource), nullptr, &r) != 0)
        return false;
    r.rlim_cur = soft;
    return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &r, nullptr) == 0;
}

int thread_count(int pid) {
    return static_cast<int>(test::proc_status_field(pid, "Threads"));
}

// A main client whose initial state arrives within 5 s; false when the server closed it.
bool served_as_main(int port, std::vector<TestClient>* keep = nullptr) {
    TestClient client(port, "main\n", 5s);
    if (!client.connected() || !client.read_initial_state())
        return false;
    if (keep)
        keep->push_back(std::move(client));
    return true;
}

TEST(ResourceLimits, SoftDescriptorLimitIsRaisedToTheHardOneAtStart) {
    ServerChild server({.wrapper = {"prlimit", "--nofile=256:2048", "--"}});
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    rlimit r{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &r), 0);
    EXPECT_EQ(r.rlim_cur, 2048u);
    EXPECT_EQ(r.rlim_max, 2048u);
}

TEST(ResourceLimits, OutOfDescriptorsTheAcceptLoopBacksOffQuietlyAndServesAgain) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own pointer checks need a descriptor (a pipe) and abort "
                    "without one";
#endif
    ServerChild server;
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    const int open_idle = fd_count(server.pid());
    ASSERT_TRUE(served_as_main(server.tcp_port()));
    // The client's descriptors are let go once it has left; a limit set before would let one
    // more connection in.
    ASSERT_TRUE(wait_until([&] { return fd_count(server.pid()) <= open_idle; }, 5s));

    // No descriptor left below the new limit: connections wait in the listen queue.
    int open_now = fd_count(server.pid());
    ASSERT_GT(open_now, 0);
    ASSERT_TRUE(set_limit(server.pid(), RLIMIT_NOFILE, static_cast<rlim_t>(open_now)));
    std::vector<net::TcpStream> waiting;
    for (int i = 0; i < 20; ++i)
        if (auto s = connect_port(server.tcp_port()); s && s->write_str("main\n").ok())
            waiting.push_back(std::move(*s));
    EXPECT_TRUE(server.child().wait_for_err("Couldn't accept a TCP connection", 10s))
        << server.describe();

    double before = cpu_seconds(server.pid());
    sleep_ms(2000);
    double used = cpu_seconds(server.pid()) - before;
    EXPECT_LT(used, 0.1) << "the server used " << used << " s of CPU in 2 s out of descriptors";
    EXPECT_EQ(count_of(server.child().err(), "Couldn't accept a TCP connection"), 1u)
        << server.describe();

    ASSERT_TRUE(set_limit(server.pid(), RLIMIT_NOFILE, 4096));
    EXPECT_TRUE(server.alive()) << server.describe();
    EXPECT_TRUE(served_as_main(server.tcp_port())) << server.describe();
}

TEST(ResourceLimits, TcpConnectionsPastTheCapAreRefusedAndTheRestServed) {
    ServerChild server({.wrapper = {"prlimit", "--nofile=256:256", "--"}});
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();

    std::vector<TestClient> clients;
    while (clients.size() < 256 && served_as_main(server.tcp_port(), &clients)) {
    }
    std::cerr << "[limits] " << clients.size() << " TCP connections served at a limit of 256\n";
    EXPECT_GE(clients.size(), 8u);
    EXPECT_LE(clients.size(), 128u) << "no room left for song files and saves";
    EXPECT_EQ(count_of(server.child().err(), "Too many TCP connections"), 1u) << server.describe();

    // Those in are served: a command from one reaches the first.
    ASSERT_TRUE(clients.back().send(Command::TagSongFlagSet{0, "x"}).ok());
    auto c = clients.front().read();
    ASSERT_TRUE(c.ok()) << server.describe();
    EXPECT_TRUE(c->is<Command::TagSongFlagSet>());
    // And saving still finds descriptors.
    ASSERT_TRUE(clients.back().send(Command::Save{}).ok());
    EXPECT_TRUE(wait_until([&] { return fs::exists(server.dir() / "dbfile"); }, 10s))
        << server.describe();

    // Room again once some leave: a main connection's slot goes when its reader sees the end
    // (commands keep coming meanwhile, as on a busy server).
    clients.erase(clients.end() - 4, clients.end());
    EXPECT_TRUE(wait_until(
        [&] {
            (void)clients.front().send(Command::TagSongFlagSet{0, "y"});
            return served_as_main(server.tcp_port(), &clients);
        },
        10s))
        << server.describe();
}

TEST(ResourceLimits, HttpConnectionsPastTheCapAreRefused) {
    ServerChild server(
        {.tcp = false, .web = true, .wrapper = {"prlimit", "--nofile=256:256", "--"}});
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();

    // Keep-alive requests: an accepted connection answers and stays open.
    auto open_page = [&]() -> std::optional<net::TcpStream> {
        auto s = connect_port(server.web_port());
        if (!s || !s->write_str("GET / HTTP/1.1\r\nHost: test\r\n\r\n").ok())
            return std::nullopt;
        s->set_read_deadline(std::chrono::steady_clock::now() + 5s);
        std::uint8_t buf[4096];
        auto n = s->read_some(buf, sizeof buf);
        if (!n.ok() || *n == 0)
            return std::nullopt;
        return s;
    };
    std::vector<net::TcpStream> open;
    while (open.size() < 256) {
        auto s = open_page();
        if (!s)
            break;
        open.push_back(std::move(*s));
    }
    std::cerr << "[limits] " << open.size() << " HTTP connections served at a limit of 256\n";
    EXPECT_GE(open.size(), 8u);
    EXPECT_LE(open.size(), 128u);
    EXPECT_TRUE(server.alive()) << server.describe();
    open.erase(open.end() - 4, open.end());
    EXPECT_TRUE(wait_until([&] { return open_page().has_value(); }, 10s)) << server.describe();
}

TEST(ResourceLimits, ConnectionWhoseThreadCannotStartIsRefusedAndTheServerGoesOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the thread limit is set for a user of its own";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    // A user id of this run alone, so that no other process counts against its thread limit.
    const std::string uid = std::to_string(70000 + ::getpid() % 20000);
    auto start = [&](std::optional<int> max_threads) {
        ServerChildOptions options;
        options.args = {"--init"};
        options.wrapper = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--"};
        if (max_threads)
            options.wrapper.insert(options.wrapper.end(),
                                   {"prlimit", "--nproc=" + std::to_string(*max_threads), "--"});
        return std::make_unique<ServerChild>(dir.path(), dir.path(), options);
    };
    // First the threads of an idle server; then one with room for two more.
    int idle_threads = 0;
    {
        auto probe = start(std::nullopt);
        ASSERT_TRUE(probe->wait_ready(20s)) << probe->describe();
        ASSERT_TRUE(served_as_main(probe->tcp_port())) << probe->describe();
        sleep_ms(200); // the connection's thread ends with it
        idle_threads = thread_count(probe->pid());
        ASSERT_GT(idle_threads, 0);
    }
    auto server = start(idle_threads + 2);
    ASSERT_TRUE(server->wait_ready(20s)) << server->describe();

    std::vector<TestClient> clients;
    int served = 0, refused = 0;
    for (int i = 0; i < 6; ++i)
        (served_as_main(server->tcp_port(), &clients) ? served : refused) += 1;
    EXPECT_LE(served, 2);
    EXPECT_GE(refused, 4);
    EXPECT_TRUE(server->alive()) << server->describe();
    EXPECT_NE(server->child().err().find("Couldn't start a thread for a new connection"),
              std::string::npos)
        << server->describe();

    // Once the clients are gone their threads are free again.
    clients.clear();
    EXPECT_TRUE(wait_until([&] { return served_as_main(server->tcp_port()); }, 10s))
        << server->describe();
}

// With no thread to spare the song-end watcher cannot start: the loop sees the sound's end
// itself and the queue moves on.
TEST(ResourceLimits, SongEndsAndTheQueueMovesOnWhenNoWatcherThreadCanStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the thread limit is set for a user of its own";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    make_sine_mp3(dir / "short.mp3", 0.5, 440.0);
    ::chmod((dir / "short.mp3").c_str(), 0644);
    // A user id of this run alone, so that no other process counts against its thread limit.
    const std::string uid = std::to_string(50000 + ::getpid() % 20000); // apart from the others
    const std::vector<std::string> as_user = {"setpriv", "--reuid=" + uid, "--regid=" + uid,
                                              "--clear-groups", "--"};
    ServerChildOptions options;
    options.args = {"--init"};
    options.wrapper = as_user;
    ServerChild server(dir.path(), dir.path(), options);
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    TestClient watcher(server.tcp_port(), "main\n", 20s);
    ASSERT_TRUE(watcher.read_initial_state()) << server.describe();
    auto control = connect_port(server.tcp_port());
    ASSERT_TRUE(control && control->write_str("control\n").ok());
    auto send = [&](const Command& c) {
        ASSERT_TRUE(control->write_all(load::to_bytes_vec(c)).ok());
    };
    data::Song song;
    song.location = "short.mp3";
    send(Command::AddSong{song});
    // Applied: the control connection's thread runs, and every thread there is to be is there.
    ASSERT_TRUE(watcher.read_until<Command::AddSong>());
    const int threads = thread_count(server.pid());
    send(Command::QueueAdd{{}, {data::Queue::song(0)}});
    // Its bytes are loaded ahead on a loader thread, which then ends.
    ASSERT_TRUE(server.child().wait_for_err("loaded song from", 10s)) << server.describe();
    ASSERT_TRUE(wait_until([&] { return thread_count(server.pid()) == threads; }, 5s));
    // No thread to spare from now on.
    auto limited = run_process([&] {
        auto argv = as_user;
        argv.insert(argv.end(), {"prlimit", "--pid", std::to_string(server.pid()),
                                 "--nproc=" + std::to_string(threads) + ":"});
        return argv;
    }());
    ASSERT_EQ(limited.exit_code, 0) << limited.err;

    auto start = std::chrono::steady_clock::now();
    send(Command::Resume{});
    ASSERT_TRUE(watcher.read_until<Command::NextSong>()) << server.describe();
    ASSERT_TRUE(watcher.read_until<Command::Pause>()) << server.describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(count_of(server.child().err(), "couldn't start the song-end watcher"), 1u)
        << server.describe();
    EXPECT_TRUE(server.alive());
}

#if !defined(__SANITIZE_ADDRESS__)
// (A sanitizer build reserves terabytes of address space up front: no limit fits it.)
TEST(ResourceLimits, ExceptionInAConnectionThreadEndsThatConnectionOnly) {
    ServerChild server;
    ASSERT_TRUE(server.wait_ready(20s)) << server.describe();
    TestClient watcher(server.tcp_port(), "main\n", 30s);
    ASSERT_TRUE(watcher.read_initial_state());

    // 48 MiB more address space: reading a 60 MiB text throws std::bad_alloc in the thread.
    long vm_kib = test::proc_status_field(server.pid(), "VmSize");
    ASSERT_GT(vm_kib, 0);
    ASSERT_TRUE(set_limit(server.pid(), RLIMIT_AS, static_cast<rlim_t>(vm_kib + 48 * 1024) * 1024));
    auto control = connect_port(server.tcp_port());
    ASSERT_TRUE(control.has_value());
    control->set_write_timeout(std::chrono::milliseconds(20000));
    auto bytes = load::to_bytes_vec(Command(Command::ErrorInfo{"", std::string(60u << 20, 'm')}));
    (void)control->write_str("control\n");
    (void)control->write_all(bytes); // may fail once the server has closed the connection
    EXPECT_TRUE(ended_without_a_byte(*control, 5s));
    ASSERT_TRUE(server.child().wait_for_err("connection failed: std::bad_alloc", 10s))
        << server.describe();

    ASSERT_TRUE(set_limit(server.pid(), RLIMIT_AS, RLIM_INFINITY));
    EXPECT_TRUE(server.alive()) << server.describe();
    EXPECT_TRUE(served_as_main(server.tcp_port())) << server.describe();
    // The other connection is untouched.
    auto other = connect_port(server.tcp_port());
    ASSERT_TRUE(other && other->write_str("control\n").ok());
    ASSERT_TRUE(other->write_all(load::to_bytes_vec(Command(Command::Pause{}))).ok());
    auto c = watcher.read();
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c->is<Command::Pause>());
}
#endif

} // namespace
} // namespace orvane::test
