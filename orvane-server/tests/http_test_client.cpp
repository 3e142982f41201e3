/*
 * Talks to a server on the loopback address and turns the bytes that come back into replies and
 * stream items. http_request collects bytes until the server closes and parses them once, while
 * SseClient keeps its connection open and moves bytes from raw_ through decoded_ into items,
 * holding the remainder for the next call. open() has to succeed before next(), because it removes
 * the reply head and settles whether the body is chunked. The waiting loops fix their deadline
 * once on the steady clock, so many small reads do not stretch the time-out.
 */
#include "http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace orvane::test {

using Clock = std::chrono::steady_clock;

// Failure shows only in ok(): the descriptor is left invalid and no exception is thrown, so check
// ok() before sending.
TcpConn::TcpConn(int port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid())
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fd_.reset();
        return;
    }
    int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool TcpConn::send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part: with 100 bytes and 60 taken, the next pass offers the last 40.
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would by default end the test process.
        ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpConn::read_some(std::string& out, std::chrono::milliseconds timeout) {
    if (!fd_.valid())
        return false;
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r == 0)
        return true;
    // An interrupted wait counts as a time-out, so callers loop again with the time they have
    // left.
    if (r < 0)
        return errno == EINTR;
    char buf[16384];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool TcpConn::read_until(std::string& out, const std::string& needle,
                         std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    // Searches all of out on each pass, so a needle split over two reads is found, and one already
    // present needs no read.
    while (out.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !read_some(out, left))
            return out.find(needle) != std::string::npos;
    }
    return true;
}

bool TcpConn::wait_closed(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    std::string sink;
    while (Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // At least 1 ms, because the clock moves on after the loop check and poll takes a negative
        // time-out as no limit.
        if (!read_some(sink, std::max(left, std::chrono::milliseconds(1))))
            return true;
        sink.clear();
    }
    return false;
}

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses the head; returns the offset of the body or npos while incomplete.
std::size_t parse_head(const std::string& raw, HttpReply& reply) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::string::npos;
    std::size_t line_end = raw.find("\r\n");
    std::string status_line = raw.substr(0, line_end);
    auto sp = status_line.find(' ');
    // For "HTTP/1.1 204 No Content" atoi starts after the first space and stops at the next,
    // giving 204.
    reply.status = sp == std::string::npos ? 0 : std::atoi(status_line.c_str() + sp + 1);
    std::size_t pos = line_end + 2;
    // end is where the last header's own line end begins, so find succeeds for every line here;
    // with no headers pos is already past end.
    while (pos < end) {
        std::size_t e = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        pos = e + 2;
    }
    return end + 4;
}

// Decodes complete chunks from `in` into `out`; false when the final chunk was seen.
bool decode_available_chunks(std::string& in, std::string& out) {
    while (true) {
        auto le = in.find("\r\n");
        if (le == std::string::npos)
            return true;
        std::size_t size = std::strtoul(in.substr(0, le).c_str(), nullptr, 16);
        if (size == 0)
            return false;
        // For "5\r\nhello\r\n" le is 1 and the chunk takes 1 + 2 + 5 + 2 = 10 bytes. Until all of
        // them are here the chunk stays in the input for a later call.
        if (in.size() < le + 2 + size + 2)
            return true;
        out.append(in, le + 2, size);
        in.erase(0, le + 2 + size + 2);
    }
}

} // namespace

std::optional<HttpReply> parse_reply(const std::string& raw) {
    HttpReply reply;
    std::size_t body = parse_head(raw, reply);
    if (body == std::string::npos)
        return std::nullopt;
    std::string rest = raw.substr(body);
    // Chunked framing wins over a length, as HTTP/1.1 requires; with neither, the body is
    // everything after the head.
    if (lower(reply.header("transfer-encoding")) == "chunked") {
        decode_available_chunks(rest, reply.body);
    } else if (!reply.header("content-length").empty()) {
        reply.body = rest.substr(0, std::stoul(reply.header("content-length")));
    } else {
        reply.body = rest;
    }
    return reply;
}

