// The runtime's worker pool and the HTTP/1.1 server on Boost.Asio/Beast.
//
// Every connection is a Session on its own strand: read a request (bounded in size and time),
// run the router on the strand's worker thread, write the response, and read the next one.
// An event-stream response turns the session into a pump that asks its source for events, one
// write at a time, with a keep-alive timer, while a read on the socket notices the peer going.
// The source wakes the pump when it has an event, from whichever thread queued it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/tcp.hpp"
#include "platform/http/http.hpp"
#include "util/fd_limit.hpp"
#include "util/log.hpp"

namespace orvane::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// ------------------------------------------------------------------------------------ runtime

struct Runtime::Impl {
    explicit Impl(int hint) : ioc(hint) {}
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
    std::vector<std::thread> workers;
};

namespace {

// A handler that throws must not take its worker thread (and with it the program) down.
void run_loop(asio::io_context& ioc) {
    while (true) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            log::error(std::string("http runtime: ") + e.what());
        }
    }
}

} // namespace

Runtime::Runtime() = default;

Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t workers) {
    // hardware_concurrency may report 0 when the count is unknown, hence the floor of one worker.
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> rt(new Runtime());
    try {
        rt->impl_ = std::make_unique<Impl>(static_cast<int>(workers + 1));
        // Workers point at the io_context inside the heap-allocated Impl, so handing the
        // unique_ptr to the caller leaves the pointer valid. If the third of four threads fails to
        // start, the catch below stops the context so that the first two can be joined.
        for (std::size_t i = 0; i < workers; ++i)
            rt->impl_->workers.emplace_back([ioc = &rt->impl_->ioc] { run_loop(*ioc); });
    } catch (const std::system_error& e) {
        if (rt->impl_)
            rt->stop(); // the destructor joins the workers already started
        return Error::other(e.what());
    }
    return rt;
}

Runtime::~Runtime() {
    if (!impl_)
        return;
    // Stopping must come before joining, or join would wait on workers that the guard holds in
    // run(). A worker must not destroy the Runtime, since a thread cannot join itself.
    stop();
    for (auto& t : impl_->workers)
        if (t.joinable())
            t.join();
}

std::size_t Runtime::worker_count() const {
    return impl_->workers.size();
}

void Runtime::run() {
    run_loop(impl_->ioc);
}

void Runtime::stop() {
    // Queued handlers are not drained: run() returns as soon as it can, and handlers left over are
    // destroyed with the io_context, which also releases the sessions they own.
    impl_->guard.reset();
    impl_->ioc.stop();
}

// ------------------------------------------------------------------------------------ session

namespace {

bool visible_header_text(std::string_view v) {
    for (char c : v) {
        auto u = static_cast<unsigned char>(c);
        // Tab and 0x20 to 0x7E pass. DEL and bytes from 0x80 up fail, so a UTF-8 "é" (0xC3 0xA9)
        // rejects the whole value; an empty value passes.
        if (!(u == '\t' || (u >= 0x20 && u < 0x7F)))
            return false;
    }
    return true;
}

Request to_request(const bhttp::request<bhttp::string_body>& req) {
    Request r;
    switch (req.method()) {
    case bhttp::verb::get:
        r.method = Method::Get;
        break;
    case bhttp::verb::post:
        r.method = Method::Post;
        break;
    default:
        r.method = Method::Other;
        break;
    }
    std::string_view target(req.target().data(), req.target().size());
    // "/queue?x=1" becomes "/queue". Without a '?', find gives npos and substr keeps the whole
    // target. Percent escapes stay undecoded.
    r.path = std::string(target.substr(0, target.find('?')));
    auto [first, last] = req.equal_range(bhttp::field::user_agent);
    // The header counts only when it occurs exactly once; with none, or with two, user_agent keeps
    // its default.
    if (first != last && std::next(first) == last) {
        std::string_view v(first->value().data(), first->value().size());
        if (visible_header_text(v))
            r.user_agent = std::string(v);
    }
    r.body = req.body();
    return r;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    // `slot` counts the session as open for as long as it lives.
    Session(tcp::socket&& socket, std::shared_ptr<const Router> router, ServerLimits limits,
            std::shared_ptr<void> slot)
        : stream_(std::move(socket)), buffer_(limits.header_limit + limits.body_limit + 4096),
          router_(std::move(router)), limits_(limits), slot_(std::move(slot)) {}
    ~Session() {
        if (stream_state_)
            stream_state_->wake->detach();
    }

    void start() {
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Session::do_read, shared_from_this()));
    }

