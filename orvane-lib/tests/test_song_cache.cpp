// The song data cache: slot states, loader threads, and the lines written while loading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "db/database.hpp"
#include "db/song_cache.hpp"
#include "log_prefixes.hpp"
#include "stderr_capture.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

using namespace orvane;
using namespace orvane::data;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// The members depend on their order: `db` is opened inside `dir`, so `dir` must be constructed
// first, and it is destroyed last, once the database is gone.
struct Library {
    TempDir dir;
    Database db = Database::new_empty_in_dir(dir / "db", dir.path());

    // Registers a song without creating its file. A test that wants the load to succeed writes the
    // file itself through `path_of`, and one that wants a failure leaves it out.
    SongId add(const std::string& location) {
        Song s;
        s.location = location;
        s.title = location;
        return db.add_song_new(std::move(s));
    }
    fs::path path_of(const std::string& location) const { return dir / location; }
};

// Looks at the slot's state directly because `cached_data` gives no value both for an empty slot
// and for a loading one. The state may change from another thread, so it is read under the slot's
// own mutex.
bool is_loading(const Song& s) {
    std::lock_guard lock(s.data_cache->mutex);
    return std::holds_alternative<SongDataSlot::Loading>(s.data_cache->state);
}
bool is_empty(const Song& s) {
    std::lock_guard lock(s.data_cache->mutex);
    return std::holds_alternative<SongDataSlot::Empty>(s.data_cache->state);
}

// A get connection under the test's control: answers with bytes, a refusal or an error, and
// can hold a request until released.
class FakeRemote final : public proto::get::RemoteSongFileSource {
public:
    enum class Answer { Bytes, Refusal, IoError };
    explicit FakeRemote(Answer a, bool hold = false) : answer_(a), hold_(hold) {}

    Result<proto::get::Reply> song_file(SongId id) override {
        // The same mutex guards `hold_` and `requests_`. Waiting on the condition variable gives
        // it up, so `requests` and `release` can run while a request is held here.
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a test can see that a request has arrived while it is still
        // being held.
        requests_.push_back(id);
        released_cv_.wait(lock, [&] { return !hold_; });
        switch (answer_) {
        case Answer::Bytes:
            // The id is the last byte, so the answer shows which song was asked for: song 7 gives
            // 1, 2, 3, 7. The cast keeps only the low eight bits, so ids above 255 would wrap.
            return proto::get::Reply(load::Bytes{1, 2, 3, static_cast<std::uint8_t>(id)});
        // A reply holding a string is a refusal: the exchange itself worked, unlike the errno
        // error returned below the switch.
        case Answer::Refusal:
            return proto::get::Reply(std::string("no data"));
        case Answer::IoError:
            break;
        }
        return Error::from_errno(ECONNRESET);
    }
    // Lets through the held requests and all later ones, since nothing sets `hold_` again. A test
    // that needs another held request needs a new object.
    void release() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        released_cv_.notify_all();
    }
    std::vector<SongId> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    Answer answer_;
    bool hold_;
    std::vector<SongId> requests_;
};

// A client's database whose song files come from `remote`, with the one song `id`.
Database with_remote_song(std::shared_ptr<FakeRemote> remote, SongId id,
                          const std::string& location = {}) {
    Database db = Database::new_clientside();
    db.remote_song_file_source = std::move(remote);
    Song s;
    s.id = id;
    if (!location.empty())
        s.location = location;
    // Inserted under the id the caller picked, where `add_song_new` would hand back an id of its
    // own.
    db.songs.insert_or_assign(id, s);
    return db;
}

} // namespace

TEST(SongCache, MissingFileWritesBothLinesAndIsTriedAgain) {
    Library lib;
    SongId id = lib.add("missing.mp3");
    const Song& song = *lib.db.get_song(id);
    std::string shown = "\"" + lib.path_of("missing.mp3").string() + "\"";
    {
        // Captured in its own scope so that the second load below starts with empty text and both
        // can be compared whole.
        StderrCapture err;
        EXPECT_FALSE(cached_data_now(song, lib.db).has_value());
        EXPECT_EQ(err.text(), kCyan + "loading song from " + shown + "\n" + kRed +
                                  "error loading " + shown +
                                  ": No such file or directory (errno 2)\n");
    }
    // A failed load must put the slot back to empty. Left in any other state, it would keep the
    // second attempt from reading the file that is written next.
    EXPECT_TRUE(is_empty(song));
    write_file(lib.path_of("missing.mp3"), "now here");
    StderrCapture err;
    auto bytes = cached_data_now(song, lib.db);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string((*bytes)->begin(), (*bytes)->end()), "now here");
    EXPECT_EQ(err.text(), kCyan + "loading song from " + shown + "\n" + kGreen +
                              "loaded song from " + shown + "\n");
}

