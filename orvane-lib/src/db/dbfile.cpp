// Loading and saving the database file: the artist, album, song and cover maps, in this order.
//
// Saving keeps the previous file as a backup "dbfile-<unix seconds>" and replaces the file
// atomically: the backup is made as a hard link, the new contents go to a temporary file made
// afresh in the same directory, which is flushed to disk and renamed over the old name (a
// rename replaces a link at that name, never the link's target). At every instant the
// name holds either the complete old file or the complete new one. Only the newest kKeptBackups
// backups are kept.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/song_map_reader.hpp"
#include "db/database.hpp"
#include "load/fd_io.hpp"
#include "util/log.hpp"
#include "util/parse.hpp"
#include "util/unique_fd.hpp"

namespace orvane::data {

namespace {

constexpr std::size_t kLoadSectionBytes = 1 << 20;

} // namespace

Result<Database> Database::load_database_from_dir(const fs::path& dir,
                                                  const fs::path& lib_directory) {
    fs::path file = dir / "dbfile";
    // Opened without blocking and checked, so a FIFO or a device in its place cannot hang the
    // start-up.
    ORVANE_TRY_ASSIGN(UniqueFd fd, load::open_regular_file(file));
    log::info_start("loading library from " + log::quoted(file.string()));
    // Read in large sections: few refills and one buffer. The file's size tells the readers
    // how many bytes are there, so a count is reserved for at once when they can hold it.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::from_errno(errno);
    load::FdSource source(fd.get());
    load::BufReader reader(source, kLoadSectionBytes);
    reader.expect_source_bytes(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
    Database db = new_empty_in_dir(dir, lib_directory);
    db.db_file = file;
    ORVANE_TRY_ASSIGN(db.artists, IdMap<Artist>::from_bytes(reader));
    ORVANE_TRY_ASSIGN(db.albums, IdMap<Album>::from_bytes(reader));
    ORVANE_TRY_ASSIGN(db.songs, read_song_map(reader, song_decoding_threads()));
    ORVANE_TRY_ASSIGN(db.covers, IdMap<Cover>::from_bytes(reader));
    log::info_done("loaded library");
    return db;
}

namespace {

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Keeps the current file under a backup name in `dir` without ever replacing an existing
// backup: two saves in one second get "dbfile-<s>" and "dbfile-<s>-1". Gives the name used.
Result<std::string> keep_backup(const fs::path& target, const fs::path& dir) {
    std::string base = "dbfile-" + std::to_string(unix_seconds());
    for (unsigned n = 0;; ++n) {
        std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        fs::path backup = dir / name;
        if (::link(target.c_str(), backup.c_str()) == 0)
            return name;
        int err = errno;
        if (err == EEXIST)
            continue;
        if (err == EXDEV || err == EPERM || err == ENOTSUP) {
            // No hard links across these file systems: copy, still never overwriting.
            std::error_code ec;
            if (fs::exists(backup, ec))
                continue;
            if (fs::copy_file(target, backup, fs::copy_options::none, ec))
                return name;
            err = ec.value();
        }
        log::error("Couldn't move previous dbfile to " + name + "!");
        return Error::from_errno(err);
    }
}

// The order of a backup name, "dbfile-<seconds>" or "dbfile-<seconds>-<n>"; none for any
// other name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> backup_order(const std::string& name) {
    constexpr std::string_view prefix = "dbfile-";
    if (!name.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    std::string_view seconds = rest.substr(0, rest.find('-'));
    std::string_view count;
    if (seconds.size() < rest.size()) {
        count = rest.substr(seconds.size() + 1);
        if (count.empty())
            return std::nullopt;
    }
    auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(seconds) || !digits(count))
        return std::nullopt;
    auto s = parse_decimal_u64(seconds);
    auto n = count.empty() ? std::optional<std::uint64_t>(0) : parse_decimal_u64(count);
    if (!s || !n)
        return std::nullopt;
    return std::pair{*s, *n};
}

// Deletes all but the newest Database::kKeptBackups backups of `dir`, never `keep` (the backup this
// save made, which is older than others when the clock was set back). Errors are ignored: a backup
// left over costs only space.
void prune_backups(const fs::path& dir, const std::optional<std::string>& keep) {
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, fs::path>> backups;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == keep)
            continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        if (auto order = backup_order(name))
            backups.emplace_back(*order, it->path());
    }
    std::size_t room = keep ? Database::kKeptBackups - 1 : Database::kKeptBackups;
    if (backups.size() <= room)
        return;
    std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
        return a.first > b.first; // newest first
    });
    for (std::size_t i = room; i < backups.size(); ++i)
        ::unlink(backups[i].second.c_str());
}

Status write_maps(const Database& db, load::ByteSink& sink) {
    ORVANE_TRY(db.artists.to_bytes(sink));
    ORVANE_TRY(db.albums.to_bytes(sink));
    ORVANE_TRY(db.songs.to_bytes(sink));
    return db.covers.to_bytes(sink);
}

} // namespace

Result<fs::path> Database::save_database(const std::optional<fs::path>& path) {
    fs::path target = path ? *path : db_file;
    if (target.empty())
        return target;
    log::info_start("saving db to " + log::quoted(target.string()));

    std::error_code ec;
    bool exists = fs::exists(target, ec);
    if (ec)
        return Error::from_errno(ec.value());
    // A save that failed after making its backup left the file as it was: backing it up again
    // would only pile up names (a full disk retried every few seconds).
    std::optional<std::string> backup;
    if (exists && backed_up_target != target) {
        ORVANE_TRY_ASSIGN(backup, keep_backup(target, dir));
        backed_up_target = target;
    }

    fs::path parent = target.parent_path();
    fs::path temp =
        (parent.empty() ? fs::path(".") : parent) / (target.filename().string() + ".saving");
    // Whatever is at the temporary name goes first: a crash's leftover, or a FIFO or a link
    // that someone put there (unlinking a link removes the link, never its target). The file is
    // then made afresh and never followed or waited for; a name taken again in between fails
    // this save, and the next one tries again.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return Error::from_errno(errno);
    UniqueFd fd(::open(temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid())
        return Error::from_errno(errno);
    auto fail = [&](Error e) -> Result<fs::path> {
        fd.reset();
        ::unlink(temp.c_str());
        return e;
    };
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0)
        return fail(Error::from_errno(errno));
    if (!S_ISREG(made.st_mode))
        return fail(Error{ErrorKind::InvalidData, "not a regular file", 0});
    load::FdSink file_sink(fd.get());
    load::BufWriter writer(file_sink, 64 * 1024);
    if (Status st = write_maps(*this, writer); !st)
        return fail(st.take_error());
    if (Status st = writer.flush(); !st)
        return fail(st.take_error());
    if (::fsync(fd.get()) != 0)
        return fail(Error::from_errno(errno));
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(Error::from_errno(errno));
    // Make the rename itself durable.
    UniqueFd dir_fd(::open((parent.empty() ? fs::path(".") : parent).c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid())
        ::fsync(dir_fd.get());

    backed_up_target.reset();
    prune_backups(dir, backup);
    log::info_done("saved db");
    modified.reset();
    return target;
}

} // namespace orvane::data
