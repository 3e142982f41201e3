// orvane-server as a child process that binds port 0 itself; the tests and benchmarks read its
// ports back from /proc, the one way they learn that it is ready. Also what several of them read
// of it: the connections its log says it closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_client.hpp"
#include "test_support.hpp"

namespace orvane::test {

struct ServerChildOptions {
    // Every field has an initializer, so designated initializers may leave any out.
    std::vector<std::string> args{}; // after DB_DIR and LIB_DIR, e.g. {"--custom-files"}
    bool tcp = true;
    bool web = false;
    // A program that runs the server in its own process, e.g. {"prlimit", "--nofile=200", "--"}.
    std::vector<std::string> wrapper{};
    std::map<std::string, std::string> env{}; // SDL_AUDIODRIVER is "dummy" unless set here
    fs::path program{};                       // empty: this build's orvane-server
    fs::path cwd{}; // empty: the source tree (the web's assets/ are there)
};

// For a server whose memory a test measures: in a sanitizer build the allocator would hold
// freed blocks back for a while (256 MB by default), which says nothing about the server.
inline std::map<std::string, std::string> small_quarantine_env() {
    return {
        {"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}};
}

class ServerChild {
public:
    static ServerChildOptions web_mode() {
        ServerChildOptions o;
        o.web = true;
        return o;
    }

    // On a fresh empty directory of its own (DB_DIR and LIB_DIR both), started with --init.
    explicit ServerChild(ServerChildOptions options = {}) : own_dir_(std::make_unique<TempDir>()) {
        options.args.insert(options.args.begin(), "--init");
        start(own_dir_->path(), own_dir_->path(), std::move(options));
    }

    ServerChild(const fs::path& db_dir, const fs::path& lib_dir, ServerChildOptions options = {}) {
        start(db_dir, lib_dir, std::move(options));
    }

    // Waits until every listener is up, looking every `every`; false when the process ended
    // first or time ran out. The database is loaded before the listeners are bound, so a
    // listening port is a server ready to serve.
    bool wait_ready(std::chrono::milliseconds timeout,
                    std::chrono::microseconds every = std::chrono::milliseconds(10)) {
        const std::size_t wanted = (options_.tcp ? 1 : 0) + (options_.web ? 1 : 0);
        std::vector<int> ports;
        const bool up = wait_until(
            [&] {
                ports = listening_ports(child_->pid());
                return !child_->running() || ports.size() >= wanted;
            },
            timeout, every);
        if (!up || !child_->running() || ports.size() != wanted)
            return false;
        if (options_.tcp && options_.web) {
            // Of the two the web interface's is the one that answers HTTP.
            const bool first_is_web = answers_http(ports[0]);
            web_port_ = first_is_web ? ports[0] : ports[1];
            tcp_port_ = first_is_web ? ports[1] : ports[0];
        } else {
            (options_.web ? web_port_ : tcp_port_) = ports[0];
        }
        return true;
    }

    // For failure messages: how the process ended (if it did) and its standard error.
    std::string describe() {
        std::string text;
        if (auto r = child_->wait(std::chrono::milliseconds(0)))
            text = "exited with status " + std::to_string(r->exit_code) + ", signal " +
                   std::to_string(r->signal) + "\n";
        const std::string err = child_->err();
        constexpr std::size_t kShown = 4000; // of each end of a long log
        return text + "stderr:\n" +
               (err.size() <= 2 * kShown
                    ? err
                    : err.substr(0, kShown) + "\n[...]\n" + err.substr(err.size() - kShown));
    }

    int tcp_port() const { return tcp_port_; }
    int web_port() const { return web_port_; }
    int pid() const { return child_->pid(); }
    bool alive() { return child_->running(); }
    Child& child() { return *child_; }
    // The directory of the constructor without one (DB_DIR and LIB_DIR).
    const fs::path& dir() const { return own_dir_->path(); }

private:
    void start(const fs::path& db_dir, const fs::path& lib_dir, ServerChildOptions options) {
        options_ = std::move(options);
        std::vector<std::string> argv = options_.wrapper;
        const fs::path server =
            options_.program.empty() ? program("orvane-server") : options_.program;
        argv.insert(argv.end(), {server.string(), db_dir.string(), lib_dir.string()});
        argv.insert(argv.end(), options_.args.begin(), options_.args.end());
        if (options_.tcp)
            argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
        if (options_.web)
            argv.insert(argv.end(), {"--web", "127.0.0.1:0"});
        ProcessOptions process;
        process.env = options_.env;
        process.env.emplace("SDL_AUDIODRIVER", "dummy");
        process.cwd = options_.cwd.empty() ? source_dir() : options_.cwd;
        child_ = std::make_unique<Child>(argv, process);
    }

    // The TCP protocol closes a connection whose first line is a request line; HTTP answers.
    static bool answers_http(int port) {
        auto stream = connect_port(port);
        if (!stream || !stream->write_str("GET / HTTP/1.0\r\n\r\n").ok())
            return false;
        stream->set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        std::uint8_t buf[5] = {};
        auto got = stream->read_some(buf, sizeof buf);
        return got.ok() && *got > 0 && buf[0] == 'H';
    }

    std::unique_ptr<TempDir> own_dir_;
    ServerChildOptions options_;
    std::unique_ptr<Child> child_;
    int tcp_port_ = 0;
    int web_port_ = 0;
};

// The connections a server's log says it closed: the sum over its "[info] closing" lines.
inline std::size_t closed_connections(const std::string& err) {
    static const std::regex line(R"(\[info\] closing (\d+) connections, \d+ are still active)");
    std::size_t total = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        total += std::stoul((*it)[1]);
    return total;
}

} // namespace orvane::test
