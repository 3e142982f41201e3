// Update endpoints: the broadcast of applied commands, removal of failed endpoints, and the
// initial state of a new main connection.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "db/database.hpp"
#include "load/fd_io.hpp"
#include "test_support.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using proto::Command;

namespace {

using Q = Queue;

// What a test writer saw: each write as it came. `fail_at` makes the n-th write (from 1) and
// every later one fail; `fail_now` fails every write from now on.
struct WriterLog {
    // Holds accepted writes only, one element per call, so its size also tells into how many
    // writes the data was split.
    std::vector<load::Bytes> writes;
    // Zero switches this trigger off. With 2, the first write is kept and the second and later
    // ones are refused.
    std::size_t fail_at = 0;
    bool fail_now = false;
    // Counts refused writes too, so a test can tell an endpoint that was tried and failed from one
    // that was no longer tried.
    std::size_t attempts = 0;

    load::Bytes all() const {
        load::Bytes out;
        for (const auto& w : writes)
            out.insert(out.end(), w.begin(), w.end());
        return out;
    }
};

// Keeps its record in a shared WriterLog because the database owns the writer and destroys it when
// the endpoint is removed; the log lives on for the test to inspect. The using-declaration keeps
// the base class's other write_all overloads visible, which the override would otherwise hide.
class TestWriter final : public load::ByteSink {
public:
    using ByteSink::write_all;
    explicit TestWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
    // The attempt is counted before the check, which makes fail_at count from 1. A refused write
    // returns EPIPE and stores nothing, not even part of the data.
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        ++log_->attempts;
        if (log_->fail_now || (log_->fail_at != 0 && log_->attempts >= log_->fail_at))
            return Error::from_errno(EPIPE);
        log_->writes.emplace_back(data, data + size);
        return {};
    }

private:
    std::shared_ptr<WriterLog> log_;
};

// Shared between a test and the sender that the database owns. Setting closed makes the sender
// refuse from then on, while what it received earlier stays readable.
struct AsyncLog {
    std::vector<Command> received;
    bool closed = false;
};

class TestAsyncSender final : public AsyncCommandSender {
public:
    explicit TestAsyncSender(std::shared_ptr<AsyncLog> log) : log_(std::move(log)) {}
    // False means the receiving side is gone; the broadcast answers it by removing the endpoint. A
    // refused command is not recorded.
    bool send(const Command& command) override {
        if (log_->closed)
            return false;
        log_->received.push_back(command);
        return true;
    }

private:
    std::shared_ptr<AsyncLog> log_;
};

// A byte writer over a socket it owns.
class SocketWriter final : public load::ByteSink {
public:
    using ByteSink::write_all;
    // Both members are built from the same descriptor. Members are destroyed in reverse order of
    // declaration, so sink_ goes before fd_, the owner of the descriptor.
    explicit SocketWriter(int fd) : fd_(fd), sink_(fd) {}
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        return sink_.write_all(data, size);
    }

private:
    UniqueFd fd_;
    load::FdSink sink_;
};

// The writer itself moves into the database, so the log is the test's only handle on it. Switches
// set in the log later take effect at the next write.
std::shared_ptr<WriterLog> add_writer(Database& db) {
    auto log = std::make_shared<WriterLog>();
    db.update_endpoints.push_back({UpdateEndpoint::Bytes{std::make_unique<TestWriter>(log)}});
    return log;
}

std::shared_ptr<AsyncLog> add_async(Database& db) {
    auto log = std::make_shared<AsyncLog>();
    db.update_endpoints.push_back(
        {UpdateEndpoint::CmdChannelAsync{std::make_unique<TestAsyncSender>(log)}});
    return log;
}

// A thread's channel; its receiving end.
Channel<SharedCommand>::Receiver add_channel(Database& db) {
    auto [tx, rx] = Channel<SharedCommand>::make();
    // The endpoint gets a copy of the sender. The local one dies on return, so the endpoint's copy
    // is the one that matters afterwards.
    db.update_endpoints.push_back({UpdateEndpoint::CmdChannel{tx}});
    // The move has to be written out: a structured binding is not moved implicitly on return, so a
    // plain return would ask for a copy.
    return std::move(rx);
}

