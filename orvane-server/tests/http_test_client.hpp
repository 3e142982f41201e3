// A small blocking HTTP/1.1 client over POSIX sockets for the server's tests: one request per
// connection, and an event-stream reader that decodes chunks and splits events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace orvane::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A connected socket with time-limited reads; closed when destroyed.
class TcpConn {
public:
    TcpConn(int port);

    bool ok() const { return fd_.valid(); }
    bool send_all(const std::string& bytes);
    // Appends what arrives within the time-out; false on end of stream or error (and nothing
    // read), true when bytes arrived; on time-out true with nothing appended.
    bool read_some(std::string& out, std::chrono::milliseconds timeout);
    // Appends what arrives until `out` holds `needle`; false when it does not within the
    // time-out or the peer closes first.
    bool read_until(std::string& out, const std::string& needle, std::chrono::milliseconds timeout);
    // True when the peer closed (end of stream or reset) within the time-out.
    bool wait_closed(std::chrono::milliseconds timeout);
    void close() { fd_.reset(); }

private:
    orvane::UniqueFd fd_;
};

// Sends one request ("Connection: close") and reads the whole reply; nullopt on failure.
// `extra_headers` are full header lines without line ends; a User-Agent is sent unless
// `user_agent` is nullopt.
std::optional<HttpReply> http_request(int port, const std::string& method, const std::string& path,
                                      const std::vector<std::string>& extra_headers = {},
                                      const std::optional<std::string>& user_agent = "orvane-test",
                                      const std::string& body = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Parses a complete reply (headers, then a body by length, chunks or close).
std::optional<HttpReply> parse_reply(const std::string& raw);

// One item of an event stream: an event, or the keep-alive comment.
struct SseItem {
    bool comment = false;
    std::string name;
    std::string data; // data lines joined with "\n"
    std::string raw;  // the bytes of the item as sent
    std::chrono::steady_clock::time_point at;
};

class SseClient {
public:
    SseClient(int port, const std::string& path = "/sse",
              const std::optional<std::string>& user_agent = "orvane-test");
    // The reply head arrived within the time-out.
    bool open(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int status() const { return head_.status; }
    const HttpReply& head() const { return head_; }
    // The next item, or nullopt when none arrives in time or the stream ends.
    std::optional<SseItem> next(std::chrono::milliseconds timeout);
    // The next event, skipping keep-alive comments.
    std::optional<SseItem> next_event(std::chrono::milliseconds timeout);
    void close() { conn_.close(); }
    TcpConn& conn() { return conn_; }

private:
    bool decode_chunks();
    TcpConn conn_;
    std::string path_;
    std::optional<std::string> user_agent_;
    HttpReply head_;
    std::string raw_;     // bytes received, not yet decoded
    std::string decoded_; // stream body, not yet split into items
    bool chunked_ = true;
};

} // namespace orvane::test
