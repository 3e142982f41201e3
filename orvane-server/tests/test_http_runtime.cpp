// The HTTP runtime layer through real sockets on 127.0.0.1: routing, typed parameters,
// statuses, limits, and event streams with their wake-ups and keep-alive.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "http_test_client.hpp"
#include "platform/http/http.hpp"
#include "test_support.hpp"

namespace http = orvane::platform::http;
using namespace std::chrono_literals;
using orvane::test::http_request;
using orvane::test::SseClient;
using orvane::test::TcpConn;

namespace {

// Writes each parameter as a kind letter followed by its value and joins them with "|", so a
// number and a text that look alike stay distinct: /pair/3/x/hello gives "u3|thello". A route
// without parameters gives an empty string, which is why the fallback replies with a bare
// "fallback:".
std::string describe(const http::Request& r) {
    std::string out;
    for (const auto& p : r.params) {
        if (!out.empty())
            out += "|";
        if (auto* n = std::get_if<std::uint64_t>(&p))
            out += "u" + std::to_string(*n);
        else
            out += "t" + std::get<std::string>(p);
    }
    return out;
}

// A runtime with a server on an ephemeral port; handlers record what they saw.
struct Fixture {
    explicit Fixture(http::Router router, http::ServerLimits limits = {}) {
        auto rt = http::Runtime::create(4);
        EXPECT_TRUE(rt.ok());
        runtime = std::move(rt.value());
        // Port 0 lets the kernel pick a free port, so test runs do not collide; the number
        // actually bound is read back from the server below.
        auto s = http::Server::bind(*runtime, "127.0.0.1:0", std::move(router), limits);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
        server.emplace(std::move(s.value()));
        port = server->port();
    }
    // The server was bound to the runtime by reference, so it goes first. Declaring it after the
    // runtime would give the same order; the reset spells it out.
    ~Fixture() { server.reset(); }
    std::unique_ptr<http::Runtime> runtime;
    std::optional<http::Server> server;
    int port = 0;
};

// The handlers share ownership of `seen`, so it stays valid however long the router lives. The
// list has no lock of its own: the routing test sends its requests one after another and looks at
// the list after each reply.
http::Router recording_router(std::shared_ptr<std::vector<std::string>> seen) {
    http::Router r;
    // Builds a handler that records and replies with the same text, so a test can check a call
    // from either side. The name is captured by value because the handler outlives this function.
    auto rec = [seen](std::string name) {
        return [seen, name](http::Request& req) {
            seen->push_back(name + ":" + describe(req));
            return http::Response::html(name + ":" + describe(req));
        };
    };
    r.fallback_get(rec("fallback"));
    r.get("/num/:n", rec("get-num"), {http::ParamKind::U64});
    r.post("/num/:n", rec("post-num"), {http::ParamKind::U64});
    r.get("/text/:t", rec("get-text"), {http::ParamKind::Text});
    r.post("/pair/:a/x/:b", rec("post-pair"), {http::ParamKind::U64, http::ParamKind::Text});
    // Does not record its calls, so tests of this route look at the reply alone.
    r.post("/plain", [](http::Request&) { return http::Response::empty(); });
    return r;
}

} // namespace