// A callback; the commands it was called with.
std::shared_ptr<std::vector<Command>> add_callback(Database& db) {
    // The callback captures this pointer by value, so the vector stays valid for whichever of the
    // test and the endpoint lives longer.
    auto called = std::make_shared<std::vector<Command>>();
    db.update_endpoints.push_back(
        {UpdateEndpoint::Custom{[called](const Command& c) { called->push_back(c); }}});
    return called;
}

// One endpoint of each kind, in this order.
struct OneOfEachKind {
    std::shared_ptr<WriterLog> bytes;
    Channel<SharedCommand>::Receiver channel;
    std::shared_ptr<AsyncLog> async;
    std::shared_ptr<std::vector<Command>> called;
};
OneOfEachKind add_one_of_each_kind(Database& db) {
    auto bytes = add_writer(db);
    auto channel = add_channel(db);
    auto async = add_async(db);
    return {std::move(bytes), std::move(channel), std::move(async), add_callback(db)};
}

// Commands lie back to back without separators, so decoding goes on until the buffer is used up.
// After a failure the start of the next command is unknown; the loop then stops with the test
// marked as failed, and the commands read so far are returned.
std::vector<Command> decode_all(const load::Bytes& bytes) {
    load::BufReader r{std::span<const std::uint8_t>(bytes)};
    std::vector<Command> out;
    while (r.buffered() > 0) {
        auto c = Command::from_bytes(r);
        EXPECT_TRUE(c.ok()) << c.error().message;
        if (!c.ok())
            break;
        out.push_back(std::move(c).value());
    }
    return out;
}

// For checks of which commands came and in what order, where their contents do not matter.
std::vector<std::string> names(const std::vector<Command>& cmds) {
    std::vector<std::string> out;
    for (const auto& c : cmds)
        out.push_back(c.name());
    return out;
}

// A small state with something in each part: songs 0 to 2 on album 0, by artist 0, and a queue
// standing on its second child, the loop. Several tests rely on these ids and on that position,
// such as the QueueGoto to path {0}, which must be a real change.
Database library() {
    Database db = Database::new_clientside();
    db.add_artist_new(Artist{0, "Artist", {}, {}, std::nullopt, {}});
    db.add_album_new(Album{0, "Album", 0, {}, 0, {}});
    for (int i = 0; i < 3; ++i) {
        Song s;
        s.title = "song " + std::to_string(i);
        s.album = 0;
        s.cover = 0;
        db.add_song_new(std::move(s));
    }
    db.add_cover_new(Cover{"cover.jpg"});
    db.queue = Q::folder({Q::song(0), Q::loop(Q::song(1), 2)}, "", 1);
    return db;
}

} // namespace

