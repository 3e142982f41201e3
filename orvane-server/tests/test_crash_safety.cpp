// The server is killed with SIGKILL at random moments while a client sends changes and Save in
// a loop. After every kill the dbfile loads and holds the state of the last save that finished
// or of the one that was under way, and every backup loads too. The test keeps a model of the
// library: the same changes applied in the same order to a copy loaded from the same file.
//
// ORVANE_CRASH_ROUNDS sets the number of kill rounds (default 50).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "db/database.hpp"
#include "server_child.hpp"

namespace orvane::test {
namespace {

using proto::Command;

constexpr std::size_t kSongs = 3000;

int kill_rounds() {
    const char* text = std::getenv("ORVANE_CRASH_ROUNDS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 50;
}

data::Database make_library(const fs::path& dir) {
    data::Database db = data::Database::new_empty_in_dir(dir, dir);
    for (int a = 0; a < 30; ++a) {
        data::Artist artist;
        artist.name = "Artist " + std::to_string(a);
        db.add_artist_new(std::move(artist));
    }
    for (int al = 0; al < 300; ++al) {
        data::Album album;
        album.name = "Album " + std::to_string(al);
        album.artist = static_cast<data::ArtistId>(al % 30);
        db.add_album_new(std::move(album));
    }
    for (std::size_t s = 0; s < kSongs; ++s) {
        data::Song song;
        song.title = "Song number " + std::to_string(s);
        song.location = "artist/album/" + std::to_string(s) + ".mp3";
        song.album = static_cast<data::AlbumId>(s % 300);
        song.artist = static_cast<data::ArtistId>(s % 30);
        song.duration_millis = 180000 + s;
        song.general.tags = {"Genre=Rock", "Year=" + std::to_string(1960 + s % 60)};
        db.add_song_new(std::move(song));
    }
    return db;
}

// The changes sent before the k-th Save (k from 1) of a round. Records are added and removed
// and texts change length, so the file's size changes from save to save.
std::vector<Command> changes(int round, int k) {
    std::string mark = std::to_string(round) + "." + std::to_string(k);
    std::vector<Command> out;
    out.push_back(Command::SetSongDuration{static_cast<data::SongId>((k * 7919 + round) % kSongs),
                                           static_cast<std::uint64_t>(round * 100000 + k)});
    out.push_back(Command::TagSongPropertySet{static_cast<data::SongId>((k * 31 + round) % kSongs),
                                              "gen", mark + std::string(k % 40, 'x')});
    data::Song added;
    added.title = "added " + mark;
    added.location = "added/" + mark + ".mp3";
    added.album = static_cast<data::AlbumId>(k % 300);
    out.push_back(Command::AddSong{std::move(added)});
    if (k % 3 == 0)
        out.push_back(Command::RemoveSong{static_cast<data::SongId>(kSongs + k % 7)});
    if (k % 5 == 0)
        out.push_back(Command::TagAlbumFlagSet{static_cast<data::AlbumId>(k % 300), "f" + mark});
    return out;
}

bool same_library(const data::Database& a, const data::Database& b) {
    return a.artists == b.artists && a.albums == b.albums && a.songs == b.songs &&
           a.covers == b.covers;
}

// Sends change lists and Save over a control connection until the connection fails.
void send_changes(int port, int round, std::atomic<bool>& stop) {
    auto stream = connect_port(port);
    if (!stream)
        return;
    stream->set_write_timeout(std::chrono::seconds(2));
    if (!stream->write_str("control\n").ok())
        return;
    for (int k = 1; k < 100000 && !stop; ++k) {
        load::Bytes batch;
        for (const Command& c : changes(round, k)) {
            load::Bytes b = load::to_bytes_vec(c);
            batch.insert(batch.end(), b.begin(), b.end());
        }
        load::Bytes save = load::to_bytes_vec(Command(Command::Save{}));
        batch.insert(batch.end(), save.begin(), save.end());
        if (!stream->write_all(batch).ok())
            return;
    }
}

TEST(CrashSafety, DbfileSurvivesKillsDuringSaves) {
    TempDir dir;
    fs::path db_dir = dir / "db";
    fs::path lib_dir = dir / "lib";
    fs::create_directories(db_dir);
    fs::create_directories(lib_dir);
    {
        data::Database db = make_library(db_dir);
        ASSERT_TRUE(db.save_database().ok());
    }
    const int rounds = kill_rounds();
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> kill_after_ms(20, 400);
    std::size_t total_saves = 0;
    std::size_t backups_checked = 0;
    int caught_mid_save = 0; // rounds whose running save had already replaced the file

    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("kill round " + std::to_string(round));
        auto base = data::Database::load_database_from_dir(db_dir, lib_dir);
        ASSERT_TRUE(base.ok()) << base.error().message;

        ServerChild server(db_dir, lib_dir);
        ASSERT_TRUE(server.wait_ready(std::chrono::seconds(20))) << server.describe();
        std::atomic<bool> stop{false};
        std::thread sender(send_changes, server.tcp_port(), round, std::ref(stop));
        sleep_ms(kill_after_ms(rng));
        server.child().kill(SIGKILL);
        auto ended = server.child().wait(std::chrono::seconds(10));
        stop = true;
        sender.join();
        ASSERT_TRUE(ended.has_value());
        ASSERT_EQ(ended->signal, SIGKILL) << ended->err;

        // Saves that printed their last line had replaced the file; one more may have.
        std::size_t finished = count_of(ended->err, "] saved db");
        total_saves += finished;
        auto after = data::Database::load_database_from_dir(db_dir, lib_dir);
        ASSERT_TRUE(after.ok()) << "dbfile does not load: " << after.error().message;

        data::Database model = std::move(base).value();
        for (std::size_t k = 1; k <= finished; ++k)
            for (Command& c : changes(round, static_cast<int>(k)))
                model.apply_command(std::move(c));
        bool matches = same_library(*after, model);
        if (!matches) {
            for (Command& c : changes(round, static_cast<int>(finished + 1)))
                model.apply_command(std::move(c));
            matches = same_library(*after, model);
            caught_mid_save += matches ? 1 : 0;
        }
        EXPECT_TRUE(matches) << "after " << finished
                             << " finished saves the dbfile holds neither that state nor the next";

        // Every backup loads; checked ones are removed so the directory stays small.
        for (const auto& entry : fs::directory_iterator(db_dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("dbfile-", 0) != 0)
                continue;
            TempDir copy;
            fs::copy_file(entry.path(), copy / "dbfile");
            auto backup = data::Database::load_database_from_dir(copy.path(), lib_dir);
            EXPECT_TRUE(backup.ok()) << "backup " << name << " does not load";
            fs::remove(entry.path());
            ++backups_checked;
        }
        if (::testing::Test::HasFailure())
            return;
    }
    std::size_t leftovers = 0; // partial files of saves that a kill interrupted
    for (const auto& entry : fs::directory_iterator(db_dir))
        leftovers += entry.path().filename().string().rfind("dbfile.", 0) == 0 ? 1 : 0;
    std::cerr << "[crash-safety] " << leftovers << " unfinished temporary files left behind\n";
    std::cerr << "[crash-safety] " << rounds << " kill rounds survived, " << total_saves
              << " saves finished, " << backups_checked << " backups loaded, " << caught_mid_save
              << " rounds held the state of the save under way\n";
    EXPECT_GT(total_saves, 0u);
}

} // namespace
} // namespace orvane::test
