// orvane-server as a child process, and the files peers can make it read and write: song and
// cover locations, custom files, the log lines that show them, backups of the dbfile, a full
// disk, a dbfile that is no regular file, and song files that cannot be opened for a while.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/database.hpp"
#include "db/song_cache.hpp"
#include "load/to_from_bytes.hpp"
#include "proto/get.hpp"
#include "server_child.hpp"
#include "util/log.hpp"
#include "util/unique_fd.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using proto::Command;

// A client whose commands must go out, which keeps what it reads in `seen` and asks get
// requests; every read ends within 10 s.
struct Peer : TestClient {
    Peer(int port, const std::string& first_line) : TestClient(port, "") {
        EXPECT_TRUE(write(first_line).ok());
    }
    void send(const Command& c) { EXPECT_TRUE(TestClient::send(c).ok()); }
    // Reads commands (keeping them in `seen`) until `done` holds for one; false at an error.
    template <class F> bool read_until(F done) {
        return TestClient::read_until([&](const Command& c) {
                   seen.push_back(c);
                   return done(seen.back());
               })
            .has_value();
    }
    // Sends a get request and reads the reply line ("len: N\n" with its bytes skipped).
    std::string request(const std::string& keyword, const std::string& argument) {
        (void)write(proto::get::con_get_encode_string(keyword + "\n" + argument) + "\n");
        auto line = reader().read_line(4096);
        if (!line.ok())
            return "error: " + line.error().message;
        if (line->starts_with("len: ")) {
            std::string bytes;
            if (!reader().read_into(bytes, std::stoull(line->substr(5))).ok())
                return "error: reply cut off";
        }
        return *line;
    }

    std::vector<Command> seen;
};

bool is_no_song_data(const Command& c) {
    const auto* info = c.as<Command::ErrorInfo>();
    return info && info->title == "NoSongData";
}

std::size_t backups_in(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().starts_with("dbfile-");
    return n;
}

void make_sparse(const fs::path& path, std::uint64_t size) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

data::Song song_at(const std::string& location) {
    data::Song s;
    s.location = location;
    s.title = "at " + location;
    return s;
}

// A server started with --init in db/ over lib/, and a main and a control client.
class ServerFiles : public testing::Test {
protected:
    void start(std::vector<std::string> extra_args = {}) {
        fs::create_directories(dir_ / "db");
        fs::create_directories(lib());
        extra_args.insert(extra_args.begin(), "--init");
        server_ = std::make_unique<ServerChild>(
            dir_ / "db", lib(),
            ServerChildOptions{.args = std::move(extra_args), .env = small_quarantine_env()});
        ASSERT_TRUE(server_->wait_ready(20s)) << server_->describe();
        main_ = std::make_unique<Peer>(server_->tcp_port(), "main\n");
        ASSERT_TRUE(
            main_->read_until([](const Command& c) { return c.is<Command::InitComplete>(); }));
        control_ = std::make_unique<Peer>(server_->tcp_port(), "control\n");
    }
    fs::path lib() const { return dir_ / "lib"; }
    // Sends the commands and waits until the server has applied them all (the marker comes
    // back to the main client after them).
    void apply(const std::vector<Command>& commands) {
        const std::string marker = "applied " + std::to_string(++markers_);
        for (const auto& c : commands)
            control_->send(c);
        control_->send(Command::ErrorInfo{"", marker});
        ASSERT_TRUE(main_->read_until([&](const Command& c) {
            const auto* info = c.as<Command::ErrorInfo>();
            return info && info->text == marker;
        }));
    }
    void expect_alive_and_serving() {
        ASSERT_TRUE(server_->alive()) << server_->describe();
        std::string why;
        EXPECT_TRUE(initial_state_songs(server_->tcp_port(), 5s, &why).has_value()) << why;
    }

    TempDir dir_;
    std::unique_ptr<ServerChild> server_;
    std::unique_ptr<Peer> main_, control_;
    int markers_ = 0;
};