// Also pins that a broadcast which removes no endpoint prints nothing.
TEST(Broadcast, NoEndpointsNothingHappens) {
    Database db = Database::new_clientside();
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Pause{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Broadcast, EveryKindOfEndpointReceivesTheCommand) {
    Database db = Database::new_clientside();
    auto each = add_one_of_each_kind(db);
    auto second_channel = add_channel(db);

    const Command cmd = Command::TagSongFlagSet{3, "fav"};
    db.broadcast_update(cmd);
    // The writer gets the whole encoding in one write.
    ASSERT_EQ(each.bytes->writes.size(), 1u);
    EXPECT_EQ(each.bytes->writes[0], load::to_bytes_vec(cmd));
    auto from_channel = each.channel.try_recv();
    ASSERT_TRUE(from_channel.has_value());
    EXPECT_EQ(**from_channel, cmd);
    // One shared copy serves every thread channel.
    auto from_second = second_channel.try_recv();
    ASSERT_TRUE(from_second.has_value());
    // Compares the addresses, not the contents: two equal copies would fail here.
    EXPECT_EQ(from_second->get(), from_channel->get());
    ASSERT_EQ(each.async->received.size(), 1u);
    EXPECT_EQ(each.async->received[0], cmd);
    ASSERT_EQ(each.called->size(), 1u);
    EXPECT_EQ(each.called->at(0), cmd);
    // Four kinds plus the second channel; a successful delivery removes none of them.
    EXPECT_EQ(db.update_endpoints.size(), 5u);
}

// Tried both directly and through apply_command. The second call must still set client_init
// locally, although the command is passed on to no endpoint.
TEST(Broadcast, InitCompleteReachesNobody) {
    Database db = Database::new_clientside();
    auto each = add_one_of_each_kind(db);
    db.broadcast_update(Command::InitComplete{});
    db.apply_command(Command::InitComplete{});
    EXPECT_TRUE(each.bytes->writes.empty());
    EXPECT_FALSE(each.channel.try_recv().has_value());
    EXPECT_TRUE(each.async->received.empty());
    EXPECT_TRUE(each.called->empty());
    EXPECT_TRUE(db.client_init);
}

TEST(Broadcast, FailedEndpointsAreRemovedWithOneLine) {
    Database db = Database::new_clientside();
    auto a = add_writer(db);
    auto b = add_writer(db);
    auto c = add_writer(db);
    // The failing writers stand on both sides of the good one, so removal has to work at the front
    // and at the back without skipping B.
    a->fail_now = true;
    c->fail_now = true;
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Resume{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[info] closing 2 connections, 1 are still active\n");
    ASSERT_EQ(db.update_endpoints.size(), 1u);
    EXPECT_EQ(decode_all(b->all()), std::vector<Command>{Command::Resume{}});
    // Only B hears of later commands, even when A and C would work again.
    a->fail_now = c->fail_now = false;
    // The logs outlive the removed writers. As both would accept writes again, a stale endpoint
    // would show as a higher count here.
    const std::size_t a_attempts = a->attempts, c_attempts = c->attempts;
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Pause{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names(decode_all(b->all())), (std::vector<std::string>{"Resume", "Pause"}));
    EXPECT_EQ(a->attempts, a_attempts);
    EXPECT_EQ(c->attempts, c_attempts);
}

TEST(Broadcast, RemainingEndpointsKeepTheirOrder) {
    Database db = Database::new_clientside();
    std::vector<std::shared_ptr<WriterLog>> logs;
    // Addresses identify the writers after the removal: moving a unique_ptr to another slot of the
    // vector leaves the object it points to in place.
    std::vector<const load::ByteSink*> writers;
    for (int i = 0; i < 5; ++i) {
        logs.push_back(add_writer(db));
        writers.push_back(
            std::get<UpdateEndpoint::Bytes>(db.update_endpoints.back().v).writer.get());
    }
    auto called = add_callback(db);
    logs[1]->fail_now = logs[3]->fail_now = true;
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Stop{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[info] closing 2 connections, 4 are still active\n");
    ASSERT_EQ(db.update_endpoints.size(), 4u);
    // Writers 1 and 3 are gone, so 0, 2 and 4 now stand at positions 0, 1 and 2: position i holds
    // the former writer i * 2.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::get<UpdateEndpoint::Bytes>(db.update_endpoints[i].v).writer.get(),
                  writers[i * 2]);
    EXPECT_TRUE(std::holds_alternative<UpdateEndpoint::Custom>(db.update_endpoints[3].v));
    // A callback is called once per broadcast and never removed.
    for (auto& log : logs)
        log->fail_now = true;
    // The first of these two broadcasts drops the three writers and the second finds only the
    // callback, so a single line is expected. With the earlier broadcast the callback has then
    // been called three times.
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Stop{});
    db.broadcast_update(Command::Stop{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[info] closing 3 connections, 1 are still active\n");
    ASSERT_EQ(db.update_endpoints.size(), 1u);
    EXPECT_EQ(called->size(), 3u);
}

// Covers both ways in which a channel can report its end: a receiver that was destroyed, here by
// moving rx into a block that ends at once, and a sender that returns false. The last channel
// stays open and must still get the command.
TEST(Broadcast, ClosedChannelsAreRemoved) {
    Database db = Database::new_clientside();
    auto rx = add_channel(db);
    auto async = add_async(db);
    auto rx2 = add_channel(db);
    { auto gone = std::move(rx); }
    async->closed = true;
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::NextSong{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[info] closing 2 connections, 1 are still active\n");
    ASSERT_EQ(db.update_endpoints.size(), 1u);
    auto got = rx2.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE((*got)->is<Command::NextSong>());
}

// Writing to a stream socket whose peer has closed raises SIGPIPE by default, which would kill the
// whole test program; getting past the first broadcast is therefore part of the check. The second
// broadcast finds no endpoint left and adds no line.
TEST(Broadcast, AWriteToAVanishedPeerIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Database db = Database::new_clientside();
    db.update_endpoints.push_back({UpdateEndpoint::Bytes{std::make_unique<SocketWriter>(fds[0])}});
    ::close(fds[1]);
    testing::internal::CaptureStderr();
    db.broadcast_update(Command::Pause{});
    db.broadcast_update(Command::Pause{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[info] closing 1 connections, 0 are still active\n");
    EXPECT_TRUE(db.update_endpoints.empty());
}

TEST(Broadcast, NestedCommandsReachEndpointsBeforeTheCommandsTheyCause) {
    Database db = Database::new_empty_in_dir("/nonexistent-orvane-db", "/nonexistent-orvane-lib");
    for (int i = 0; i < 4; ++i)
        db.add_song_new(Song{});
    // An empty Random first; then a Random playing its current song, the last in the queue.
    db.queue = Q::folder({Q::random(), Q::random({Q::song(0), Q::song(1)})}, "", 1);
    db.playing = true;
    // Added after the queue and the playing flag are set, so the log starts with the command under
    // test.
    auto log = add_writer(db);
    db.apply_command(Command::NextSong{});
    auto got = decode_all(log->all());
    // The queue is finished: Pause and the rewind come first, as a client's mirror does them
    // when it applies NextSong; then the advance's own request, for the Random that played ...
    ASSERT_EQ(names(got),
              (std::vector<std::string>{"NextSong", "Pause", "QueueAdd", "QueueAdd", "QueueAdd"}));
    // The path {1} is the second child of the outer folder, the Random that was playing when
    // NextSong came.
    EXPECT_EQ(got[2].as<Command::QueueAdd>()->path, IndexPath{1});
    // ... then those of the rewind, for the empty Random that is now current.
    EXPECT_EQ(got[3].as<Command::QueueAdd>()->path, IndexPath{0});
    EXPECT_EQ(got[4].as<Command::QueueAdd>()->path, IndexPath{0});
    // Follows from the Pause that the end of the queue caused, not from NextSong as such.
    EXPECT_FALSE(db.playing);
    EXPECT_EQ(log->writes.size(), 5u) << "one write per command";
}

TEST(InitConnection, StateOfAServerThatIsNotPlaying) {
    Database db = library();
    WriterLog log;
    // The log lives on the stack, so the deleter does nothing. This is sound because the log is
    // declared first and thus destroyed after the pointer and the writer.
    auto shared = std::shared_ptr<WriterLog>(&log, [](WriterLog*) {});
    TestWriter writer(shared);
    ASSERT_TRUE(db.init_connection(writer).ok());
    auto got = decode_all(log.all());
    ASSERT_EQ(names(got),
              (std::vector<std::string>{"SyncDatabase", "QueueUpdate", "InitComplete"}));
    EXPECT_EQ(log.writes.size(), 3u);
    const auto& sync = *got[0].as<Command::SyncDatabase>();
    EXPECT_EQ(sync.artists.size(), 1u);
    EXPECT_EQ(sync.albums.size(), 1u);
    EXPECT_EQ(sync.songs.size(), 3u);
    // The empty path addresses the root, so the whole queue is replaced.
    EXPECT_EQ(got[1], Command(Command::QueueUpdate{{}, db.queue}));

    // A mirror fed this state equals the server, covers excepted.
    Database client = Database::new_clientside();
    // This moves the commands out of got, so neither got nor the reference sync may be read after
    // the loop.
    for (auto& c : got)
        client.apply_command(std::move(c));
    EXPECT_EQ(client.songs, db.songs);
    EXPECT_EQ(client.albums, db.albums);
    EXPECT_EQ(client.artists, db.artists);
    EXPECT_EQ(client.queue, db.queue);
    EXPECT_TRUE(client.covers.empty());
    EXPECT_TRUE(client.client_init);
    EXPECT_FALSE(client.playing);
}

// Resume comes after the queue, so a mirror has something to play when it starts, and before
// InitComplete, which closes the initial state.
TEST(InitConnection, StateOfAServerThatIsPlaying) {
    Database db = library();
    db.playing = true;
    auto log = std::make_shared<WriterLog>();
    TestWriter writer(log);
    ASSERT_TRUE(db.init_connection(writer).ok());
    EXPECT_EQ(names(decode_all(log->all())),
              (std::vector<std::string>{"SyncDatabase", "QueueUpdate", "Resume", "InitComplete"}));
}

TEST(InitConnection, AFailedWriteEndsIt) {
    Database db = library();
    // Playing gives the longest sequence, so each of the four writes gets its turn to fail.
    db.playing = true;
    const std::vector<std::string> all = {"SyncDatabase", "QueueUpdate", "Resume", "InitComplete"};
    // With fail_at 3, for example, SyncDatabase and QueueUpdate are in the log, the write of
    // Resume fails, and attempts stays at 3 because InitComplete is not tried.
    for (std::size_t fail_at = 1; fail_at <= all.size(); ++fail_at) {
        auto log = std::make_shared<WriterLog>();
        log->fail_at = fail_at;
        TestWriter writer(log);
        Status st = db.init_connection(writer);
        ASSERT_FALSE(st.ok()) << fail_at;
        EXPECT_EQ(st.error().os_error, EPIPE);
        EXPECT_EQ(log->attempts, fail_at) << "nothing is tried after the failure";
        EXPECT_EQ(names(decode_all(log->all())),
                  std::vector<std::string>(all.begin(),
                                           all.begin() + static_cast<std::ptrdiff_t>(fail_at - 1)));
    }
}

namespace {

load::Bytes joined(const std::vector<load::SharedBytes>& pieces) {
    load::Bytes out;
    for (const auto& p : pieces)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

// The reference for the shared encoding: written anew by init_connection on each call, it reflects
// the database as it is now.
load::Bytes fresh_initial_state(const Database& db) {
    load::Bytes out;
    load::VecSink sink(out);
    EXPECT_TRUE(db.init_connection(sink).ok());
    return out;
}

} // namespace

// Identity of the pieces is checked by pointer, as equal bytes alone would not show that the
// encoding was reused.
TEST(SharedInitialState, OneEncodingForAllWhileNothingChangesAndNoneOnceReleased) {
    Database db = library();
    auto first = db.shared_initial_state();
    EXPECT_EQ(joined(first), fresh_initial_state(db));
    auto second = db.shared_initial_state();
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i].get(), first[i].get()) << "piece " << i << " encoded twice";
    // Held only by those who have pieces of it to send: nothing stays for an idle server.
    std::weak_ptr<const load::Bytes> watch = first.back();
    first.clear();
    // second still owns the same buffers. Once it is cleared too, the expired pointer shows that
    // the database holds no owning reference itself.
    EXPECT_FALSE(watch.expired());
    second.clear();
    EXPECT_TRUE(watch.expired());
}

// Each case changes the state by a different route: a command, a direct add, or a mutable accessor
// that involves no command at all. The playing flag is the state before the change, chosen so that
// Resume, Pause and Stop each have something to alter.
TEST(SharedInitialState, IsNeverSentStale) {
    struct Case {
        std::string name;
        bool playing;
        std::function<void(Database&)> change;
    };
    // The command is captured by value because the returned function runs later, when the argument
    // is gone.
    auto apply = [](Command c) { return [c](Database& db) { db.apply_command(c); }; };
    Song added;
    added.title = "added";
    const std::vector<Case> cases = {
        {"Resume", false, apply(Command::Resume{})},
        {"Pause", true, apply(Command::Pause{})},
        {"Stop", true, apply(Command::Stop{})},
        {"QueueAdd", false, apply(Command::QueueAdd{{}, {Q::song(2)}})},
        {"QueueGoto", false, apply(Command::QueueGoto{{0}})},
        {"NextSong", false, apply(Command::NextSong{})},
        {"TagSongFlagSet", false, apply(Command::TagSongFlagSet{0, "fav"})},
        {"AddSong", false, apply(Command::AddSong{added})},
        {"RemoveSong", false, apply(Command::RemoveSong{1})},
        {"SyncDatabase", false, apply(Command::SyncDatabase{})},
        {"add_song_new", false, [&](Database& db) { db.add_song_new(added); }},
        {"songs_mut", false, [](Database& db) { db.songs_mut().at(0).title = "renamed"; }},
        {"artists_mut", false, [](Database& db) { db.artists_mut().at(0).name = "renamed"; }},
    };
    for (const auto& c : cases) {
        Database db = library();
        db.playing = c.playing;
        // Must stay alive across the change. Without a holder the old encoding would be released,
        // the next call would have to encode anew, and a stale one could not be noticed.
        auto held = db.shared_initial_state(); // a connection still sending it
        c.change(db);
        auto after = db.shared_initial_state();
        EXPECT_EQ(joined(after), fresh_initial_state(db)) << c.name << ": stale";
        // Guards the case itself: if the change left the bytes as they were, the comparison above
        // would pass without proving anything.
        EXPECT_NE(joined(after), joined(held)) << c.name << " changed nothing";
    }
}