private:
    // How other threads reach a stream's strand. At most one wake-up is in flight. When the
    // stream ends the link lets go of the strand, so a waker kept for longer (by a source that
    // outlives the runtime) neither posts to nor holds on to a runtime that is going away.
    struct WakeLink {
        std::mutex mutex;
        bool attached = true;
        bool posted = false;
        asio::any_io_executor executor;
        std::weak_ptr<Session> session;

        void wake(const std::shared_ptr<WakeLink>& self) {
            std::lock_guard lock(mutex);
            if (!attached || posted)
                return;
            posted = true;
            asio::post(executor, [self] {
                {
                    std::lock_guard relock(self->mutex);
                    self->posted = false;
                }
                if (auto alive = self->session.lock())
                    alive->on_wake();
            });
        }
        void detach() {
            asio::any_io_executor released; // let go of outside the lock
            std::lock_guard lock(mutex);
            attached = false;
            released = std::move(executor);
        }
    };

    // Everything an event stream needs while it runs.
    struct Stream {
        explicit Stream(const asio::any_io_executor& ex) : timer(ex) {}
        std::shared_ptr<EventSource> source;
        std::shared_ptr<WakeLink> wake;
        bool chunked = true;
        bhttp::response<bhttp::empty_body> head;
        std::optional<bhttp::response_serializer<bhttp::empty_body>> serializer;
        asio::steady_timer timer;
        bool timer_waiting = false;
        bool writing = false;
        SteadyClock::time_point keep_alive_at;
        EventBytes pending; // the bytes being written, shared with other streams
        std::array<char, 1024> discard{};
        bool closed = false;
    };

    // ------------------------------------------------------------- plain request/response

    void do_read() {
        // A Beast parser handles one message, so each request gets a new one. buffer_ is kept,
        // because it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_limit));
        parser_->body_limit(limits_.body_limit);
        // One deadline covers both the wait for a request and the reading of its header and body.
        stream_.expires_after(milliseconds(limits_.idle_timeout_ms));
        bhttp::async_read(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == bhttp::error::end_of_stream)
            return shut_down();
        if (ec == bhttp::error::body_limit)
            return write_response(Response::error(413, "Payload Too Large"), 11, false);
        if (ec == bhttp::error::header_limit || ec == asio::error::no_buffer_space)
            return write_response(Response::error(431, "Request Header Fields Too Large"), 11,
                                  false);
        if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
            return write_response(Response::error(400, "Bad Request"), 11, false);
        if (ec)
            return stream_.close(); // timed out, reset, ...

        const auto& req = parser_->get();
        unsigned version = req.version();
        bool keep_alive = req.keep_alive();
        Request request = to_request(req);
        Response response;
        try {
            response = router_->handle(request);
        } catch (const std::exception& e) {
            log::error(std::string("request handler failed: ") + e.what());
            return stream_.close();
        }
        if (response.events)
            return start_stream(std::move(response), version);
        write_response(std::move(response), version, keep_alive);
    }

    void write_response(Response r, unsigned version, bool keep_alive) {
        // async_write only refers to the message, so the completion handler holds a shared_ptr to
        // it until the write is over.
        auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(r.status), version);
        if (!r.content_type.empty())
            res->set(bhttp::field::content_type, r.content_type);
        // set replaces a field of the same name: the last duplicate wins, and a Content-Type in
        // headers overrides content_type.
        for (const auto& [name, value] : r.headers)
            res->set(name, value);
        res->body() = std::move(r.body);
        res->keep_alive(keep_alive);
        // Derives Content-Length from the body, so it must follow the move above; a 5-byte body
        // gives 5.
        res->prepare_payload();
        stream_.expires_after(milliseconds(limits_.write_timeout_ms));
        bhttp::async_write(stream_, *res,
                           [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                               self->on_write(ec, res->need_eof());
                           });
    }

    void on_write(beast::error_code ec, bool close) {
        if (ec)
            return stream_.close();
        if (close)
            return shut_down();
        do_read();
    }

    void shut_down() {
        // Errors are ignored, as the peer may be gone already. No new operation starts here, so
        // the session is released once the calling handler returns.
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // ----------------------------------------------------------------------- event stream

    void start_stream(Response r, unsigned version) {
        stream_state_ = std::make_unique<Stream>(stream_.get_executor());
        Stream& s = *stream_state_;
        s.source = std::move(r.events);
        s.wake = std::make_shared<WakeLink>();
        s.wake->executor = stream_.get_executor();
        s.wake->session = weak_from_this();
        // HTTP/1.0 has no chunks: the stream is the rest of the connection.
        s.chunked = version >= 11;
        s.head.result(static_cast<bhttp::status>(r.status));
        s.head.version(version);
        if (!r.content_type.empty())
            s.head.set(bhttp::field::content_type, r.content_type);
        for (const auto& [name, value] : r.headers)
            s.head.set(name, value);
        s.head.keep_alive(s.chunked);
        if (s.chunked)
            s.head.chunked(true);
        s.serializer.emplace(s.head);
        stream_.expires_after(milliseconds(limits_.write_timeout_ms));
        bhttp::async_write_header(
            stream_, *s.serializer,
            beast::bind_front_handler(&Session::on_stream_header, shared_from_this()));
    }

    void on_stream_header(beast::error_code ec, std::size_t) {
        if (ec)
            return close_stream();
        Stream& s = *stream_state_;
        watch_peer();
        s.keep_alive_at = SteadyClock::now() + milliseconds(limits_.keep_alive_ms);
        try {
            s.source->start([link = s.wake] { link->wake(link); });
        } catch (const std::exception& e) {
            log::error(std::string("event stream failed: ") + e.what());
            return close_stream();
        }
        pump();
    }

    // The peer sends nothing more on a stream; its end (or any error) closes the stream at
    // once instead of at a later failed write. Stray bytes are read and dropped.
    void watch_peer() {
        Stream& s = *stream_state_;
        stream_.socket().async_read_some(
            asio::buffer(s.discard),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->close_stream();
                if (!self->stream_state_->closed)
                    self->watch_peer();
            });
    }

    // Asks the source for its next event; without one, waits for the keep-alive timer or a
    // wake-up, whichever comes first.
    void pump() {
        Stream& s = *stream_state_;
        if (s.closed || s.writing || s.timer_waiting)
            return;
        EventSource::Next next;
        try {
            next = s.source->next();
        } catch (const std::exception& e) {
            log::error(std::string("event stream failed: ") + e.what());
            return close_stream();
        }
        if (auto* bytes = std::get_if<EventBytes>(&next); bytes && *bytes)
            return write_stream(std::move(*bytes));
        if (std::holds_alternative<EventSource::End>(next))
            return close_stream();
        if (SteadyClock::now() >= s.keep_alive_at)
            return write_stream(keep_alive_bytes());
        s.timer.expires_at(s.keep_alive_at);
        s.timer_waiting = true;
        // Fired or cancelled by a wake-up: either way the source is asked again.
        s.timer.async_wait([self = shared_from_this()](beast::error_code) {
            self->stream_state_->timer_waiting = false;
            self->pump();
        });
    }

    // On the strand, after a waker was called.
    void on_wake() {
        if (!stream_state_)
            return;
        Stream& s = *stream_state_;
        if (s.closed)
            return;
        if (s.timer_waiting)
            s.timer.cancel(); // its handler asks the source
        else if (s.writing && s.source->ended())
            close_stream();
        // Otherwise a write is under way, and the source is asked when it is done.
    }

    static const EventBytes& keep_alive_bytes() {
        static const EventBytes bytes = std::make_shared<const std::string>(kKeepAliveComment);
        return bytes;
    }

    void write_stream(EventBytes bytes) {
        Stream& s = *stream_state_;
        s.pending = std::move(bytes);
        s.writing = true;
        stream_.expires_after(milliseconds(limits_.write_timeout_ms));
        auto done = beast::bind_front_handler(&Session::on_stream_written, shared_from_this());
        if (s.chunked)
            asio::async_write(stream_, bhttp::make_chunk(asio::buffer(*s.pending)),
                              std::move(done));
        else
            asio::async_write(stream_, asio::buffer(*s.pending), std::move(done));
    }

    void on_stream_written(beast::error_code ec, std::size_t) {
        Stream& s = *stream_state_;
        s.writing = false;
        s.pending.reset();
        if (ec)
            return close_stream();
        s.keep_alive_at = SteadyClock::now() + milliseconds(limits_.keep_alive_ms);
        pump();
    }

    // Drops the source at once, so the stream's channel reports closed to its senders.
    void close_stream() {
        Stream& s = *stream_state_;
        if (s.closed)
            return;
        s.closed = true;
        s.wake->detach();
        s.timer.cancel();
        stream_.close();
        s.source = nullptr;
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<const Router> router_;
    ServerLimits limits_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::unique_ptr<Stream> stream_state_;
    std::shared_ptr<void> slot_;
};