TEST(HttpRouter, RoutesByMethodAndPathWithTypedParameters) {
    auto seen = std::make_shared<std::vector<std::string>>();
    Fixture f(recording_router(seen));
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* handled; // the body written by the handler; "" when no handler ran
    };
    // 18446744073709551615 is 2^64 - 1, the largest U64, so one more is a 400 and not a wrapped
    // number. An escape is decoded within its segment: %2F becomes a slash without splitting the
    // path, the malformed %zz passes through as written, and %FF decodes to a byte that is not
    // UTF-8, hence 400. Because a GET fallback exists, POST to an unknown path is 405 and not 404.
    const Case cases[] = {
        {"GET", "/", 200, "fallback:"},
        {"GET", "/anything/else", 200, "fallback:"},
        {"GET", "/num", 200, "fallback:"},
        {"GET", "/num/", 200, "fallback:"},   // a parameter takes a non-empty segment
        {"GET", "/num/5/", 200, "fallback:"}, // no trailing-slash folding
        {"POST", "/", 405, ""},
        {"POST", "/anything/else", 405, ""},
        {"GET", "/num/5", 200, "get-num:u5"},
        {"GET", "/num/+7", 200, "get-num:u7"},
        {"GET", "/num/007?x=1", 200, "get-num:u7"},
        {"GET", "/num/18446744073709551615", 200, "get-num:u18446744073709551615"},
        {"POST", "/num/12", 200, "post-num:u12"},
        {"GET", "/num/abc", 400, ""},
        {"GET", "/num/-1", 400, ""},
        {"GET", "/num/18446744073709551616", 400, ""},
        {"GET", "/num/+", 400, ""},
        {"POST", "/num/abc", 400, ""},
        {"PUT", "/num/5", 405, ""},
        {"DELETE", "/num/abc", 405, ""}, // the method is checked before the parameters
        {"GET", "/text/caf%C3%A9", 200, "get-text:tcafé"},
        {"GET", "/text/1-2-x", 200, "get-text:t1-2-x"},
        {"GET", "/text/%zz", 200, "get-text:t%zz"},
        {"GET", "/text/%FF", 400, ""},
        {"GET", "/text/a%2Fb", 200, "get-text:ta/b"},
        {"POST", "/text/x", 405, ""},
        {"POST", "/pair/3/x/hello", 200, "post-pair:u3|thello"},
        {"GET", "/pair/3/x/hello", 405, ""},
        {"POST", "/pair/q/x/hello", 400, ""},
    };
    for (const auto& c : cases) {
        // The growth of the list shows whether a handler ran, which a status alone cannot tell: a
        // 400 for a bad parameter must be given before the handler is called.
        std::size_t before = seen->size();
        auto reply = http_request(f.port, c.method, c.path);
        ASSERT_TRUE(reply) << c.method << " " << c.path;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
        if (*c.handled) {
            EXPECT_EQ(reply->body, c.handled) << c.path;
            EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8");
            // Exactly one more entry: a specific route that matches must not let the fallback run
            // as well.
            EXPECT_EQ(seen->size(), before + 1);
        } else {
            EXPECT_EQ(seen->size(), before) << "a handler ran for " << c.method << " " << c.path;
        }
        // HTTP requires an Allow header with a 405. The test asks for some value and does not
        // check which methods are listed.
        if (c.status == 405) {
            EXPECT_FALSE(reply->header("allow").empty()) << c.path;
        }
    }
}

TEST(HttpRouter, WithoutFallbackAnUnknownPathIsNotFound) {
    http::Router r;
    r.get("/x", [](http::Request&) { return http::Response::empty(); });
    // With no fallback registered nothing matches /y for any method, so the answer is 404, unlike
    // the 405 of the routing table above.
    Fixture f(std::move(r));
    auto reply = http_request(f.port, "GET", "/y");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
}

TEST(HttpServer, EmptyResponseHasNoBodyAndNoContentType) {
    Fixture f(recording_router(std::make_shared<std::vector<std::string>>()));
    auto reply = http_request(f.port, "POST", "/plain");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "");
    // An explicit zero length tells the client where the response ends while the connection stays
    // open.
    EXPECT_EQ(reply->header("content-length"), "0");
    EXPECT_EQ(reply->header("content-type"), "");
}

TEST(HttpServer, UserAgentIsTypedHeader) {
    auto last = std::make_shared<std::optional<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    http::Router r;
    r.get("/ua", [last, mutex](http::Request& req) {
        // The handler runs on a worker thread while the test reads the value on its own thread, so
        // both sides take the lock.
        std::lock_guard lock(*mutex);
        *last = req.user_agent;
        return http::Response::empty();
    });
    Fixture f(std::move(r));
    // Sends one request and returns what its handler stored. EXPECT is used because ASSERT returns
    // without a value, which does not compile in a lambda that returns one.
    auto ua_of = [&](std::vector<std::string> headers, std::optional<std::string> ua) {
        auto reply = http_request(f.port, "GET", "/ua", headers, ua);
        EXPECT_TRUE(reply && reply->status == 200);
        std::lock_guard lock(*mutex);
        return *last;
    };
    EXPECT_EQ(ua_of({}, "Mozilla/5.0 (X11) test"), "Mozilla/5.0 (X11) test");
    // An empty header and a missing one are different results: an empty string here, nullopt in
    // the next case.
    EXPECT_EQ(ua_of({}, ""), "");
    EXPECT_EQ(ua_of({}, std::nullopt), std::nullopt);
    // Two User-Agent headers leave no single value, so the handler sees none, neither "first" nor
    // "second".
    EXPECT_EQ(ua_of({"User-Agent: second"}, "first"), std::nullopt);
    // The two bytes of the UTF-8 é lie outside ASCII; such a value is reported as absent while the
    // request itself still succeeds with 200.
    EXPECT_EQ(ua_of({}, "caf\xC3\xA9"), std::nullopt);
}

