// Clients of a server under test over loopback TCP: the one way tests connect (with socket
// options where a test needs a small window), a client that announces itself and reads commands
// with a deadline, and what a test reads about a connection: bytes waiting to be read, whether
// the server ended it, and the server's end of it in the socket tables.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "load/bytes.hpp"
#include "load/to_from_bytes.hpp"
#include "net/tcp.hpp"
#include "proto/command.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace orvane::test {

struct SocketOptions {
    int receive_buffer = 0; // SO_RCVBUF, set before connecting; 0: the system's
    int segment_size = 0;   // TCP_MAXSEG; 0: loopback's own (64 KiB)
};

// A connection to 127.0.0.1:`port`; nullopt when it cannot be made.
inline std::optional<net::TcpStream> connect_port(int port, SocketOptions options = {}) {
    auto address = net::parse_socket_address("127.0.0.1:" + std::to_string(port));
    if (!address)
        return std::nullopt;
    if (options.receive_buffer <= 0 && options.segment_size <= 0) {
        auto stream = net::TcpStream::connect(*address);
        if (!stream.ok())
            return std::nullopt;
        return std::move(stream).value();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (options.receive_buffer > 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                     sizeof options.receive_buffer);
    if (options.segment_size > 0)
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_MAXSEG, &options.segment_size,
                     sizeof options.segment_size);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage),
                      address->length) == 0)
            break;
        if (errno != EINTR)
            return std::nullopt;
    }
    return net::TcpStream(std::move(fd));
}

// Reads commands up to InitComplete, the end of a main client's initial state; `songs` gets the
// size of the SyncDatabase's song list when one came.
inline Status read_initial_state(load::BufReader& reader,
                                 std::optional<std::size_t>* songs = nullptr) {
    for (;;) {
        auto c = proto::Command::from_bytes(reader);
        if (!c.ok())
            return c.take_error();
        if (const auto* sync = c->as<proto::Command::SyncDatabase>(); sync && songs)
            *songs = sync->songs.size();
        if (c->is<proto::Command::InitComplete>())
            return {};
    }
}

// A connection that announces itself with `first_line` (none when empty); every read must end
// within `timeout` of the start, and every write within `timeout`, so no test hangs.
class TestClient {
public:
    TestClient(int port, const std::string& first_line,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto stream = connect_port(port);
        if (!stream) {
            ADD_FAILURE() << "cannot connect to port " << port;
            return;
        }
        stream_ = std::make_unique<net::TcpStream>(std::move(*stream));
        stream_->set_read_deadline(std::chrono::steady_clock::now() + timeout);
        stream_->set_write_timeout(timeout);
        reader_ = std::make_unique<load::BufReader>(*stream_, 8192);
        if (!first_line.empty())
            (void)write(first_line);
    }

    bool connected() const { return stream_ != nullptr; }
    Status write(const std::string& bytes) {
        return stream_ ? stream_->write_str(bytes) : not_connected();
    }
    Status write(const load::Bytes& bytes) {
        return stream_ ? stream_->write_all(bytes) : not_connected();
    }
    Status send(const proto::Command& c) { return write(load::to_bytes_vec(c)); }
    Result<proto::Command> read() {
        if (!reader_)
            return not_connected();
        return proto::Command::from_bytes(*reader_);
    }
    // Reads commands until `done` holds for one and gives that one; nullopt at the end, an
    // error or the deadline.
    template <class F> std::optional<proto::Command> read_until(F done) {
        for (;;) {
            auto c = read();
            if (!c.ok())
                return std::nullopt;
            if (done(*c))
                return std::move(c).value();
        }
    }
    // Reads commands until one of kind K arrives (skipping others).
    template <class K> std::optional<proto::Command> read_until() {
        return read_until([](const proto::Command& c) { return c.is<K>(); });
    }
    // Reads up to the end of the initial state; false on an error or the deadline.
    bool read_initial_state() { return reader_ && test::read_initial_state(*reader_).ok(); }

    load::BufReader& reader() { return *reader_; }
    net::TcpStream& stream() { return *stream_; }

private:
    static Error not_connected() { return Error{ErrorKind::Closed, "not connected", 0}; }

    std::unique_ptr<net::TcpStream> stream_; // the reader holds on to it: it must not move
    std::unique_ptr<load::BufReader> reader_;
};

// Connects as a main client and reads commands up to InitComplete, all within `timeout`.
// Gives the number of songs of the initial state, or nullopt (with the reason in `why`).
inline std::optional<std::size_t> initial_state_songs(int port, std::chrono::milliseconds timeout,
                                                      std::string* why = nullptr) {
    auto fail = [&](std::string reason) -> std::optional<std::size_t> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    auto stream = connect_port(port);
    if (!stream)
        return fail("cannot connect");
    stream->set_read_deadline(std::chrono::steady_clock::now() + timeout);
    stream->set_write_timeout(timeout);
    if (!stream->write_str("main\n").ok())
        return fail("cannot send the first line");
    load::BufReader reader(*stream, 8192);
    std::optional<std::size_t> songs;
    if (auto read = read_initial_state(reader, &songs); !read.ok())
        return fail("reading the initial state: " + read.error().message);
    return songs ? songs : fail("no SyncDatabase before InitComplete");
}

// Bytes that arrived on the socket and wait to be read.
inline int unread_bytes(const net::TcpStream& stream) {
    int n = 0;
    return ::ioctl(stream.fd(), FIONREAD, &n) == 0 ? n : 0;
}

// True when the server ends the connection (end of input or reset) within `timeout`; whatever
// it sends before is skipped.
inline bool closed_by_server(net::TcpStream& stream, std::chrono::milliseconds timeout) {
    stream.set_read_deadline(std::chrono::steady_clock::now() + timeout);
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        auto n = stream.read_some(buf.data(), buf.size());
        if (!n.ok())
            return n.error().kind != ErrorKind::TimedOut;
        if (*n == 0)
            return true;
    }
}

// True when the server ends the connection within `timeout` without sending a byte.
inline bool ended_without_a_byte(net::TcpStream& stream, std::chrono::milliseconds timeout) {
    stream.set_read_deadline(std::chrono::steady_clock::now() + timeout);
    std::uint8_t byte;
    auto n = stream.read_some(&byte, 1);
    return n.ok() ? *n == 0 : n.error().kind != ErrorKind::TimedOut;
}

// The port this end of the connection is bound to.
inline int local_port(const net::TcpStream& stream) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(stream.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// The server's end of the connection `peer` made to its port, as the socket tables of the
// server's process show it; nullopt once the entry is gone.
inline std::optional<TcpSocket> server_end_of(int server_pid, int server_port,
                                              const net::TcpStream& peer) {
    const int peer_port = local_port(peer);
    for (const TcpSocket& s : tcp_sockets(server_pid))
        if (s.local_port == server_port && s.remote_port == peer_port)
            return s;
    return std::nullopt;
}

} // namespace orvane::test
