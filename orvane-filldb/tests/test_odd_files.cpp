// orvane-filldb as a child process over what real music folders hold beside the music:
// damaged and hostile files, links, device files, names from other systems. And its end on
// SIGINT and SIGTERM, whatever it is doing.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/database.hpp"
#include "fixture_tagger.hpp"
#include "raw_id3.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace orvane::filldb {
namespace {

namespace fs = std::filesystem;
using orvane::test::Child;
using orvane::test::ProcessOptions;
using orvane::test::ProcessResult;
using orvane::test::TempDir;
using orvane::test::write_file;

const data::Song* song_at(const data::Database& db, const fs::path& location) {
    for (const auto& [id, s] : db.songs)
        if (s.location == location)
            return &s;
    return nullptr;
}

std::size_t count_at(const data::Database& db, const fs::path& location) {
    std::size_t n = 0;
    for (const auto& [id, s] : db.songs)
        n += s.location == location;
    return n;
}

// The tool is started as an unprivileged user when the tests run as root, for whom no
// directory is unreadable. That user runs a copy of the program (the build tree may lie in a
// home directory closed to others), without the leak checker's suppressions file for the
// same reason.
std::vector<std::string> filldb_argv(const fs::path& scratch, const std::vector<std::string>& args,
                                     ProcessOptions& o) {
    std::vector<std::string> argv;
    fs::path program = orvane::test::program("orvane-filldb");
    if (::geteuid() == 0) {
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        fs::copy_file(program, scratch / "orvane-filldb", fs::copy_options::overwrite_existing);
        program = scratch / "orvane-filldb";
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env["LSAN_OPTIONS"] = "";
    }
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class OddFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Readable and, for the working directory, writable by the unprivileged user.
        fs::permissions(t_.path(), fs::perms::all);
        orvane::test::make_sine_mp3(t_ / "tone.mp3", 0.5, 440);
        audio_ = orvane::test::read_file(t_ / "tone.mp3");
        fs::create_directories(cwd());
        fs::permissions(cwd(), fs::perms::all);
    }

    fs::path lib() const { return t_ / "lib"; }
    fs::path cwd() const { return t_ / "work"; }

    // A real MP3 with an ID3v2.4 tag made by TagLib.
    void tagged(const fs::path& path, const std::string& title) {
        fs::create_directories(path.parent_path());
        fs::copy_file(t_ / "tone.mp3", path, fs::copy_options::overwrite_existing);
        test::write_id3v2(path, {{"TPE1", "Fine"}, {"TIT2", title}}, test::Id3Version::v24);
    }
    // An MP3 behind a tag built byte by byte.
    void raw(const fs::path& path, const std::string& frames) {
        fs::create_directories(path.parent_path());
        write_file(path, test::raw_tag(4, frames) + audio_);
    }

    TempDir t_;
    std::string audio_;
};