TEST(HttpServer, KeepsConnectionOpenBetweenRequests) {
    Fixture f(recording_router(std::make_shared<std::vector<std::string>>()));
    TcpConn c(f.port);
    ASSERT_TRUE(c.ok());
    // Both requests go out in one write, before any reply is read. The server must keep the bytes
    // that follow the first request and treat them as the next one.
    ASSERT_TRUE(
        c.send_all("GET /num/1 HTTP/1.1\r\nHost: x\r\n\r\nGET /num/2 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string raw;
    ASSERT_TRUE(c.read_until(raw, "get-num:u2", 5s));
    // Replies on one connection come in request order, so by the time the second body has arrived
    // the first must already be in the text.
    EXPECT_NE(raw.find("get-num:u1"), std::string::npos);
}

TEST(HttpServer, OversizedRequestsAreRefusedAndClosed) {
    http::ServerLimits limits;
    limits.body_limit = 1024;
    limits.header_limit = 2048;
    Fixture f(recording_router(std::make_shared<std::vector<std::string>>()), limits);

    // 4096 bytes of body against a limit of 1024 gives 413; below, a header of more than 8192
    // bytes against a limit of 2048 gives 431.
    auto big_body = http_request(f.port, "POST", "/plain", {}, "t", std::string(4096, 'x'));
    ASSERT_TRUE(big_body);
    EXPECT_EQ(big_body->status, 413);

    auto big_header = http_request(f.port, "GET", "/num/1", {"X-Fill: " + std::string(8192, 'y')});
    ASSERT_TRUE(big_header);
    EXPECT_EQ(big_header->status, 431);

    // An endless header line ends with the connection, not with the server's memory.
    TcpConn c(f.port);
    ASSERT_TRUE(c.ok());
    // The header line is left without an end, so the server never has a complete request head to
    // parse.
    c.send_all("GET / HTTP/1.1\r\nX-Long: ");
    bool closed = false;
    // Offers up to 200 * 4096 = 819200 bytes, far over the 2048 limit. Sends can succeed for a
    // while after the peer has closed, since the kernel buffers them, so the loop checks both for
    // a failed send and for the close.
    for (int i = 0; i < 200 && !closed; ++i)
        closed = !c.send_all(std::string(4096, 'z')) || c.wait_closed(1ms);
    EXPECT_TRUE(closed || c.wait_closed(2s));

    // The spaces inside the target keep the request line from splitting into method, target and
    // version.
    auto bad = http_request(f.port, "GET", "/ bad target HTTP/1.1");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // The server still serves afterwards.
    auto ok = http_request(f.port, "GET", "/num/9");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "get-num:u9");
}

TEST(HttpServer, IdleConnectionIsClosedAfterTimeout) {
    http::ServerLimits limits;
    limits.idle_timeout_ms = 200;
    Fixture f(recording_router(std::make_shared<std::vector<std::string>>()), limits);
    TcpConn c(f.port);
    ASSERT_TRUE(c.ok());
    // The head stops inside a header, so no handler can run. The 200 ms limit must therefore also
    // count while a request is half received; the 5 s below is just a generous bound for slow
    // machines.
    c.send_all("GET /num/1 HTTP/1.1\r\nHost:"); // never finished
    EXPECT_TRUE(c.wait_closed(5s));
}

TEST(HttpServer, ThrowingHandlerClosesOnlyItsConnection) {
    http::Router r;
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // to return void.
    r.get("/boom", [](http::Request&) -> http::Response { throw std::runtime_error("boom"); });
    r.get("/fine", [](http::Request&) { return http::Response::html("fine"); });
    Fixture f(std::move(r));
    TcpConn c(f.port);
    ASSERT_TRUE(c.send_all("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The server shares the test's process, so an exception escaping a worker thread would end the
    // whole test run. It has to be caught and turned into a closed connection.
    EXPECT_TRUE(c.wait_closed(5s));
    auto ok = http_request(f.port, "GET", "/fine");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "fine");
}

TEST(HttpServer, HandlersRunOnSeveralWorkersAtOnce) {
    // The first handler waits until the second has run: with one thread both would hang.
    std::mutex m;
    std::condition_variable cv;
    bool first_entered = false;
    bool second_ran = false;
    http::Router r;
    // These handlers capture the test's locals by reference. The fixture is declared after those
    // locals and so is destroyed before them.
    r.get("/first", [&](http::Request&) {
        std::unique_lock lock(m);
        first_entered = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets the second handler lock it and set its flag. If
        // that does not happen within 5 s, the reply is "alone" and the test fails instead of
        // hanging.
        bool ok = cv.wait_for(lock, 5s, [&] { return second_ran; });
        return http::Response::html(ok ? "together" : "alone");
    });
    r.get("/second", [&](http::Request&) {
        {
            std::lock_guard lock(m);
            second_ran = true;
        }
        cv.notify_all();
        return http::Response::empty();
    });
    Fixture f(std::move(r));
    std::optional<orvane::test::HttpReply> first;
    // The client's 10 s exceeds the handler's 5 s wait, so a reply of "alone" can still arrive and
    // be reported.
    std::thread t([&] { first = http_request(f.port, "GET", "/first", {}, "t", {}, 10s); });
    {
        // The second request goes out only while the first handler holds its worker.
        std::unique_lock lock(m);
        // EXPECT and not ASSERT: returning here would destroy a joinable thread, which calls
        // std::terminate.
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return first_entered; }));
    }
    auto second = http_request(f.port, "GET", "/second");
    // The join must come before `first` is read, since the other thread writes it.
    t.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "together");
}