// The same address syntax as the TCP protocol's: "IPv4:port" or "[IPv6]:port", numeric only.
std::optional<tcp::endpoint> parse_endpoint(std::string_view text) {
    auto parsed = net::parse_socket_address(text);
    if (!parsed)
        return std::nullopt;
    tcp::endpoint ep;
    std::memcpy(ep.data(), &parsed->storage, parsed->length);
    ep.resize(parsed->length);
    return ep;
}

std::string endpoint_text(const tcp::endpoint& ep) {
    if (ep.address().is_v6())
        return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

Error system_error(const boost::system::error_code& ec) {
    // Only values of the system category are errno numbers; other categories number their errors
    // differently, so just their text is kept.
    if (ec.category() == boost::system::system_category())
        return Error::from_errno(ec.value());
    return Error::other(ec.message());
}

} // namespace

// ------------------------------------------------------------------------------------- server

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(asio::io_context& ctx, std::shared_ptr<const Router> r, ServerLimits l)
        : ioc(ctx), acceptor(asio::make_strand(ctx)), retry(acceptor.get_executor()),
          router(std::move(r)), limits(l) {}

    void do_accept() {
        acceptor.async_accept(asio::make_strand(ioc),
                              beast::bind_front_handler(&Impl::on_accept, shared_from_this()));
    }

    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors and the like: accepting again at once would only spin.
            retry.expires_after(milliseconds(100));
            retry.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e)
                    self->do_accept();
            });
            return;
        }
        if (open_sessions->load() >= max_sessions) {
            // Refuse the newest, so that idle peers cannot take every descriptor.
            beast::error_code ignored;
            socket.close(ignored);
            return do_accept();
        }
        ++*open_sessions;
        std::shared_ptr<void> slot(open_sessions.get(),
                                   [count = open_sessions](void*) { --*count; });
        std::make_shared<Session>(std::move(socket), router, limits, std::move(slot))->start();
        do_accept();
    }

    asio::io_context& ioc;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::shared_ptr<const Router> router;
    ServerLimits limits;
    tcp::endpoint local;
    std::size_t max_sessions = limits.max_connections ? limits.max_connections : connection_cap();
    std::shared_ptr<std::atomic<std::size_t>> open_sessions =
        std::make_shared<std::atomic<std::size_t>>(0);
};

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