TEST_F(OddFiles, OneRunOverEveryKindEndsWellAndTheServerLoadsItsDbfile) {
    using test::raw_frame;
    using test::text_body;
    auto text = [](std::string_view id, std::string_view value) {
        return raw_frame(4, id, text_body(4, value));
    };
    const fs::path lib = this->lib();
    const std::string root = lib.string();
    constexpr int kFanLevels = 12;
    fs::path fan_song = "fan";
    for (int i = 0; i < kFanLevels; ++i)
        fan_song /= "a";
    fan_song /= "deep.mp3";

    struct Odd {
        std::string name;
        fs::path dir; // below the library root; a normal song is put beside the odd thing
        std::function<void(const fs::path& dir)> make;
        std::vector<std::string> lines; // each in standard error
        std::optional<fs::path> kept;   // in the dbfile at this location, if it is
    } odds[] = {
        {"chapters nested 100000 deep (3 MB of tag)",
         "chapters",
         [&](const fs::path& dir) {
             raw(dir / "chapters.mp3", text("TIT2", "Chaptered") + test::nested_chapters(100000));
         },
         {},
         "chapters/chapters.mp3"},
        {"a title of 64 MiB + 10 bytes",
         "big",
         [&](const fs::path& dir) {
             raw(dir / "title.mp3",
                 text("TIT2", std::string((64u << 20) + 9, 'x')) + text("TPE1", "Big"));
         },
         {"\n[warn] skipping the TIT2 frame of \"" + root +
          "/big/title.mp3\": it holds 67108874 bytes, more than 65536\n"},
         "big/title.mp3"},
        // 60 MiB of text in 61 KB: each frame's stored bytes are below the limit.
        {"a compressed title of 60 MiB",
         "bomb",
         [&](const fs::path& dir) {
             std::string title = "\x03" + std::string(60u << 20, 'a');
             raw(dir / "bomb.mp3",
                 raw_frame(4, "TIT2",
                           test::synchsafe(static_cast<std::uint32_t>(title.size())) +
                               test::zlib_packed(title),
                           std::string("\0\x09", 2)));
         },
         {"\n[warn] skipping the TIT2 frame of \"" + root +
          "/bomb/bomb.mp3\": it does not unpack to at most 65536 bytes\n"},
         "bomb/bomb.mp3"},
        {"a link to /dev/zero",
         "dev",
         [&](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "zero.mp3"); },
         {"\n[warn] skipping \"" + root + "/dev/zero.mp3\": not a regular file\n"},
         std::nullopt},
        {"a FIFO",
         "dev",
         [&](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0666), 0); },
         {"\n[warn] skipping \"" + root + "/dev/pipe.mp3\": not a regular file\n"},
         std::nullopt},
        {"1 GiB of zeros",
         "junk",
         [&](const fs::path& dir) {
             write_file(dir / "zeros.mp3", "");
             fs::resize_file(dir / "zeros.mp3", 1ull << 30); // sparse
         },
         {"\n[\"" + root + "/junk/zeros.mp3\"] error reading id3 tag: no ID3v2 tag found\n"},
         std::nullopt},
        {"a tag and then 1 GiB of zeros",
         "junk",
         [&](const fs::path& dir) {
             write_file(dir / "tagged.mp3", test::raw_tag(4, text("TIT2", "Junk")));
             fs::resize_file(dir / "tagged.mp3", 1ull << 30);
         },
         {"Duration of song \"" + root +
          "/junk/tagged.mp3\" not found in tags and can't be determined from the file "
          "contents either ("},
         "junk/tagged.mp3"},
        {"two links on each of 12 levels to the next one",
         ".",
         [&](const fs::path& dir) {
             fs::path outside = t_ / "levels";
             for (int i = 0; i <= kFanLevels; ++i)
                 fs::create_directories(outside / std::to_string(i));
             for (int i = 0; i < kFanLevels; ++i)
                 for (const char* name : {"a", "b"})
                     fs::create_directory_symlink(outside / std::to_string(i + 1),
                                                  outside / std::to_string(i) / name);
             tagged(outside / std::to_string(kFanLevels) / "deep.mp3", "Deep");
             fs::create_directory_symlink(outside / "0", dir / "fan");
         },
         {},
         fan_song},
        {"Latin-1 names",
         "latin",
         [&](const fs::path& dir) {
             tagged(dir / "caf\xe9.mp3", "Cafe");
             tagged(dir / "\xff" / "inside.mp3", "Inside");
         },
         {"[warn] skipping \"" + root + "/latin/caf\\xE9.mp3\": the name is not valid UTF-8\n",
          "[warn] skipping \"" + root + "/latin/\\xFF\": the name is not valid UTF-8\n"},
         std::nullopt},
        {"an unreadable directory",
         ".",
         [&](const fs::path& dir) {
             tagged(dir / "locked" / "hidden.mp3", "Hidden");
             fs::permissions(dir / "locked", fs::perms::none);
         },
         {"[warn] can't read directory \"" + root +
          "/locked\": " + Error::from_errno(EACCES).message + "\n"},
         std::nullopt},
    };
    std::vector<fs::path> normal;
    std::size_t kept = 0;
    for (Odd& odd : odds) {
        SCOPED_TRACE(odd.name);
        fs::create_directories(lib / odd.dir);
        odd.make(lib / odd.dir);
        normal.push_back(
            (odd.dir / ("ok " + std::to_string(normal.size()) + ".mp3")).lexically_normal());
        tagged(lib / normal.back(), normal.back().string());
        kept += odd.kept.has_value();
    }

    ProcessOptions o;
    o.cwd = cwd();
    o.stdin_data = "\n";
    o.timeout = std::chrono::seconds(90); // a run takes about a second; the faults took minutes
    ProcessResult r = orvane::test::run_process(filldb_argv(t_.path(), {root}, o), o);
    fs::permissions(lib / "locked", fs::perms::all); // so the directory can be removed
    ASSERT_FALSE(r.timed_out) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("done!\n"), std::string::npos) << r.err;

    auto db = data::Database::load_database_from_dir(cwd(), lib);
    ASSERT_TRUE(db.ok()) << db.error().message;
    for (const fs::path& n : normal)
        EXPECT_EQ(count_at(*db, n), 1u) << n;
    for (const Odd& odd : odds) {
        SCOPED_TRACE(odd.name);
        for (const std::string& line : odd.lines) {
            EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin\n" << r.err;
        }
        if (odd.kept) {
            EXPECT_EQ(count_at(*db, *odd.kept), 1u);
        }
    }
    // Nothing else: the odd files that are left out are not in it.
    EXPECT_EQ(db->songs.size(), normal.size() + kept);
    EXPECT_EQ(song_at(*db, "chapters/chapters.mp3")->title, "Chaptered");
    EXPECT_EQ(song_at(*db, "big/title.mp3")->title, "title"); // the file name's
    EXPECT_EQ(song_at(*db, "bomb/bomb.mp3")->title, "bomb");
    EXPECT_EQ(song_at(*db, "junk/tagged.mp3")->duration_millis, 0u);
    EXPECT_EQ(song_at(*db, fan_song)->duration_millis, 500u);

    // The server's own start-up loads it: with nothing to serve it ends after loading.
    ProcessResult server = orvane::test::run_process(
        {orvane::test::program("orvane-server").string(), cwd().string(), root});
    EXPECT_EQ(server.exit_code, 0) << server.err;
    EXPECT_NE(server.err.find("nothing to do, not starting the server."), std::string::npos)
        << server.err;
}