TEST(HttpRuntime, DefaultWorkerCountIsOnePerHardwareThread) {
    auto rt = http::Runtime::create();
    ASSERT_TRUE(rt.ok());
    // hardware_concurrency may return 0 when the count is unknown; the runtime must still have one
    // worker.
    EXPECT_EQ(rt.value()->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(HttpRuntime, RunLendsTheCallingThreadUntilStop) {
    auto rt = http::Runtime::create(1);
    ASSERT_TRUE(rt.ok());
    auto& runtime = *rt.value();
    std::atomic<bool> returned{false};
    std::atomic<int> runner{0};
    std::thread t([&] {
        runner = orvane::test::this_thread_id();
        runtime.run();
        returned = true;
    });
    // The id stays 0 until the new thread has stored its own. Waiting for that thread to block
    // shows that run() is really holding it, so the check of `returned` below does not merely pass
    // because the thread has not started.
    ASSERT_TRUE(orvane::test::wait_until_blocked(runner, std::chrono::seconds(5)));
    EXPECT_FALSE(returned);
    runtime.stop();
    t.join();
    EXPECT_TRUE(returned);
}

TEST(HttpServer, BindReportsTheSystemError) {
    auto rt = http::Runtime::create(1);
    ASSERT_TRUE(rt.ok());
    http::Router r;
    // The first server takes a free port and stays alive, so binding its reported address again is
    // certain to meet a port in use.
    auto first = http::Server::bind(*rt.value(), "127.0.0.1:0", r);
    ASSERT_TRUE(first.ok());
    std::string taken = first.value().local_address();
    EXPECT_EQ(taken, "127.0.0.1:" + std::to_string(first.value().port()));
    auto second = http::Server::bind(*rt.value(), taken, r);
    ASSERT_FALSE(second.ok());
    // The text and number are those of Linux, where EADDRINUSE is 98.
    EXPECT_EQ(second.error().message, "Address already in use (errno 98)");

    // Bind takes numeric addresses: a host name is refused, and an IPv6 address needs brackets,
    // because in "::1:80" the port cannot be told from the address.
    EXPECT_FALSE(http::Server::bind(*rt.value(), "localhost:80", r).ok());
    EXPECT_FALSE(http::Server::bind(*rt.value(), "::1:80", r).ok());
    auto v6 = http::Server::bind(*rt.value(), "[::1]:0", r);
    if (v6.ok()) { // hosts without IPv6 loopback cannot bind it
        EXPECT_EQ(v6.value().local_address(), "[::1]:" + std::to_string(v6.value().port()));
    }
}

TEST(HttpServer, NormalizesSocketAddresses) {
    EXPECT_EQ(http::normalize_socket_address("127.0.0.1:8080"), "127.0.0.1:8080");
    // The IPv6 address comes back in its shortest form. The inputs below give nullopt: 65536 is
    // one above the largest port, and the last two have no port at all.
    EXPECT_EQ(http::normalize_socket_address("[0:0::1]:80"), "[::1]:80");
    EXPECT_EQ(http::normalize_socket_address("1.2.3.4:65536"), std::nullopt);
    EXPECT_EQ(http::normalize_socket_address("1.2.3.4"), std::nullopt);
    EXPECT_EQ(http::normalize_socket_address("[::1]"), std::nullopt);
}

// ------------------------------------------------------------------------------ event streams

TEST(HttpEvents, FormatsEventsWithOneDataLinePerLine) {
    struct Case {
        std::string name, data, wire;
    };
    // LF, CR and CRLF each count as one line break. In "a\r\nb\r\n\rc" the first CRLF ends a, the
    // second ends b, the lone CR ends an empty line and c remains, which makes four data lines. A
    // trailing break gives a last empty data line, so the receiver gets it back. Breaks in a name
    // are removed, since they would start a new field.
    const Case cases[] = {
        {"playing", "paused", "event:playing\ndata:paused\n\n"},
        {"queue", "", "event:queue\ndata:\n\n"},
        {"q", "a\nb", "event:q\ndata:a\ndata:b\n\n"},
        {"q", "a\n", "event:q\ndata:a\ndata:\n\n"},
        {"q", "a\rb", "event:q\ndata:a\ndata:b\n\n"},
        {"q", "a\r\nb\r\n\rc", "event:q\ndata:a\ndata:b\ndata:\ndata:c\n\n"},
        {"bad\nname", "x", "event:badname\ndata:x\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::format_event({c.name, c.data}), c.wire) << c.data;
}

namespace {

// An event source fed by the test; counts how often it is asked and can end the stream.
struct FedSource final : http::EventSource {
    // Guards all the fields below, which the test thread and the server's workers both use.
    std::mutex m;
    std::deque<http::Event> queue;
    // Empty until the stream calls start(); an event pushed before then is just queued and waits
    // for the first next().
    http::Waker wake;
    int asked = 0;
    bool end = false;

    // Queues an event and wakes the stream, as a real source does.
    void push(http::Event e) {
        // The waker is copied under the lock and called after it is released. The mutex is not
        // recursive, so a waker that led straight into next() or ended() would otherwise deadlock.
        http::Waker w;
        {
            std::lock_guard lock(m);
            queue.push_back(std::move(e));
            w = wake;
        }
        if (w)
            w();
    }
    // Leaves queued events where they are; next() looks at `end` first, so they are not sent any
    // more.
    void finish() {
        http::Waker w;
        {
            std::lock_guard lock(m);
            end = true;
            w = wake;
        }
        if (w)
            w();
    }

    void start(http::Waker w) override {
        std::lock_guard lock(m);
        wake = std::move(w);
    }
    // Answers End before anything else, Pending when the queue is empty, and otherwise hands out
    // one event, oldest first. Each call is counted, whatever its answer.
    Next next() override {
        std::lock_guard lock(m);
        ++asked;
        if (end)
            return End{};
        if (queue.empty())
            return Pending{};
        auto e = std::move(queue.front());
        queue.pop_front();
        return http::make_event_bytes(e);
    }
    // Tells whether the source is finished without taking an event and without adding to `asked`.
    bool ended() override {
        std::lock_guard lock(m);
        return end;
    }
};

// Serves one stream of `fed` at /events; the router keeps the source only until the stream
// takes it, so the stream's end can be seen as the source going away.
http::Router stream_router(std::shared_ptr<FedSource> fed) {
    http::Router r;
    auto slot = std::make_shared<std::shared_ptr<FedSource>>(std::move(fed));
    r.get("/events", [slot](http::Request&) {
        // The exchange empties the slot, so the stream becomes the owner and the router serves the
        // source to one request only.
        return http::Response::event_stream(std::exchange(*slot, nullptr));
    });
    return r;
}

// A server whose keep-alive comes only after a minute, so whatever arrives sooner was woken.
http::ServerLimits slow_keep_alive() {
    http::ServerLimits limits;
    limits.keep_alive_ms = 60'000;
    return limits;
}

} // namespace

TEST(HttpEvents, StreamDrainsQueuedEventsAtOnceThenKeepsAlive) {
    auto fed = std::make_shared<FedSource>();
    for (const char* n : {"one", "two", "three"})
        fed->push({n, std::string("data of ") + n});
    // The test keeps its own pointer here because it reads the call count at the end. The events
    // were pushed before any waker existed, so the stream has to ask by itself when it opens.
    Fixture f(stream_router(fed));
    SseClient sse(f.port, "/events");
    ASSERT_TRUE(sse.open());
    EXPECT_EQ(sse.status(), 200);
    EXPECT_EQ(sse.head().header("content-type"), "text/event-stream");
    EXPECT_EQ(sse.head().header("cache-control"), "no-cache");

    auto start = std::chrono::steady_clock::now();
    for (const char* n : {"one", "two", "three"}) {
        auto e = sse.next(2s);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->comment);
        EXPECT_EQ(e->name, n);
        EXPECT_EQ(e->raw, std::string("event:") + n + "\ndata:data of " + n + "\n\n");
    }
    // Queued events come without waiting for a timer tick.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

    // Then nothing is ready: keep-alive comments, about every 250 ms.
    std::vector<std::chrono::steady_clock::time_point> ticks;
    for (int i = 0; i < 4; ++i) {
        auto c = sse.next(2s);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->comment);
        EXPECT_EQ(c->raw, ":\n\n");
        ticks.push_back(c->at);
    }
    // The lower bound catches comments sent in a burst, and the wide upper one leaves room for a
    // busy machine.
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        auto gap = ticks[i] - ticks[i - 1];
        EXPECT_GT(gap, 200ms);
        EXPECT_LT(gap, 1000ms);
    }
    // The source is asked after each event or comment and at each tick only: no busy polling.
    std::lock_guard lock(fed->m);
    // The sum is 3 events, 1 answer of Pending after them, 2 calls for each of the 4 comments and
    // 2 to spare, 14 in all. A stream that polled in a loop would soon pass it.
    EXPECT_LE(fed->asked, 3 + 1 + 2 * 4 + 2);
}

TEST(HttpEvents, AWokenStreamSendsAtOnceAndTheKeepAliveKeepsItsInterval) {
    auto fed = std::make_shared<FedSource>();
    Fixture f(stream_router(fed), slow_keep_alive());
    SseClient sse(f.port, "/events");
    ASSERT_TRUE(sse.open());
    // Waits until start() has stored the waker, so the pushes below really go through it and are
    // not picked up by the stream's opening question.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            std::lock_guard lock(fed->m);
            return fed->wake != nullptr;
        },
        5s));
    // Many wake-ups while idle or busy: each event is sent once, in order, long before the
    // minute-long keep-alive would have asked again.
    for (int i = 0; i < 50; ++i)
        fed->push({"e", std::to_string(i)});
    // A wake-up lost while the stream was busy sending would leave an event waiting for the
    // keep-alive after 60 s, well past the 10 s allowed here.
    for (int i = 0; i < 50; ++i) {
        auto e = sse.next(10s);
        ASSERT_TRUE(e) << i;
        EXPECT_FALSE(e->comment);
        EXPECT_EQ(e->data, std::to_string(i));
    }
}

