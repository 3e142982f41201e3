// orvane-server as a child process that binds port 0 itself; the tests read the ports back from
// /proc. Also what several tests need around it: its CPU time, a main client that reads its
// initial state, and the database file it wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "load/bytes.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"

namespace orvane::test {

struct ServerChildOptions {
    std::vector<std::string> args; // after DB_DIR and LIB_DIR, e.g. {"--init"}
    bool tcp = true;
    bool web = false;
    // A program that runs the server in its own process, e.g. {"prlimit", "--nofile=200", "--"}.
    std::vector<std::string> wrapper;
    std::map<std::string, std::string> env;
};

inline std::optional<net::TcpStream> connect_port(int port) {
    auto address = net::parse_socket_address("127.0.0.1:" + std::to_string(port));
    auto stream = net::TcpStream::connect(*address);
    if (!stream.ok())
        return std::nullopt;
    return std::move(stream).value();
}

class ServerChild {
public:
    static ServerChildOptions web_mode() {
        ServerChildOptions o;
        o.web = true;
        return o;
    }

    ServerChild(const fs::path& db_dir, const fs::path& lib_dir, ServerChildOptions options = {})
        : options_(std::move(options)) {
        std::vector<std::string> argv = options_.wrapper;
        argv.insert(argv.end(),
                    {program("orvane-server").string(), db_dir.string(), lib_dir.string()});
        argv.insert(argv.end(), options_.args.begin(), options_.args.end());
        if (options_.tcp)
            argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
        if (options_.web)
            argv.insert(argv.end(), {"--web", "127.0.0.1:0"});
        ProcessOptions process;
        process.env = options_.env;
        process.env.emplace("SDL_AUDIODRIVER", "dummy");
        process.cwd = source_dir(); // the web interface's templates are in assets/
        child_ = std::make_unique<Child>(argv, process);
    }

    // Waits until every listener is up; false when the process ended first or time ran out.
    bool wait_ready(std::chrono::milliseconds timeout) {
        std::size_t wanted = (options_.tcp ? 1 : 0) + (options_.web ? 1 : 0);
        std::vector<int> ports;
        bool up = wait_until(
            [&] {
                ports = listening_ports(child_->pid());
                return !child_->running() || ports.size() >= wanted;
            },
            timeout);
        if (!up || !child_->running() || ports.size() != wanted)
            return false;
        for (int port : ports) {
            bool web = (options_.tcp && options_.web) ? answers_http(port) : options_.web;
            if (web)
                web_port_ = port;
            else
                tcp_port_ = port;
        }
        return true;
    }

    // For failure messages: how the process ended (if it did) and its standard error.
    std::string describe() {
        std::string text;
        if (auto r = child_->wait(std::chrono::milliseconds(0)))
            text = "exited with status " + std::to_string(r->exit_code) + ", signal " +
                   std::to_string(r->signal) + "\n";
        return text + "stderr:\n" + child_->err().substr(0, 4000);
    }

    int tcp_port() const { return tcp_port_; }
    int web_port() const { return web_port_; }
    int pid() const { return child_->pid(); }
    bool alive() { return child_->running(); }
    Child& child() { return *child_; }

private:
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

    ServerChildOptions options_;
    std::unique_ptr<Child> child_;
    int tcp_port_ = 0;
    int web_port_ = 0;
};

// User plus system CPU time of a process, in seconds (from /proc/PID/stat).
inline double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) // fields 3 to 13
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A main client: connects, announces itself and reads commands with a deadline.
class MainClient {
public:
    explicit MainClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto stream = connect_port(port);
        if (!stream)
            return;
        stream_ = std::make_unique<net::TcpStream>(std::move(*stream));
        stream_->set_read_deadline(std::chrono::steady_clock::now() + timeout);
        reader_ = std::make_unique<load::BufReader>(*stream_, 8192);
        (void)stream_->write_str("main\n");
    }
    bool connected() const { return stream_ != nullptr; }
    Result<proto::Command> read() {
        if (!reader_)
            return Error{ErrorKind::Closed, "not connected", 0};
        return proto::Command::from_bytes(*reader_);
    }
    // Reads up to the end of the initial state; false on an error or the deadline.
    bool read_initial_state() {
        for (;;) {
            auto c = read();
            if (!c.ok())
                return false;
            if (c->is<proto::Command::InitComplete>())
                return true;
        }
    }
    Status send(const proto::Command& c) { return stream_->write_all(load::to_bytes_vec(c)); }
    net::TcpStream& stream() { return *stream_; }

private:
    std::unique_ptr<net::TcpStream> stream_; // the reader holds on to it: it must not move
    std::unique_ptr<load::BufReader> reader_;
};

} // namespace orvane::test
