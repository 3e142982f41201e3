// The async runtime and HTTP/1.1 server that the web interface runs on.
//
// Runtime: a pool of worker threads that runs every connection and request handler.
// Router:  routes by method and path with typed path parameters, plus a GET fallback.
// Server:  an HTTP/1.1 listener serving one Router on one address.
// Response: an HTML or empty body, or a stream of server-sent events.
//
// Boost.Asio/Beast are used by the sources of this folder only; nothing of them shows here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace orvane::platform::http {

// ------------------------------------------------------------------------------------ runtime

class Runtime {
public:
    // Starts `workers` threads; 0 means the default, one per hardware thread.
    static Result<std::unique_ptr<Runtime>> create(std::size_t workers = 0);
    // Stops all work and joins the workers. Every Server of this runtime must be gone first.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::size_t worker_count() const;
    // Lends the calling thread to the runtime until stop() is called.
    void run();
    // Makes run() return and the workers end their work; thread-safe.
    void stop();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Runtime();
    std::unique_ptr<Impl> impl_;
};

// --------------------------------------------------------------------------- requests, replies

enum class Method { Get, Post, Other };

// How a path parameter is read: an unsigned 64-bit decimal number (an optional leading plus
// sign allowed) or text (percent-decoded, valid UTF-8).
enum class ParamKind { U64, Text };
using ParamValue = std::variant<std::uint64_t, std::string>;

struct Request {
    Method method = Method::Other;
    std::string path;               // the target without its query
    std::vector<ParamValue> params; // the path parameters, in pattern order
    // The User-Agent header, absent when missing, repeated or not visible ASCII text.
    std::optional<std::string> user_agent;
    std::string body;

    std::uint64_t u64_param(std::size_t i) const { return std::get<std::uint64_t>(params.at(i)); }
    const std::string& text_param(std::size_t i) const {
        return std::get<std::string>(params.at(i));
    }
};

// One server-sent event. The data is sent as one "data:" line per line; a line feed, a
// carriage return or the pair of both ends a line, so no data line ever holds a line break.
struct Event {
    std::string name;
    std::string data;
};

// The event-stream wire form of one event ("event:" line, "data:" lines, empty line).
std::string format_event(const Event& event);
// An event in its wire form, made once and shared by every stream that sends it.
using EventBytes = std::shared_ptr<const std::string>;
EventBytes make_event_bytes(const Event& event);
// Sent after this long without an event.
inline constexpr int kKeepAliveMillis = 250;
inline constexpr std::string_view kKeepAliveComment = ":\n\n";

// Makes a stream ask its source for the next event again soon. Callable from any thread, any
// number of times (calls while the stream is busy come to one); after the stream has ended it
// does nothing.
using Waker = std::function<void()>;

// Where an event stream's events come from. The stream asks next() when it starts, right after
// each event or keep-alive comment was sent, when woken, and when the keep-alive timer fires;
// never twice at once, always on a worker thread.
class EventSource {
public:
    struct Pending {}; // no event is ready now
    struct End {};     // no event will come: the stream closes its connection
    using Next = std::variant<EventBytes, Pending, End>;

    virtual ~EventSource() = default;
    // Called once, before the first next(), with the stream's waker.
    virtual void start(Waker wake) = 0;
    virtual Next next() = 0;
    // Asked when woken while an event is still being written: true ends the stream at once,
    // without waiting for the peer to take the rest.
    virtual bool ended() { return false; }
};

struct Response {
    int status = 200;
    std::string content_type; // none when empty
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set for an event stream: the body is ignored and the stream runs while the connection
    // lives; the source is dropped when the connection closes.
    std::shared_ptr<EventSource> events;

    static Response html(std::string body);
    static Response empty();
    // A status with a short plain-text body.
    static Response error(int status, std::string text);
    // Status 200, "text/event-stream", "no-cache".
    static Response event_stream(std::shared_ptr<EventSource> source);
};

// --------------------------------------------------------------------------------------- router

using Handler = std::function<Response(Request&)>;

class Router {
public:
    // `pattern` is a path whose segments are literal or ":name" parameters; `kinds` gives one
    // kind per parameter, in order (Text for any not given). Routes are tried in registration
    // order.
    Router& get(std::string pattern, Handler handler, std::vector<ParamKind> kinds = {});
    Router& post(std::string pattern, Handler handler, std::vector<ParamKind> kinds = {});
    // Answers GET for every path that no route claims; other methods there answer 405.
    Router& fallback_get(Handler handler);

    // Chooses the route: 405 when the path is served but not for this method, 400 when a
    // parameter does not parse (the handler does not run), 404 when nothing matches.
    Response handle(Request& request) const;

private:
    struct Route {
        Method method;
        std::vector<std::string> segments; // literal text, or ":name"
        std::vector<ParamKind> kinds;
        Handler handler;
    };
    void add(Method method, std::string pattern, Handler handler, std::vector<ParamKind> kinds);

    std::vector<Route> routes_;
    Handler fallback_get_;
};

// --------------------------------------------------------------------------------------- server

struct ServerLimits {
    std::size_t header_limit = 16 * 1024;
    std::size_t body_limit = 64 * 1024;
    int idle_timeout_ms = 30'000;         // per read of a request
    int write_timeout_ms = 30'000;        // per write of a response or event
    int keep_alive_ms = kKeepAliveMillis; // an event stream's comment after this long idle
    // Connections open at once; the newest past it are closed at once. 0: from the process's
    // descriptor limit.
    std::size_t max_connections = 0;
};

class Server {
public:
    // Binds to `address` ("IP:port", an IPv6 address in brackets) and starts serving the router
    // on the runtime. The error carries the system's text (for example "Address already in
    // use (errno 98)").
    static Result<Server> bind(Runtime& runtime, std::string_view address, Router router,
                               ServerLimits limits = {});
    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    // Stops accepting; open connections end with the runtime.
    ~Server();

    std::uint16_t port() const;
    // The bound address, "127.0.0.1:8080" or "[::1]:8080".
    std::string local_address() const;

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Parses and prints socket addresses the way bind reads them; nullopt when not an address.
std::optional<std::string> normalize_socket_address(std::string_view address);

} // namespace orvane::platform::http
