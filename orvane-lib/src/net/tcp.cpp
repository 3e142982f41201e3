/*
 * Parses numeric socket addresses and runs TCP connections and listeners over them. A parsed
 * SocketAddress carries the storage and length that connect and bind hand to the system; both
 * connect and accept yield a TcpStream with TCP_NODELAY set. Reads can be bounded by an absolute
 * deadline, by an idle time-out or by both, and writes by a time-out for the whole call. All of
 * these end in the same TimedOut error.
 */
#include "net/tcp.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include "util/parse.hpp"

namespace orvane::net {

// Accepts "a.b.c.d:port" and "[v6]:port" and gives nullopt for the rest; host names are not looked
// up. For "[::1]:80" the bracket closes at index 4, so the host is "::1" and the port text starts
// at index 6.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress out;
    out.text = std::string(text);
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        v6 = true;
    } else {
        // An IPv6 address without brackets is split at its last colon and then refused by the IPv4
        // parser below.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    // 65535 has five digits, so longer text is refused even if leading zeros would make its value
    // fit. Port 0 passes.
    if (port_text.empty() || port_text.size() > 5)
        return std::nullopt;
    const auto port = parse_digits_u64(port_text);
    if (!port || *port > 65535)
        return std::nullopt;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(*port));
        if (::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1)
            return std::nullopt;
        std::memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(*port));
        // inet_pton accepts only the dotted four-part form, as an address should be written.
        if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
            return std::nullopt;
        std::memcpy(&out.storage, &a, sizeof a);
        out.length = sizeof a;
    }
    return out;
}

// Applies to the whole process: a write to a closed pipe or socket then fails with EPIPE instead
// of ending the program.
void ignore_sigpipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

TcpStream::TcpStream(UniqueFd fd) : fd_(std::make_shared<UniqueFd>(std::move(fd))) {}

Result<TcpStream> TcpStream::connect(const SocketAddress& address) {
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::from_errno(errno);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                      address.length) == 0)
            break;
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
    // Sends small writes at once instead of holding them back to be merged. The result is ignored
    // because the connection works without it.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return TcpStream(std::move(fd));
}

namespace {

// Waits for `events` until the deadline; false on time-out.
Result<bool> wait_for(int fd, short events, std::optional<Deadline> deadline) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than one millisecond left counts as timed out.
            if (left.count() <= 0)
                return false;
            // poll takes an int; the cap, about 12 days, keeps a distant deadline from overflowing
            // it.
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, timeout_ms);
        // poll also returns above zero for an error or a hang-up; the caller's next recv or send
        // then reports it.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
}

Error timed_out() {
    return Error{ErrorKind::TimedOut, "connection timed out", ETIMEDOUT};
}

} // namespace

void TcpStream::set_read_idle_timeout(std::chrono::milliseconds timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval tv{};
    // 1500 ms is split into 1 second and 500,000 microseconds.
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    // Set only if the system took the option, because read_some relies on it to tell an idle
    // time-out from other causes of EAGAIN.
    read_idle_timeout_ =
        us > 0 && ::setsockopt(fd_->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

Result<std::size_t> TcpStream::read_some(std::uint8_t* dst, std::size_t max) {
    for (;;) {
        // The deadline is a fixed moment shared by successive reads, whereas the idle time-out
        // starts afresh with each recv. Once the deadline has passed, the read fails even if data
        // is waiting.
        if (read_deadline_) {
            ORVANE_TRY_ASSIGN(bool ready, wait_for(fd_->get(), POLLIN, read_deadline_));
            if (!ready)
                return timed_out();
        }
        ssize_t n = ::recv(fd_->get(), dst, max, 0);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && read_idle_timeout_)
            return timed_out();
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
}

Status TcpStream::write_all(const std::uint8_t* data, std::size_t size) {
    std::optional<Deadline> deadline;
    // Fixed once per call, so a peer that takes a few bytes at a time does not renew it.
    if (write_timeout_.count() > 0)
        deadline = std::chrono::steady_clock::now() + write_timeout_;
    while (size > 0) {
        // A blocking send could wait past the deadline. With MSG_DONTWAIT it returns EAGAIN when
        // the socket is full, and the waiting is done in wait_for.
        int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
        ssize_t n = ::send(fd_->get(), data, size, flags);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            ORVANE_TRY_ASSIGN(bool ready, wait_for(fd_->get(), POLLOUT, deadline));
            if (!ready)
                return timed_out();
            continue;
        }
        return Error::from_errno(errno);
    }
    return {};
}

// The descriptor stays open, so its number is not reused while another thread may still be blocked
// on it; on Linux such a recv wakes up.
void TcpStream::shutdown_both() {
    ::shutdown(fd_->get(), SHUT_RDWR);
}
// The peer sees the end of input, while this side can go on reading.
void TcpStream::shutdown_write() {
    ::shutdown(fd_->get(), SHUT_WR);
}

Result<TcpListener> TcpListener::bind(const SocketAddress& address) {
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::from_errno(errno);
    // Must come before bind: it lets a restarted listener take its port while old connections
    // linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        return Error::from_errno(errno);
    if (::listen(fd.get(), 128) != 0)
        return Error::from_errno(errno);
    return TcpListener(std::move(fd));
}

Result<TcpStream> TcpListener::accept() {
    for (;;) {
        // Setting close-on-exec within the call leaves no moment in which a child process could
        // inherit the connection.
        int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return TcpStream(UniqueFd(c));
        }
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
}

// Asks the system for the bound address, so a listener bound to port 0 learns the port it was
// given.
int TcpListener::port() const {
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&s), &len);
    if (s.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

} // namespace orvane::net