// A peer names the files the server reads: only regular files inside the library directory,
// within the size bounds, are read; everything else is "no data" (covers) or a skip (songs),
// at once, and the server stays up.
TEST_F(ServerFiles, SongAndCoverLocationsOutsideTheLibraryOrNoRegularFileAreRefused) {
    TempDir outside;
    write_file(outside / "secret.wav", "RIFF secret");
    fs::create_directories(lib());
    write_file(lib() / "cover.jpg", "JPEGDATA");
    write_file(lib() / "good.wav", [] {
        auto wav = make_sine_wav(0.2, 440.0);
        return std::string(wav.begin(), wav.end());
    }());
    ASSERT_EQ(::mkfifo((lib() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", lib() / "zero");
    make_sparse(lib() / "huge.jpg", data::kMaxCoverBytes + 1);
    make_sparse(lib() / "huge.wav", data::kMaxSongFileBytes + 1);
    start();
    const std::string up = fs::relative(outside / "secret.wav", lib()).string();
    // Cut at the NUL, these would name the good files.
    const std::string cover_nul("cover.jpg\0.jpg", 14), song_nul("good.wav\0.wav", 13);
    std::vector<std::string> refused = {
        (outside / "secret.wav").string(), up, "x/../../" + up, "fifo", "zero", "/dev/zero"};

    // Covers: the refused locations, the oversized one, then a good one.
    std::vector<Command> add;
    for (const auto& location : refused)
        add.push_back(Command::AddCover{data::Cover{location}});
    add.push_back(Command::AddCover{data::Cover{cover_nul}});
    add.push_back(Command::AddCover{data::Cover{"huge.jpg"}});
    add.push_back(Command::AddCover{data::Cover{"cover.jpg"}});
    apply(add);
    Peer get(server_->tcp_port(), "get\n");
    for (std::size_t id = 0; id + 1 < add.size(); ++id)
        EXPECT_EQ(get.request("cover-bytes", std::to_string(id)), "no data\n") << "cover " << id;
    EXPECT_EQ(get.request("cover-bytes", std::to_string(add.size() - 1)), "len: 8\n");

    // Songs: the refused ones and the oversized one are skipped, each with "NoSongData"; the
    // good one at the end plays.
    refused.push_back(song_nul);
    refused.push_back("huge.wav");
    add.clear();
    std::vector<data::Queue> queue;
    for (const auto& location : refused)
        add.push_back(Command::AddSong{song_at(location)});
    add.push_back(Command::AddSong{song_at("good.wav")});
    for (std::size_t id = 0; id < add.size(); ++id)
        queue.push_back(data::Queue::song(id));
    add.push_back(Command::QueueAdd{{}, std::move(queue)});
    apply(add);
    auto start = std::chrono::steady_clock::now();
    main_->seen.clear();
    control_->send(Command::Resume{});
    // The good song's end, then the end of the queue.
    ASSERT_TRUE(main_->read_until([](const Command& c) { return c.is<Command::Pause>(); }))
        << server_->describe();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    auto skipped = std::count_if(main_->seen.begin(), main_->seen.end(), is_no_song_data);
    EXPECT_EQ(skipped, static_cast<long>(refused.size())) << server_->describe();
    EXPECT_EQ(std::count_if(main_->seen.begin(), main_->seen.end(),
                            [](const Command& c) { return c.is<Command::NextSong>(); }),
              static_cast<long>(refused.size() + 1));
    std::string err = server_->child().err();
    // Only the good song was read; preloading reads it once more at most.
    EXPECT_EQ(count_of(err, "loaded song from"),
              count_of(err, "loaded song from \"" + (lib() / "good.wav").string()))
        << err;
    EXPECT_NE(err.find("location outside the library directory"), std::string::npos) << err;
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    EXPECT_NE(err.find("file is larger than 2048 MiB"), std::string::npos) << err;
    expect_alive_and_serving();
}

TEST_F(ServerFiles, CustomFileNamesWithNulOrLeadingOutsideAreRefused) {
    fs::create_directories(lib());
    write_file(lib() / "artist.txt", "hello");
    ASSERT_EQ(::mkfifo((lib() / "fifo.txt").c_str(), 0600), 0);
    start({"--custom-files"});
    Peer get(server_->tcp_port(), "get\n");
    struct Case {
        std::string name, reply;
    };
    const std::vector<Case> cases = {
        {"artist.txt", "len: 5\n"},         {std::string("artist.txt\0junk", 15), "no data\n"},
        {"../lib/artist.txt", "no data\n"}, {(lib() / "artist.txt").string(), "no data\n"},
        {"fifo.txt", "no data\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get.request("custom-file", c.name), c.reply) << log::quoted(c.name);
    expect_alive_and_serving();
}

// A FIFO standing in for a hung file: playing it must not keep a new client from its state.
TEST_F(ServerFiles, FifoAsASongFileDoesNotKeepANewClientOut) {
    fs::create_directories(lib());
    ASSERT_EQ(::mkfifo((lib() / "stuck.mp3").c_str(), 0600), 0);
    start();
    apply({Command::AddSong{song_at("stuck.mp3")}, Command::QueueAdd{{}, {data::Queue::song(0)}},
           Command::Resume{}});
    std::string why;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(initial_state_songs(server_->tcp_port(), 2s, &why).has_value()) << why;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_TRUE(std::any_of(main_->seen.begin(), main_->seen.end(), is_no_song_data) ||
                main_->read_until(is_no_song_data));
}

// Out of descriptors, the song's file cannot be opened: the song waits and plays once
// descriptors are back, and nothing of the queue is skipped.
TEST_F(ServerFiles, SongsAreNotSkippedWhileTheServerIsOutOfDescriptors) {
    fs::create_directories(lib());
    for (const char* name : {"a.wav", "b.wav"}) {
        auto wav = make_sine_wav(0.2, 440.0);
        write_file(lib() / name, std::string(wav.begin(), wav.end()));
    }
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer probes memory through a pipe when it checks a dynamic
    // type: without descriptors the probe fails and every such check is reported.
    GTEST_SKIP() << "the sanitizers need descriptors of their own; the normal build runs this";
#endif
    start();
    apply({Command::AddSong{song_at("a.wav")}, Command::AddSong{song_at("b.wav")}});
    const pid_t pid = server_->pid();
    struct rlimit saved {};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    struct rlimit none = saved;
    none.rlim_cur = 0; // descriptors already open (our connections) stay usable
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
    main_->seen.clear();
    apply({Command::QueueAdd{{}, {data::Queue::song(0), data::Queue::song(1)}}, Command::Resume{}});
    // A first failed read, and a second one, a try again while still out of descriptors.
    ASSERT_TRUE(wait_until(
        [&] { return count_of(server_->child().err(), "Too many open files") >= 2; }, 10s))
        << server_->describe();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    ASSERT_TRUE(main_->read_until([](const Command& c) { return c.is<Command::Pause>(); }))
        << server_->describe();
    EXPECT_EQ(std::count_if(main_->seen.begin(), main_->seen.end(), is_no_song_data), 0)
        << server_->describe();
    // Both songs played to their end: one NextSong each.
    EXPECT_EQ(std::count_if(main_->seen.begin(), main_->seen.end(),
                            [](const Command& c) { return c.is<Command::NextSong>(); }),
              2);
    expect_alive_and_serving();
}

constexpr long kMiB = 1024; // in the KiB of VmRSS

// Covers are kept within one budget for all of them, so a hundred covers naming one large file
// cost a few times the file, not a hundred, while their connection is open and after it closed.
TEST_F(ServerFiles, HundredCoversOfOneLargeFileCostAFewTimesTheFile) {
    fs::create_directories(lib());
    constexpr std::uint64_t kFile = 10ull << 20;
    make_sparse(lib() / "large.jpg", kFile);
    start();
    apply(std::vector<Command>(100, Command::AddCover{data::Cover{"large.jpg"}}));
    const long before = rss_kib(server_->pid());
    ASSERT_GT(before, 0);
    long open_growth = 0;
    {
        Peer get(server_->tcp_port(), "get\n");
        get.stream().set_read_deadline(std::chrono::steady_clock::now() + 20s);
        for (int id = 0; id < 100; ++id)
            ASSERT_EQ(get.request("cover-bytes", std::to_string(id)),
                      "len: " + std::to_string(kFile) + "\n")
                << "cover " << id;
        open_growth = rss_kib(server_->pid()) - before;
    }
    // The connection's thread ends with it; what stays is what the covers keep.
    ASSERT_TRUE(
        wait_until([&] { return initial_state_songs(server_->tcp_port(), 5s).has_value(); }, 5s));
    const long closed_growth = rss_kib(server_->pid()) - before;
    std::cerr << "RSS growth, 100 covers of one 10 MiB file: " << open_growth / kMiB
              << " MiB while open, " << closed_growth / kMiB << " MiB after the close\n";
    EXPECT_LT(open_growth, 5 * 10 * kMiB);
    EXPECT_LT(closed_growth, 5 * 10 * kMiB);
}

// A custom file is sent from the file in pieces: ten readers that take a little of a 200 MiB
// file and then stop reading cost far less than the file.
TEST_F(ServerFiles, SlowReadersOfALargeCustomFileCostLittleMemory) {
    fs::create_directories(lib());
    constexpr std::uint64_t kFile = 200ull << 20;
    make_sparse(lib() / "large.bin", kFile);
    start({"--custom-files"});
    const long before = rss_kib(server_->pid());
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<Peer>> readers;
    for (int i = 0; i < 10; ++i) {
        auto reader = std::make_unique<Peer>(server_->tcp_port(), "get\n");
        (void)reader->stream().write_str(
            proto::get::con_get_encode_string("custom-file\nlarge.bin") + "\n");
        auto line = reader->reader().read_line(100);
        ASSERT_TRUE(line.ok()) << line.error().message;
        ASSERT_EQ(*line, "len: " + std::to_string(kFile) + "\n");
        std::string some;
        ASSERT_TRUE(reader->reader().read_into(some, 1 << 20).ok());
        readers.push_back(std::move(reader));
    }
    // Every reader's thread is well into its reply and waits for the reader now.
    sleep_ms(200);
    const long growth = rss_kib(server_->pid()) - before;
    std::cerr << "RSS growth, 10 slow readers of one 200 MiB custom file: " << growth / kMiB
              << " MiB\n";
    EXPECT_LT(growth, 20 * kMiB);
    readers.clear();
    expect_alive_and_serving();
}

// The count of a reply is promised before its bytes: a file that grows while it is sent is sent
// as large as it was, and one that shrinks ends the connection instead of a short reply.
TEST_F(ServerFiles, CustomFileThatChangesSizeWhileItIsSent) {
    fs::create_directories(lib());
    constexpr std::uint64_t kFile = 64ull << 20; // far more than the sockets' buffers hold
    start({"--custom-files"});
    struct Case {
        std::string what;
        std::uint64_t new_size;
    };
    for (const Case& c : {Case{"grows", 2 * kFile}, Case{"shrinks", 1u << 20}}) {
        SCOPED_TRACE(c.what);
        make_sparse(lib() / "changing.bin", kFile);
        Peer get(server_->tcp_port(), "get\n");
        const std::string request =
            proto::get::con_get_encode_string("custom-file\nchanging.bin") + "\n";
        (void)get.stream().write_str(request);
        auto line = get.reader().read_line(100);
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(*line, "len: " + std::to_string(kFile) + "\n");
        ASSERT_EQ(::truncate((lib() / "changing.bin").c_str(), static_cast<off_t>(c.new_size)), 0);
        // Take what comes, up to the promised count or the end of the connection.
        get.stream().set_read_deadline(std::chrono::steady_clock::now() + 5s);
        std::uint64_t got = 0;
        Status ended;
        std::vector<std::uint8_t> buf(1 << 20);
        while (got < kFile && ended) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), kFile - got));
            ended = get.reader().read_exact(buf.data(), want);
            got += ended ? want : 0;
        }
        if (c.new_size > kFile) {
            EXPECT_EQ(got, kFile);
            // Nothing more than promised came: the next reply follows at once.
            (void)get.stream().write_str(request);
            auto next = get.reader().read_line(100);
            ASSERT_TRUE(next.ok());
            EXPECT_EQ(*next, "len: " + std::to_string(c.new_size) + "\n");
        } else {
            EXPECT_LT(got, kFile);
            ASSERT_FALSE(ended);
            EXPECT_NE(ended.error().kind, ErrorKind::TimedOut) << "the connection stayed open";
        }
    }
    expect_alive_and_serving();
}

// A song file whose every read takes 4 s (strace delays them): the loop does not wait for it,
// so a Pause sent meanwhile is applied at once; the song plays once the file answers again.
TEST_F(ServerFiles, PauseIsAppliedAtOnceWhileTheSongFileAnswersSlowly) {
    fs::create_directories(lib());
    make_sine_mp3(lib() / "slow.mp3", 3.0, 440.0);
    start();
    apply({Command::AddSong{song_at("slow.mp3")}});
    const fs::path song = fs::canonical(lib() / "slow.mp3");
    auto strace = std::make_unique<Child>(std::vector<std::string>{
        "strace", "-f", "-e", "trace=read", "-e", "inject=read:delay_enter=4000000", "-P",
        song.string(), "-p", std::to_string(server_->pid())});
    ASSERT_TRUE(wait_until(
        [&] { return !strace->running() || strace->err().find("attached") != std::string::npos; },
        10s));
    if (!strace->running())
        GTEST_SKIP() << "strace cannot trace the server here: " << strace->err();
    apply({Command::QueueAdd{{}, {data::Queue::song(0)}}});
    ASSERT_TRUE(server_->child().wait_for_err("loading song from", 5s)) << server_->describe();
    apply({Command::Resume{}});

    main_->stream().set_read_deadline(std::chrono::steady_clock::now() + 5s);
    auto sent = std::chrono::steady_clock::now();
    control_->send(Command::Pause{});
    ASSERT_TRUE(main_->read_until([](const Command& c) { return c.is<Command::Pause>(); }))
        << server_->describe();
    auto latency = std::chrono::steady_clock::now() - sent;
    std::cerr << "Pause applied after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
              << " ms while the song file answers slowly\n";
    EXPECT_LT(latency, 1s);
    EXPECT_EQ(server_->child().err().find("loaded song from"), std::string::npos)
        << "the file was not slow";

    // Played again while the file is still slow; once it answers, its loader thread wakes the
    // loop, which starts the song at once (not at its next time-out).
    main_->stream().set_read_deadline(std::chrono::steady_clock::now() + 10s);
    main_->seen.clear();
    control_->send(Command::Resume{});
    ASSERT_TRUE(main_->read_until([](const Command& c) { return c.is<Command::Resume>(); }));
    strace->kill(SIGINT); // detaches: the file answers at once again
    ASSERT_TRUE(strace->wait(10s).has_value());
    ASSERT_TRUE(server_->child().wait_for_err("loaded song from", 10s)) << server_->describe();
    // Playing: a get request finds the song's bytes in memory.
    Peer get(server_->tcp_port(), "get\n");
    EXPECT_TRUE(wait_until([&] { return get.request("song-file", "0").starts_with("len: "); }, 3s));
    EXPECT_FALSE(std::any_of(main_->seen.begin(), main_->seen.end(), is_no_song_data));
}

// Something put at the save's temporary name: a FIFO would hang the save under the database
// lock, a link would have its target overwritten. Both are removed, and the save goes on.
TEST_F(ServerFiles, SaveReplacesAFifoOrALinkAtItsTemporaryName) {
    TempDir outside;
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"link", [&](const fs::path& p) { fs::create_symlink(outside / "precious", p); }},
        {"link to nothing", [&](const fs::path& p) { fs::create_symlink(outside / "none", p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    start();
    apply({Command::AddSong{song_at("a.mp3")}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(outside / "precious", "keep me");
        const fs::path temp = dir_ / "db" / "dbfile.saving";
        c.make(temp);
        const std::size_t saved = count_of(server_->child().err(), "] saved db\n");
        main_->stream().set_read_deadline(std::chrono::steady_clock::now() + 5s);
        apply({Command::TagSongFlagSet{0, c.what}, Command::Save{}});
        EXPECT_EQ(count_of(server_->child().err(), "] saved db\n"), saved + 1)
            << server_->describe();
        EXPECT_EQ(test::read_file(outside / "precious"), "keep me");
        EXPECT_FALSE(fs::exists(outside / "none"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "db" / "dbfile")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
        auto loaded = data::Database::load_database_from_dir(dir_ / "db", lib());
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        const auto& tags = loaded->songs.at(0).general.tags;
        EXPECT_NE(std::find(tags.begin(), tags.end(), c.what), tags.end());
        expect_alive_and_serving();
    }
}

TEST_F(ServerFiles, HugeQueueSetShuffleWritesABoundedNumberOfLines) {
    start();
    std::vector<std::size_t> order(16000, 0);
    apply({Command::QueueAdd{{},
                             {data::Queue::shuffle(data::Queue::folder(
                                 {data::Queue::song(0), data::Queue::song(1)}))}},
           Command::QueueSetShuffle{{0}, order}});
    std::string err = server_->child().err();
    EXPECT_EQ(count_of(err, "Can't properly apply requested order to Queue/Shuffle: no element"),
              3u);
    EXPECT_EQ(count_of(err, "Can't properly apply requested order to Queue/Shuffle: 15996 more "
                            "positions could not be placed."),
              1u);
    // Three warnings that show the order (6 bytes a position) and little else.
    EXPECT_LT(err.size(), 4 * order.size() * 6) << err.size();
    expect_alive_and_serving();
}

TEST_F(ServerFiles, ControlCharactersInALocationComeOutEscaped) {
    start();
    const std::string location = "evil\x1b]0;owned\x07\x1b[2J\n.wav";
    apply({Command::AddSong{song_at(location)}, Command::QueueAdd{{}, {data::Queue::song(0)}}});
    main_->seen.clear();
    control_->send(Command::Resume{});
    ASSERT_TRUE(main_->read_until(is_no_song_data));
    const std::string shown = log::quoted((lib() / location).string());
    EXPECT_TRUE(shown.ends_with("/evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\n.wav\"")) << shown;
    ASSERT_TRUE(server_->child().wait_for_err("error loading " + shown, 5s)) << server_->describe();
    std::string err = server_->child().err();
    EXPECT_NE(err.find("loading song from " + shown), std::string::npos) << err;
    // No escape sequence but the level words' colours reaches the terminal.
    for (const char* raw : {"\x1b]", "\x07", "\x1b[2J", "owned\n"})
        EXPECT_EQ(err.find(raw), std::string::npos) << log::quoted(raw) << " in " << err;
}

TEST_F(ServerFiles, ThirtySavesLeaveTwentyBackups) {
    start();
    std::vector<Command> saves(31, Command::Save{});
    apply(saves);
    std::string err = server_->child().err();
    EXPECT_EQ(count_of(err, "] saved db\n"), 31u) << err;
    EXPECT_EQ(backups_in(dir_ / "db"), data::Database::kKeptBackups);
    EXPECT_TRUE(fs::exists(dir_ / "db" / "dbfile"));
}

// A full disk: saves fail, and failing again and again makes no more backup names; once there
// is room a save succeeds.
TEST_F(ServerFiles, FullDiskRetriesWithoutPilingUpNames) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs for a full disk";
    fs::create_directories(dir_ / "db");
    if (::mount("tmpfs", (dir_ / "db").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        fs::path dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir_ / "db"};

    start();
    std::vector<Command> songs;
    for (int i = 0; i < 300; ++i)
        songs.push_back(Command::AddSong{song_at("song number " + std::to_string(i) + ".mp3")});
    songs.push_back(Command::Save{});
    apply(songs);
    ASSERT_TRUE(fs::exists(dir_ / "db" / "dbfile")) << server_->describe();
    // Fill the file system up.
    {
        UniqueFd fd(::open((dir_ / "db" / "filler").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.valid());
        std::string block(4096, 'x');
        while (::write(fd.get(), block.data(), block.size()) > 0) {
        }
    }
    std::vector<Command> saves;
    for (int i = 0; i < 30; ++i) {
        saves.push_back(Command::TagSongFlagSet{0, "t" + std::to_string(i)});
        saves.push_back(Command::Save{});
    }
    apply(saves);
    std::string err = server_->child().err();
    EXPECT_EQ(count_of(err, "Couldn't save: No space left on device"), 30u) << err;
    EXPECT_LE(backups_in(dir_ / "db"), 1u);

    fs::remove(dir_ / "db" / "filler");
    apply({Command::Save{}});
    EXPECT_EQ(count_of(server_->child().err(), "] saved db\n"), 2u) << server_->describe();
    EXPECT_LE(backups_in(dir_ / "db"), 1u);
    auto loaded = data::Database::load_database_from_dir(dir_ / "db", lib());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->songs.at(0).general.tags.size(), 30u);
}

// Album and artist tag edits mark the database modified, so a stop saves them.
TEST_F(ServerFiles, AlbumAndArtistTagsSetBeforeAStopAreKept) {
    start();
    apply({Command::AddArtist{data::Artist{0, "Artist", {}, {}, std::nullopt, {}}},
           Command::AddAlbum{data::Album{0, "Album", 0, {}, std::nullopt, {}}}, Command::Save{}});
    // Saved: nothing is modified now but what follows.
    apply({Command::TagAlbumFlagSet{0, "favourite"},
           Command::TagArtistPropertySet{0, "Origin=", "Here"}});
    server_->child().kill(SIGTERM);
    auto ended = server_->child().wait(20s);
    ASSERT_TRUE(ended.has_value()) << server_->describe();
    EXPECT_EQ(ended->exit_code, 0) << ended->err;
    EXPECT_EQ(count_of(ended->err, "] saved db\n"), 2u) << ended->err;
    auto loaded = data::Database::load_database_from_dir(dir_ / "db", lib());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->albums.at(0).general.tags, std::vector<std::string>{"favourite"});
    EXPECT_EQ(loaded->artists.at(0).general.tags, std::vector<std::string>{"Origin=Here"});
}

TEST(ServerFilesStart, DbfileThatIsNoRegularFileFailsToLoad) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    };
    for (const auto& c : cases) {
        TempDir db, lib;
        c.make(db / "dbfile");
        ProcessOptions options;
        options.timeout = 10s;
        auto r = run_process({program("orvane-server").string(), db.path().string(),
                              lib.path().string(), "--tcp", "127.0.0.1:0"},
                             options);
        EXPECT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.err, "Couldn't load database!\n  dbfile: \"" + db.path().string() +
                             "\"\n  libdir: \"" + lib.path().string() +
                             "\"\n  err: not a regular file\n")
            << c.what;
    }
}

} // namespace
} // namespace orvane::test
