// TCP sockets for the server's protocol and the client: addresses, listeners and streams.
// Writes never raise SIGPIPE; reads and writes can carry deadlines so no peer holds a thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include "load/bytes.hpp"
#include "util/unique_fd.hpp"

namespace orvane::net {

// "IPv4:port" or "[IPv6]:port", numeric only.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text;
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

using Deadline = std::chrono::steady_clock::time_point;

// A connected stream. Copies made with try_clone share the socket, which closes when the last
// copy is gone.
class TcpStream final : public load::ByteSource, public load::ByteSink {
public:
    using load::ByteSink::write_all;
    static Result<TcpStream> connect(const SocketAddress& address);
    explicit TcpStream(UniqueFd fd);

    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override;
    Status write_all(const std::uint8_t* data, std::size_t size) override;

    // Reads after this instant fail with ErrorKind::TimedOut; nullopt: wait for ever.
    void set_read_deadline(std::optional<Deadline> deadline) { read_deadline_ = deadline; }
    // Each read must bring a byte within this time, else it fails with ErrorKind::TimedOut;
    // zero: no limit. Kept by the socket itself (SO_RCVTIMEO), so it needs no descriptor of its
    // own to wait with, even when the process has none left.
    void set_read_idle_timeout(std::chrono::milliseconds timeout);
    // Each write_all must finish within this time; zero: no limit.
    void set_write_timeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }

    TcpStream try_clone() const { return TcpStream(fd_); }
    void shutdown_both();
    void shutdown_write();
    int fd() const { return fd_->get(); }

private:
    explicit TcpStream(std::shared_ptr<UniqueFd> fd) : fd_(std::move(fd)) {}
    std::shared_ptr<UniqueFd> fd_;
    std::optional<Deadline> read_deadline_;
    bool read_idle_timeout_ = false;
    std::chrono::milliseconds write_timeout_{0};
};

class TcpListener {
public:
    static Result<TcpListener> bind(const SocketAddress& address);
    Result<TcpStream> accept();
    // The bound port (useful when binding port 0).
    int port() const;
    int fd() const { return fd_.get(); }

private:
    explicit TcpListener(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Makes the process immune to SIGPIPE (writes to vanished peers return EPIPE instead).
void ignore_sigpipe();

} // namespace orvane::net