std::optional<HttpReply> http_request(int port, const std::string& method, const std::string& path,
                                      const std::vector<std::string>& extra_headers,
                                      const std::optional<std::string>& user_agent,
                                      const std::string& body, std::chrono::milliseconds timeout) {
    TcpConn conn(port);
    if (!conn.ok())
        return std::nullopt;
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (user_agent)
        req += "User-Agent: " + *user_agent + "\r\n";
    for (const auto& h : extra_headers)
        req += h + "\r\n";
    // A POST without a body still states a length of 0.
    if (!body.empty() || method == "POST")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    if (!conn.send_all(req))
        return std::nullopt;
    std::string raw;
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (!conn.read_some(raw, std::max(left, std::chrono::milliseconds(1))))
            return parse_reply(raw); // closed by the server: the reply is complete
    }
    return std::nullopt;
}

SseClient::SseClient(int port, const std::string& path, const std::optional<std::string>& ua)
    : conn_(port), path_(path), user_agent_(ua) {}

bool SseClient::open(std::chrono::milliseconds timeout) {
    if (!conn_.ok())
        return false;
    std::string req =
        "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (user_agent_)
        req += "User-Agent: " + *user_agent_ + "\r\n";
    req += "\r\n";
    if (!conn_.send_all(req))
        return false;
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        std::size_t body = parse_head(raw_, head_);
        if (body != std::string::npos) {
            // Only the head goes; bytes behind it may already hold the first events.
            raw_.erase(0, body);
            chunked_ = lower(head_.header("transfer-encoding")) == "chunked";
            return true;
        }
        if (!conn_.read_some(raw_, std::chrono::milliseconds(50)))
            return parse_head(raw_, head_) != std::string::npos;
    }
    return false;
}

bool SseClient::decode_chunks() {
    if (!chunked_) {
        decoded_ += raw_;
        raw_.clear();
        return true;
    }
    return decode_available_chunks(raw_, decoded_);
}

std::optional<SseItem> SseClient::next(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (true) {
        // Decoding comes before waiting, so an item already received is returned without a read,
        // even with a zero time-out.
        decode_chunks();
        auto sep = decoded_.find("\n\n");
        if (sep != std::string::npos) {
            SseItem item;
            item.at = Clock::now();
            item.raw = decoded_.substr(0, sep + 2);
            decoded_.erase(0, sep + 2);
            // Keeps one of the two newlines, so every line ends in "\n" and find cannot miss.
            // "event:queue\ndata:a\ndata:b\n\n" gives the name "queue" and the data "a\nb".
            std::string block = item.raw.substr(0, item.raw.size() - 1);
            bool first_data = true;
            std::size_t pos = 0;
            while (pos < block.size()) {
                std::size_t e = block.find('\n', pos);
                std::string line = block.substr(pos, e - pos);
                pos = e + 1;
                if (line.rfind(":", 0) == 0) {
                    item.comment = true;
                } else if (line.rfind("event:", 0) == 0) {
                    item.name = line.substr(6);
                } else if (line.rfind("data:", 0) == 0) {
                    // A flag rather than a test for empty data, because the first data line may
                    // itself be empty and still needs its newline.
                    if (!first_data)
                        item.data += "\n";
                    item.data += line.substr(5);
                    first_data = false;
                }
            }
            return item;
        }
        auto now = Clock::now();
        if (now >= end)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (!conn_.read_some(raw_, std::max(left, std::chrono::milliseconds(1))))
            return std::nullopt;
    }
}

std::optional<SseItem> SseClient::next_event(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    // One deadline covers all skipped comments, so a stream of keep-alives alone cannot prolong
    // the wait.
    while (Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        auto item = next(std::max(left, std::chrono::milliseconds(1)));
        if (!item)
            return std::nullopt;
        if (!item->comment)
            return item;
    }
    return std::nullopt;
}

} // namespace orvane::test