Server::~Server() {
    if (!impl_)
        return;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
        beast::error_code ec;
        impl->retry.cancel();
        impl->acceptor.close(ec);
    });
}

Result<Server> Server::bind(Runtime& runtime, std::string_view address, Router router,
                            ServerLimits limits) {
    auto ep = parse_endpoint(address);
    if (!ep)
        return Error{ErrorKind::InvalidData, "invalid socket address syntax", 0};
    auto impl = std::make_shared<Impl>(runtime.impl().ioc,
                                       std::make_shared<const Router>(std::move(router)), limits);
    beast::error_code ec;
    impl->acceptor.open(ep->protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(*ep, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
        impl->local = impl->acceptor.local_endpoint(ec);
    if (ec)
        return system_error(ec);
    asio::dispatch(impl->acceptor.get_executor(), [impl] { impl->do_accept(); });
    return Server(std::move(impl));
}

std::uint16_t Server::port() const {
    return impl_->local.port();
}

std::string Server::local_address() const {
    return endpoint_text(impl_->local);
}

std::optional<std::string> normalize_socket_address(std::string_view address) {
    // Parsing and printing again gives one spelling per address, so "[0:0:0:0:0:0:0:1]:80" becomes
    // "[::1]:80".
    auto ep = parse_endpoint(address);
    if (!ep)
        return std::nullopt;
    return endpoint_text(*ep);
}

} // namespace orvane::platform::http
