// Loading and saving the database file: the artist, album, song and cover maps, in this order.
//
// Saving keeps the previous file as a backup "dbfile-<unix seconds>" and replaces the file
// atomically: the backup is made as a hard link, the new contents go to a temporary file in the
// same directory, which is flushed to disk and renamed over the old name. At every instant the
// name holds either the complete old file or the complete new one.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/database.hpp"
#include "load/fd_io.hpp"
#include "util/log.hpp"
#include "util/unique_fd.hpp"

namespace orvane::data {

Result<Database> Database::load_database_from_dir(const fs::path& dir,
                                                  const fs::path& lib_directory) {
    fs::path file = dir / "dbfile";
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return Error::from_errno(EISDIR);
    load::FdSource source(fd.get());
    load::BufReader reader(source, 8192);
    log::info_start("loading library from " + log::quoted(file.string()));
    Database db = new_empty_in_dir(dir, lib_directory);
    db.db_file = file;
    ORVANE_TRY_ASSIGN(db.artists, IdMap<Artist>::from_bytes(reader));
    ORVANE_TRY_ASSIGN(db.albums, IdMap<Album>::from_bytes(reader));
    ORVANE_TRY_ASSIGN(db.songs, IdMap<Song>::from_bytes(reader));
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
// backup: two saves in one second get "dbfile-<s>" and "dbfile-<s>-1".
Status keep_backup(const fs::path& target, const fs::path& dir) {
    std::string base = "dbfile-" + std::to_string(unix_seconds());
    for (unsigned n = 0;; ++n) {
        std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        fs::path backup = dir / name;
        if (::link(target.c_str(), backup.c_str()) == 0)
            return {};
        int err = errno;
        if (err == EEXIST)
            continue;
        if (err == EXDEV || err == EPERM || err == ENOTSUP) {
            // No hard links across these file systems: copy, still never overwriting.
            std::error_code ec;
            if (fs::exists(backup, ec))
                continue;
            if (fs::copy_file(target, backup, fs::copy_options::none, ec))
                return {};
            err = ec.value();
        }
        log::error("Couldn't move previous dbfile to " + name + "!");
        return Error::from_errno(err);
    }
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
    if (exists)
        ORVANE_TRY(keep_backup(target, dir));

    fs::path parent = target.parent_path();
    fs::path temp = (parent.empty() ? fs::path(".") : parent) /
                    (target.filename().string() + ".saving"); // a crash's leftover is reused
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
        return Error::from_errno(errno);
    auto fail = [&](Error e) -> Result<fs::path> {
        fd.reset();
        ::unlink(temp.c_str());
        return e;
    };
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

    log::info_done("saved db");
    modified.reset();
    return target;
}

} // namespace orvane::data