TEST(HttpEvents, ASourceThatEndsClosesItsStream) {
    auto fed = std::make_shared<FedSource>();
    // A weak pointer sees the source go without keeping it alive; the test's own pointer is moved
    // into the router for the same reason.
    std::weak_ptr<FedSource> watch = fed;
    fed->push({"one", "1"});
    Fixture f(stream_router(std::move(fed)), slow_keep_alive());
    SseClient sse(f.port, "/events");
    ASSERT_TRUE(sse.open());
    // The event must be read before finish(), because an ended source gives up whatever is still
    // queued.
    ASSERT_TRUE(sse.next(5s));
    // The temporary shared pointer lasts until finish() returns, so the source stays alive even if
    // the stream drops it during the wake-up.
    watch.lock()->finish();
    EXPECT_TRUE(sse.conn().wait_closed(5s));
    EXPECT_TRUE(orvane::test::wait_until([&] { return watch.expired(); }, 5s));
}

TEST(HttpEvents, ASourceThatEndsDuringAStalledWriteClosesAtOnce) {
    // A peer that reads nothing: the write of a large event cannot finish.
    constexpr std::size_t kBig = 64u << 20;
    auto fed = std::make_shared<FedSource>();
    std::weak_ptr<FedSource> watch = fed;
    fed->push({"big", std::string(kBig, 'x')});
    Fixture f(stream_router(std::move(fed)));
    TcpConn c(f.port);
    ASSERT_TRUE(c.send_all("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            // Declared before the lock, so the mutex is released before this reference to its
            // owner is dropped.
            auto source = watch.lock();
            std::lock_guard lock(source->m);
            // Once the source has been asked and its queue is empty, the stream has taken the big
            // event and has its write ahead of it.
            return source->asked > 0 && source->queue.empty();
        },
        5s));
    watch.lock()->finish();
    // The stream lets its source go without waiting for the write's time-out...
    EXPECT_TRUE(orvane::test::wait_until([&] { return watch.expired(); }, 5s));
    // ... and the peer finds the connection ended long before the whole event.
    std::string got;
    std::size_t total = 0;
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        // Each block is counted and thrown away, so the test does not pile up the data it drains.
        got.clear();
        if (!c.read_some(got, 1s))
            break;
        total += got.size();
    }
    // A complete event would bring the count to at least kBig, since the response head is counted
    // too; a smaller total shows that the stream was cut off.
    EXPECT_LT(total, kBig);
}

