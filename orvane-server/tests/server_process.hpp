// orvane-server as a child process serving TCP on 127.0.0.1, and what tests read about it:
// its resident memory, its open descriptors, and whether a new main client is served.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "load/bytes.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"

namespace orvane::test {

// Resident memory of a process in KiB (VmRSS), or -1 when it cannot be read.
inline long rss_kib(int pid) { return proc_status_field(pid, "VmRSS"); }

// Open descriptors of a process, or -1.
inline int fd_count(int pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

inline std::optional<net::TcpStream> connect_to(int port) {
    auto address = net::parse_socket_address("127.0.0.1:" + std::to_string(port));
    if (!address)
        return std::nullopt;
    auto stream = net::TcpStream::connect(*address);
    if (!stream.ok())
        return std::nullopt;
    return std::move(stream).value();
}

// Connects as a main client and reads commands up to InitComplete, all within `timeout`.
// Gives the number of songs of the initial state, or nullopt (with the reason in `why`).
inline std::optional<std::size_t> initial_state_songs(int port, std::chrono::milliseconds timeout,
                                                      std::string* why = nullptr) {
    auto fail = [&](std::string reason) -> std::optional<std::size_t> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    auto stream = connect_to(port);
    if (!stream)
        return fail("cannot connect");
    stream->set_read_deadline(std::chrono::steady_clock::now() + timeout);
    stream->set_write_timeout(timeout);
    if (!stream->write_str("main\n").ok())
        return fail("cannot send the first line");
    load::BufReader reader(*stream, 8192);
    std::optional<std::size_t> songs;
    for (;;) {
        auto cmd = proto::Command::from_bytes(reader);
        if (!cmd.ok())
            return fail("reading the initial state: " + cmd.error().message);
        if (const auto* sync = cmd->as<proto::Command::SyncDatabase>())
            songs = sync->songs.size();
        if (cmd->is<proto::Command::InitComplete>())
            return songs ? songs : fail("no SyncDatabase before InitComplete");
    }
}

// The server program on a port of its own choosing (port 0, read back once it listens).
// Killed with SIGKILL when destroyed.
class ServerProcess {
public:
    ServerProcess(const fs::path& db_dir, const fs::path& lib_dir,
                  std::map<std::string, std::string> env = {},
                  std::vector<std::string> extra_args = {}) {
        ProcessOptions options;
        options.env = std::move(env);
        options.env.emplace("SDL_AUDIODRIVER", "dummy");
        std::vector<std::string> argv{program("orvane-server").string(), db_dir.string(),
                                      lib_dir.string(), "--tcp", "127.0.0.1:0"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        child_ = std::make_unique<Child>(argv, options);
    }

    // True once the listener accepts connections (the library is loaded by then); port() is
    // known from then on.
    bool wait_ready(std::chrono::milliseconds timeout) {
        const auto port = wait_for_listening_port(*child_, timeout);
        if (!port)
            return false;
        port_ = *port;
        return wait_until([&] { return !child_->running() || connect_to(port_).has_value(); },
                          timeout) &&
               child_->running();
    }

    // For failure messages: how the process ended (if it did) and its standard error.
    std::string describe() {
        std::string text;
        if (auto r = child_->wait(std::chrono::milliseconds(0)))
            text = "exited with status " + std::to_string(r->exit_code) + ", signal " +
                   std::to_string(r->signal) + "\n";
        return text + "stderr:\n" + child_->err();
    }

    int port() const { return port_; }
    int pid() const { return child_->pid(); }
    bool alive() { return child_->running(); }
    Child& child() { return *child_; }

private:
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

} // namespace orvane::test