// Reads what a child writes to a pipe, only as far as the test asks: once the test stops
// reading, the child stalls in its next write with the pipe full.
class PipeReader {
public:
    explicit PipeReader(const fs::path& fifo)
        : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        // The smallest pipe, so a few thousand bytes of progress fill it.
        ::fcntl(fd_.get(), F_SETPIPE_SZ, 4096);
    }
    // Reads until `needle` has come; false after the time-out.
    bool read_until(const std::string& needle, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (text_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            // Only as much as the needle may still need: the rest stays in the pipe.
            char buf[64];
            ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n > 0)
                text_.append(buf, static_cast<std::size_t>(n));
            else if (n == 0)
                return false;
        }
        return true;
    }
    const std::string& text() const { return text_; }

private:
    UniqueFd fd_;
    std::string text_;
};

TEST_F(OddFiles, SigintAndSigtermEndItWhileItWaitsAndWhileItScans) {
    // Enough files that their progress overfills the pipe: the scan stalls in the middle of
    // its metadata pass.
    fs::create_directories(lib());
    for (int i = 0; i < 2000; ++i)
        write_file(lib() / ("notes " + std::to_string(i) + ".txt"), "");
    write_file(cwd() / "dbfile", "previous");
    mkfifo((t_ / "err").c_str(), 0666);
    mkfifo((t_ / "in").c_str(), 0666);
    // Held open and never written: the confirmation never comes.
    UniqueFd in(::open((t_ / "in").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(in.valid());

    struct Case {
        int signal;
        bool while_scanning;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.while_scanning ? ", scanning" : ""));
        std::string cmd =
            "exec '" + orvane::test::program("orvane-filldb").string() + "' '" + lib().string() +
            "' 2>'" + (t_ / "err").string() + "' <" +
            (c.while_scanning ? std::string("/dev/null") : "'" + (t_ / "in").string() + "'");
        ProcessOptions o;
        o.cwd = cwd();
        Child child({"/bin/sh", "-c", cmd}, o);
        PipeReader err(t_ / "err");
        std::string needle =
            c.while_scanning ? "found 2000 files, reading metadata...\n" : "press enter to start.";
        ASSERT_TRUE(err.read_until(needle, std::chrono::seconds(20))) << err.text();
        child.kill(c.signal);
        auto r = child.wait(std::chrono::seconds(20));
        ASSERT_TRUE(r) << "still running after the signal";
        EXPECT_EQ(r->signal, c.signal);
        // Nothing was saved: the previous dbfile is there as it was, and no backup was made.
        EXPECT_EQ(orvane::test::read_file(cwd() / "dbfile"), "previous");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(cwd()))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

} // namespace
} // namespace orvane::filldb