TEST(HttpEvents, ClosedStreamDropsItsSource) {
    auto fed = std::make_shared<FedSource>();
    std::weak_ptr<FedSource> watch = fed;
    Fixture f(stream_router(std::move(fed)));
    {
        SseClient sse(f.port, "/events");
        ASSERT_TRUE(sse.open());
        ASSERT_TRUE(sse.next(2s)); // a keep-alive: the stream runs
        EXPECT_FALSE(watch.expired());
        sse.close();
    }
    // This source does not end by itself, so the client's close is what must make the stream
    // release it.
    EXPECT_TRUE(orvane::test::wait_until([&] { return watch.expired(); }, 3s));
}

TEST(HttpEvents, AWakerOutlivingItsStreamDoesNothing) {
    auto fed = std::make_shared<FedSource>();
    std::weak_ptr<FedSource> watch = fed;
    // Declared outside the block so that it outlives the stream, the server and the runtime.
    http::Waker kept;
    {
        Fixture f(stream_router(std::move(fed)));
        SseClient sse(f.port, "/events");
        ASSERT_TRUE(sse.open());
        ASSERT_TRUE(orvane::test::wait_until(
            [&] {
                auto source = watch.lock();
                std::lock_guard lock(source->m);
                kept = source->wake;
                return kept != nullptr;
            },
            5s));
        sse.close();
        // `kept` still holds a copy of the waker at this point, so the expiry also shows that a
        // waker does not keep the source alive.
        ASSERT_TRUE(orvane::test::wait_until([&] { return watch.expired(); }, 3s));
        kept(); // the stream has ended; its runtime still runs
    }
    kept(); // and now the runtime is gone as well
}

TEST(HttpEvents, Http10StreamIsSentWithoutChunks) {
    auto fed = std::make_shared<FedSource>();
    fed->push({"hello", "world"});
    Fixture f(stream_router(fed));
    TcpConn c(f.port);
    ASSERT_TRUE(c.send_all("GET /events HTTP/1.0\r\n\r\n"));
    std::string raw;
    ASSERT_TRUE(c.read_until(raw, "data:world\n\n", 3s));
    // HTTP/1.0 has no chunked encoding, so the event must follow the blank line of the head
    // directly. With chunks, a size line would stand between them: "18" for these 24 bytes, in
    // hexadecimal.
    EXPECT_NE(raw.find("\r\n\r\nevent:hello\ndata:world\n\n"), std::string::npos);
}
