/*
 * Checks the get protocol from both ends: a real server is asked through the client and through
 * hand-written lines, and the client is faced with peers that break off or refuse. A request is
 * one line in which inner newlines are escaped. The reply is either "len: N" followed by N bytes,
 * or another line that the client hands on as a refusal. The fake peers run in threads that are
 * joined once their clients are done. The last test combines such a peer with a song source and
 * counts connections to see when it reconnects.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "proto/get.hpp"
#include "proto/remote_song_source.hpp"
#include "server_harness.hpp"
#include "util/log.hpp"

using namespace orvane;
using namespace orvane::test;
using proto::get::Client;
using proto::get::con_get_decode_line;
using proto::get::con_get_encode_string;
using proto::get::Reply;

namespace {

// The deadline is a point in time, so the ten seconds cover the whole life of the connection and
// not each read. It turns a missing reply into an error where the test would otherwise hang.
Client connect_get(int port) {
    auto s =
        net::TcpStream::connect(*net::parse_socket_address("127.0.0.1:" + std::to_string(port)));
    s->set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    auto c = Client::create(proto::get::make_tcp_client_io(std::move(s).value()));
    return std::move(c).value();
}

// Folds the three outcomes into one string with a prefix, so a table can list them. The prefix
// keeps an empty file, "bytes: ", apart from an empty refusal, "refused: ".
std::string text_of(const Result<Reply>& r) {
    if (!r.ok())
        return "error: " + r.error().message;
    if (auto* t = std::get_if<std::string>(&*r))
        return "refused: " + *t;
    const auto& b = std::get<load::Bytes>(*r);
    return "bytes: " + std::string(b.begin(), b.end());
}

} // namespace

TEST(GetEscaping, EncodeAndDecode) {
    struct Case {
        std::string text, encoded;
    };
    std::vector<Case> cases = {
        {"song-file\n7", "song-file\\n7"}, {"a\\b", "a\\\\b"}, {"x\r\ny", "x\\r\\ny"}, {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(con_get_encode_string(c.text), c.encoded);
        EXPECT_EQ(con_get_decode_line(c.encoded), c.text);
    }
    // A backslash at the end of the line has nothing to escape and is dropped. Before an unknown
    // letter it is dropped as well and the letter stays, so decoding does not fail on either.
    EXPECT_EQ(con_get_decode_line("x\\"), "x");
    EXPECT_EQ(con_get_decode_line("\\q"), "q");
    // The request for song 7 on the wire: 13 bytes.
    EXPECT_EQ(con_get_encode_string("song-file\n7") + "\n", "song-file\\n7\n");
}

class GetProtocol : public testing::Test {
protected:
    void SetUp() override {
        custom_ = std::make_unique<TempDir>();
        write_file(custom_->path() / "artist.txt", "hello");
        write_file(custom_->path() / "empty.bin", "");
        ASSERT_EQ(::mkfifo((custom_->path() / "fifo").c_str(), 0600), 0);
        server_ = std::make_unique<TestServer>([this](data::Database& db) {
            write_file(db.lib_directory / "cover.jpg", "JPEGDATA");
            db.add_cover_new(data::Cover{"cover.jpg"});
            // Gives cover 1 a record but no file, which the server answers differently from an id
            // without a record: "no data" for 1, "no cover" for 9.
            db.add_cover_new(data::Cover{"missing.jpg"});
            data::Song s;
            // No such file is written, so the bytes of song 0 can come only from the in-memory
            // slot.
            s.location = "a.mp3";
            db.add_song_new(s);
            db.custom_files = std::optional<fs::path>(custom_->path());
        });
    }
    // Declared before server_ and so destroyed after it: the server is gone before the directory
    // it serves from is removed.
    std::unique_ptr<TempDir> custom_;
    std::unique_ptr<TestServer> server_;
};

TEST_F(GetProtocol, RequestsAndRefusals) {
    // All cases share this connection, so each one also shows that the refusals before it left the
    // connection usable.
    Client c = connect_get(server_->port());
    struct Case {
        std::function<Result<Reply>()> request;
        std::string expected;
    };
    std::vector<Case> cases = {
        {[&] { return c.cover_bytes(0); }, "bytes: JPEGDATA"},
        {[&] { return c.cover_bytes(1); }, "refused: no data\n"},
        {[&] { return c.cover_bytes(9); }, "refused: no cover\n"},
        {[&] { return c.song_file(0); }, "refused: no data\n"}, // not in memory
        {[&] { return c.song_file(5); }, "refused: no data\n"},
        {[&] { return c.custom_file("artist.txt"); }, "bytes: hello"},
        {[&] { return c.custom_file("empty.bin"); }, "bytes: "},
        {[&] { return c.custom_file("nope.txt"); }, "refused: no data\n"},
        {[&] { return c.custom_file("../artist.txt"); }, "refused: no data\n"},
        {[&] { return c.custom_file("sub/../../x"); }, "refused: no data\n"},
        {[&] { return c.custom_file((custom_->path() / "artist.txt").string()); },
         "refused: no data\n"},
        // The system would cut the name at the NUL and serve artist.txt.
        {[&] { return c.custom_file(std::string("artist.txt\0junk", 15)); }, "refused: no data\n"},
        // A FIFO would block the read until a writer came.
        {[&] { return c.custom_file("fifo"); }, "refused: no data\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(text_of(cases[i].request()), cases[i].expected) << "case " << i;
}

TEST_F(GetProtocol, SongBytesInMemoryAreServed) {
    {
        // The inner scope releases the lock before the client asks, so the request is not made
        // while this thread still holds the database.
        auto db = server_->database().lock();
        db->songs.at(0).data_cache->state = data::SongDataSlot::Loaded{
            std::make_shared<const load::Bytes>(load::Bytes{'I', 'D', '3'})};
    }
    Client c = connect_get(server_->port());
    EXPECT_EQ(text_of(c.song_file(0)), "bytes: ID3");
}

TEST_F(GetProtocol, RawRequestsOnTheWire) {
    TestClient raw(server_->port(), "get\n");
    // Unknown keyword: no answer; the next request is answered normally.
    (void)raw.write("hello\\nworld\n");
    (void)raw.write("cover-bytes\\nabc\n");
    (void)raw.write("cover-bytes\n");
    (void)raw.write("cover-bytes\\n+0\n");
    // Four requests give three answers. The bad number and the missing number are both "no cover",
    // and "+0" is read as 0, whose file has 8 bytes. An answer to the unknown keyword would shift
    // these lines by one.
    EXPECT_EQ(*raw.reader().read_line(100), "no cover\n");
    EXPECT_EQ(*raw.reader().read_line(100), "no cover\n");
    EXPECT_EQ(*raw.reader().read_line(100), "len: 8\n");
    std::string data;
    ASSERT_TRUE(raw.reader().read_into(data, 8).ok());
    EXPECT_EQ(data, "JPEGDATA");
    // A CRLF request line works too.
    (void)raw.write("custom-file\\nartist.txt\r\n");
    EXPECT_EQ(*raw.reader().read_line(100), "len: 5\n");
}

TEST_F(GetProtocol, OverlongRequestLineEndsTheConnection) {
    TestClient raw(server_->port(), "get\n");
    (void)raw.write(std::string(100000, 'a'));
    std::uint8_t b;
    // The line never ends, so the server has to give up by itself. Closing a socket with unread
    // input can reach the client as a reset instead of a plain end, so any error but the client's
    // own timeout is accepted.
    auto st = raw.reader().read_exact(&b, 1);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().kind, ErrorKind::TimedOut);
}

// A get connection whose next request does not come within the idle limit is closed; one that
// keeps asking stays open however long it lasts.
TEST(GetProtocolSettings, IdleConnectionIsClosedAfterTheIdleLimit) {
    using namespace std::chrono_literals;
    server::ServerOptions options;
    options.get_idle_timeout = 300ms;
    TestServer server([](data::Database& db) { write_file(db.lib_directory / "x.txt", "lib"); },
                      options);
    // No custom directory is set, so the expected answer is a refusal of one line, with no bytes
    // left to read before the next request.
    auto answered = [](TestClient& c) {
        (void)c.write("custom-file\\nx.txt\n");
        auto line = c.reader().read_line(100);
        return line.ok() && *line == "no data\n";
    };
    TestClient busy(server.port(), "get\n");
    TestClient idle(server.port(), "get\n");
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(answered(idle));
    // Meanwhile the other one asks every 100 ms, for three times the limit.
    std::atomic<bool> busy_served{true};
    std::thread asking([&] {
        while (std::chrono::steady_clock::now() - since < 900ms) {
            // The stored flag is tested first, so after one failure no more requests are sent and
            // the flag stays false.
            busy_served = busy_served && answered(busy);
            sleep_ms(100);
        }
    });
    idle.stream().set_read_deadline(std::chrono::steady_clock::now() + 3s);
    std::uint8_t byte;
    // A successful read of zero bytes is the orderly end of the stream, which means that the
    // server closed the connection.
    auto end = idle.stream().read_some(&byte, 1);
    // Taken before the join, which can wait for the full 900 ms and would spoil the measurement.
    auto closed_after = std::chrono::steady_clock::now() - since;
    // Joined before the next ASSERT: returning early would destroy a running std::thread, and that
    // ends the whole program.
    asking.join();
    ASSERT_TRUE(end.ok()) << end.error().message; // not the client's own deadline
    EXPECT_EQ(*end, 0u);
    EXPECT_GT(closed_after, 200ms); // closed for idling, not for the request it had
    EXPECT_LT(closed_after, 2s);
    EXPECT_TRUE(busy_served);
    EXPECT_TRUE(answered(busy));
}

TEST(GetProtocolSettings, CustomFilesRefusedWhenUnsetAndLibraryWhenBare) {
    for (bool bare : {false, true}) {
        TestServer server([&](data::Database& db) {
            write_file(db.lib_directory / "x.txt", "lib");
            // The setting has three states: unset refuses all custom files, set but empty serves
            // the library directory, and set with a path serves that directory.
            if (bare)
                db.custom_files = std::optional<fs::path>();
        });
        Client c = connect_get(server.port());
        EXPECT_EQ(text_of(c.custom_file("x.txt")), bare ? "bytes: lib" : "refused: no data\n");
    }
}

TEST(GetClient, ShortReplyAndServerThatCloses) {
    // A fake server that announces 5 bytes, sends 3, then closes.
    auto listener = net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"));
    int port = listener->port();
    std::thread fake([&] {
        // One round for each client below, in the same order. The empty reply closes the
        // connection without a word, which the client reports as a refusal with empty text.
        for (const char* reply : {"len: 5\nabc", ""}) {
            auto conn = listener->accept();
            load::BufReader r(*conn);
            (void)r.read_line(100); // "get"
            (void)r.read_line(100); // the request
            (void)conn->write_str(reply);
            conn->shutdown_both();
        }
    });
    {
        Client c = connect_get(port);
        auto r = c.song_file(1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEof);
    }
    {
        Client c = connect_get(port);
        EXPECT_EQ(text_of(c.song_file(1)), "refused: ");
    }
    fake.join();
}

namespace {

// A get peer on 127.0.0.1 whose first connection answers its first request with `first_answer`
// and then closes, or answers every later request with "stale"; every later connection serves
// "abc" for each request.
class OnceBadGetPeer {
public:
    OnceBadGetPeer(std::string first_answer, bool close_after)
        : listener_(
              std::move(net::TcpListener::bind(*net::parse_socket_address("127.0.0.1:0"))).value()),
          thread_([this, first_answer = std::move(first_answer), close_after] {
              serve(first_answer, close_after);
          }) {}
    // A client that never comes back leaves the accept waiting: the shutdown ends it.
    ~OnceBadGetPeer() {
        ::shutdown(listener_.fd(), SHUT_RDWR);
        // serve() joins its sessions, so this also waits for clients that are still connected.
        // They should be destroyed before the peer.
        thread_.join();
    }

    Result<Client> connect() {
        ORVANE_TRY_ASSIGN(net::TcpStream s, net::TcpStream::connect(*net::parse_socket_address(
                                                "127.0.0.1:" + std::to_string(listener_.port()))));
        s.set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        return Client::create(proto::get::make_tcp_client_io(std::move(s)));
    }
    // Atomic because the accepting thread counts up while the test reads it.
    std::atomic<int> connections{0};

private:
    // Serves two connections, each until the client closes it.
    void serve(const std::string& first_answer, bool close_after) {
        // A thread for each connection lets the second be accepted while the first is still open,
        // as in the cases that do not close.
        std::vector<std::thread> sessions;
        for (int i = 0; i < 2; ++i) {
            auto accepted = listener_.accept();
            if (!accepted.ok())
                break;
            ++connections;
            // Holding first_answer by reference works because serve() joins the sessions before it
            // returns. The socket is moved in, so each session owns its own.
            sessions.emplace_back([i, &first_answer, close_after,
                                   s = std::move(accepted).value()]() mutable {
                s.set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
                load::BufReader in(s, 4096);
                // A closed connection yields an empty line or an error, and both end the session.
                auto next_line = [&in] {
                    auto line = in.read_line(4096);
                    return line.ok() && !line->empty();
                };
                if (!next_line()) // "get"
                    return;
                for (int request = 0; next_line(); ++request) {
                    if (i > 0) {
                        (void)s.write_str("len: 3\nabc");
                    } else if (request > 0) {
                        (void)s.write_str("len: 5\nstale");
                    } else {
                        (void)s.write_str(first_answer);
                        if (close_after) {
                            s.shutdown_both();
                            return;
                        }
                    }
                }
            });
        }
        for (auto& t : sessions)
            t.join();
    }

    // Declared before thread_, since members are built in this order and the thread uses the
    // listener as soon as it starts.
    net::TcpListener listener_;
    std::thread thread_;
};

} // namespace

// After a failed or refused request the song source opens a new connection for the next one,
// and keeps a connection that answered.
TEST(RemoteSongFileSource, AFailedOrRefusedRequestIsFollowedByANewConnection) {
    struct Case {
        std::string first_answer;
        bool close_after;
        std::string first_result;
    };
    // In the last case the peer sends no data and stays connected, so the client must refuse the
    // announced length without waiting for the bytes.
    const Case cases[] = {
        {"", true, "refused: "}, // closed without a word
        {"no data\n", true, "refused: no data\n"},
        {"no data\n", false, "refused: no data\n"},
        {"len: 5\nab", true, "error: failed to fill whole buffer"},
        {"len: 2000000000\n", false, "error: reply too large: 2000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(log::quoted(c.first_answer));
        // Declared before the source, so the source and its connection go first and the peer's
        // destructor can finish its join.
        OnceBadGetPeer peer(c.first_answer, c.close_after);
        auto first = peer.connect();
        ASSERT_TRUE(first.ok()) << first.error().message;
        proto::get::RemoteSongFileSourceClient source(std::move(first).value(),
                                                      [&peer] { return peer.connect(); });
        EXPECT_EQ(text_of(source.song_file(1)), c.first_result);
        EXPECT_EQ(text_of(source.song_file(1)), "bytes: abc");
        EXPECT_EQ(text_of(source.song_file(2)), "bytes: abc");
        // The second request opens the second connection and the third reuses it. Staying on a
        // refused connection that is still open would have given "bytes: stale" and a count of 1.
        EXPECT_EQ(peer.connections.load(), 2);
    }
}