TEST(SongCache, LoadedBytesAreSharedNotCopied) {
    Library lib;
    write_file(lib.path_of("a.mp3"), "abc");
    SongId id = lib.add("a.mp3");
    const Song& song = *lib.db.get_song(id);
    StderrCapture err;
    auto first = cached_data_now(song, lib.db);
    auto second = cached_data_now(song, lib.db);
    auto third = song.cached_data();
    ASSERT_TRUE(first && second && third);
    // Compares the addresses of the buffers, not their contents, so an equal copy would fail here.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(first->get(), third->get());
    // Read once: one pair of lines.
    EXPECT_EQ(err.text().find("loaded song"), err.text().rfind("loaded song"));
}

// The loader thread's result is collected only by cached_data_now.
TEST(SongCache, LoadingSlotIsCollectedOnlyByCachedDataNow) {
    Library lib;
    write_file(lib.path_of("a.wav"), "wave bytes");
    SongId id = lib.add("a.wav");
    const Song& song = *lib.db.get_song(id);
    StderrCapture err;
    EXPECT_TRUE(cache_data_start_thread(song, lib.db));
    // Refused because the slot is already loading; a second thread would read the same file twice.
    EXPECT_FALSE(cache_data_start_thread(song, lib.db));
    ASSERT_TRUE(wait_until([&] { return err.text().find("loaded song from") != std::string::npos; },
                           5000ms));
    // Finished, yet still loading until collected.
    EXPECT_TRUE(is_loading(song));
    EXPECT_FALSE(song.cached_data().has_value());
    // A loading slot can't be uncached, while a loaded one and an already empty one both answer
    // true further down.
    EXPECT_FALSE(song.uncache_data());
    auto bytes = cached_data_now(song, lib.db);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string((*bytes)->begin(), (*bytes)->end()), "wave bytes");
    // Also refused once the bytes are in the slot, so false means only that no thread was started,
    // not that loading failed.
    EXPECT_FALSE(cache_data_start_thread(song, lib.db));
    EXPECT_TRUE(song.uncache_data());
    EXPECT_FALSE(song.cached_data().has_value());
    EXPECT_TRUE(song.uncache_data());
    EXPECT_TRUE(cache_data_start_thread(song, lib.db));
    EXPECT_TRUE(cached_data_now(song, lib.db).has_value());
}

TEST(SongCache, LoaderOfMissingFileLeavesSlotEmpty) {
    Library lib;
    SongId id = lib.add("gone.mp3");
    const Song& song = *lib.db.get_song(id);
    StderrCapture err;
    // Starting succeeds although the file is missing: the failure appears in the loader thread and
    // reaches the caller through `cached_data_now`.
    EXPECT_TRUE(cache_data_start_thread(song, lib.db));
    EXPECT_FALSE(cached_data_now(song, lib.db).has_value());
    EXPECT_TRUE(is_empty(song));
    EXPECT_NE(err.text().find(kRed + "error loading "), std::string::npos);
}

TEST(SongCache, CopiesShareOneSlot) {
    Library lib;
    write_file(lib.path_of("a.mp3"), "xyz");
    SongId id = lib.add("a.mp3");
    Song copy = *lib.db.get_song(id);
    const Song& original = *lib.db.get_song(id);
    StderrCapture err;
    auto bytes = cached_data_now(copy, lib.db);
    ASSERT_TRUE(bytes.has_value());
    auto seen = original.cached_data();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->get(), bytes->get());
    // Uncaching through the copy empties the original too, since both point to the same slot.
    EXPECT_TRUE(copy.uncache_data());
    EXPECT_FALSE(original.cached_data().has_value());
    // A song read back from its encoding has a slot of its own.
    EXPECT_TRUE(cached_data_now(original, lib.db).has_value());
    // The original is loaded at this point, so the decoded song's lack of data can't come from
    // encoding an empty slot.
    auto encoded = load::to_bytes_vec(original);
    load::BufReader reader{std::span<const std::uint8_t>(encoded)};
    auto decoded = Song::from_bytes(reader);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->cached_data().has_value());
}

TEST(SongCache, RemoteSourceAnswers) {
    struct Case {
        FakeRemote::Answer answer;
        bool gives_bytes;
        std::string expected_err;
    };
    const Case cases[] = {
        {FakeRemote::Answer::Bytes, true, kCyan + "loading song 7\n"},
        {FakeRemote::Answer::Refusal, false,
         kCyan + "loading song 7\n" + kRed + "error loading song 7: no data\n"},
        {FakeRemote::Answer::IoError, false,
         kCyan + "loading song 7\n" + kRed +
             "error loading song 7: Connection reset by peer (errno 104)\n"},
    };
    for (const auto& c : cases) {
        auto remote = std::make_shared<FakeRemote>(c.answer);
        // The song has a location as well, yet the expected lines name it by id: with a remote
        // source set, the path is not what gets loaded.
        Database db = with_remote_song(remote, 7, "on/the/server.mp3");
        const Song& song = *db.get_song(7);
        StderrCapture err;
        // Through a loader thread, as the player preloads.
        EXPECT_TRUE(cache_data_start_thread(song, db));
        auto bytes = cached_data_now(song, db);
        EXPECT_EQ(bytes.has_value(), c.gives_bytes);
        if (bytes) {
            EXPECT_EQ(**bytes, (load::Bytes{1, 2, 3, 7}));
        }
        // Compared whole, which also fixes that a successful remote load writes no "loaded song"
        // line, unlike a load from a file.
        EXPECT_EQ(err.text(), c.expected_err);
        // One request in total: `cached_data_now` takes over the loader's result and does not ask
        // again.
        EXPECT_EQ(remote->requests(), std::vector<SongId>{7});
    }
}

// A slot that is loading can be dropped without waiting for the loader.
TEST(SongCache, DroppingALoadingSlotDoesNotWait) {
    auto remote = std::make_shared<FakeRemote>(FakeRemote::Answer::Bytes, true);
    {
        Database db = with_remote_song(remote, 1);
        StderrCapture err;
        EXPECT_TRUE(cache_data_start_thread(*db.get_song(1), db));
        // Waits until the loader is inside `song_file`, so the slot is dropped in the middle of a
        // request and not before it began.
        ASSERT_TRUE(wait_until([&] { return remote->requests().size() == 1; }, 5000ms));
        auto start = std::chrono::steady_clock::now();
        // Destroys the song while its request is still held. If this joined the loader, the test
        // would hang, because `release` comes only afterwards.
        db.songs.clear();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    remote->release();
}

// Song locations come from peers: only regular files inside the library directory, of at most
// kMaxSongFileBytes, are read, and nothing blocks or floods.
TEST(SongCache, OnlyRegularFilesInsideTheLibraryAreRead) {
    Library lib;
    TempDir outside;
    write_file(outside / "secret.wav", "secret");
    write_file(lib.path_of("ok.wav"), "fine");
    // A plain open of a FIFO for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(lib.path_of("fifo.wav").c_str(), 0600), 0);
    // The link itself lies inside the library, but its target is an endless device, so the kind of
    // file behind the link has to be checked.
    fs::create_symlink("/dev/zero", lib.path_of("zero.wav"));
    {
        // Sparse: one byte over the bound, no disk space used.
        UniqueFd fd(::open(lib.path_of("huge.wav").c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kMaxSongFileBytes + 1)), 0);
    }
    const fs::path rel_outside = fs::relative(outside / "secret.wav", lib.dir.path());
    struct Case {
        fs::path location;
        std::string error; // empty: read
    };
    const std::string outside_error = "location outside the library directory";
    // The location with a NUL is built with its length, 6 + 1 + 4 = 11; without it the string
    // would end at "ok.wav" and name the readable file.
    std::vector<Case> cases = {
        {"ok.wav", ""},
        {outside / "secret.wav", outside_error},
        {rel_outside, outside_error},
        {"sub/../../" + rel_outside.string(), outside_error},
        {fs::path(std::string("ok.wav\0.mp3", 11)), outside_error},
        {"fifo.wav", "not a regular file"},
        {"zero.wav", "not a regular file"},
        {"huge.wav", "file is larger than 2048 MiB"},
    };
    for (const auto& c : cases) {
        SongId id = lib.add(c.location.string());
        const Song& song = *lib.db.get_song(id);
        StderrCapture err;
        auto start = std::chrono::steady_clock::now();
        auto bytes = cached_data_now(song, lib.db);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.location;
        EXPECT_EQ(bytes.has_value(), c.error.empty()) << c.location;
        if (!c.error.empty()) {
            EXPECT_NE(err.text().find(kRed + "error loading "), std::string::npos) << err.text();
        }
        // For the readable file `error` is empty, and an empty string is found at position 0, so
        // this check says something only about the refused cases.
        EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    }
}

// Get requests look at a song's slot under the database lock: a slow read must not hold the
// slot's lock, or every get request and with it the database would wait for the file.
TEST(SongCache, ReadingHoldsNoLockOfTheSlot) {
    auto remote = std::make_shared<FakeRemote>(FakeRemote::Answer::Bytes, true);
    Database db = with_remote_song(remote, 3);
    const Song& song = *db.get_song(3);
    StderrCapture err;
    // The first round reads inside `cached_data_now` itself, the second in a loader thread that
    // `cached_data_now` waits for. Neither may keep the slot locked meanwhile.
    for (bool through_loader : {false, true}) {
        if (through_loader) {
            // The first round left the slot loaded, and a loader starts only on an empty one.
            song.uncache_data();
            ASSERT_TRUE(cache_data_start_thread(song, db));
        }
        std::atomic<bool> done{false};
        std::thread reader([&] {
            EXPECT_TRUE(cached_data_now(song, db).has_value());
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return !remote->requests().empty(); }, 5000ms));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(song.cached_data().has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // Shows that the lookup above really ran during the read: the reader can't finish before
        // `release`.
        EXPECT_FALSE(done.load());
        remote->release();
        reader.join();
        EXPECT_TRUE(song.cached_data().has_value());
        // The old remote is released for good and already has a request on record, so it would
        // neither hold the next read nor make the wait above mean anything. The reader has been
        // joined, so the source can be swapped.
        remote = std::make_shared<FakeRemote>(FakeRemote::Answer::Bytes, true);
        db.remote_song_file_source = remote;
    }
}
