#include "discovery.hpp"

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "dir_listing.hpp"
#include "load/bytes.hpp"
#include "paths.hpp"

namespace orvane::filldb {

namespace fs = std::filesystem;

namespace {

void report_unreadable(std::ostream& err, const fs::path& dir, const Error& e) {
    err << "[warn] can't read directory " << quoted_path(dir) << ": " << e.message << "\n";
}

class Walker {
public:
    Walker(std::vector<fs::path>& files, std::ostream& err) : files_(files), err_(err) {}

    // Lists `dir` unless it is no directory or was listed before; reports nothing itself.
    Status list(const fs::path& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0)
            return Error::from_errno(errno);
        if (!S_ISDIR(st.st_mode))
            return Error::from_errno(ENOTDIR);
        if (!visited_.emplace(st.st_dev, st.st_ino).second)
            return Error::from_errno(ELOOP);
        ORVANE_TRY_ASSIGN(std::vector<DirEntry> entries, list_directory(dir));
        for (const DirEntry& entry : entries)
            visit(dir / entry.name, entry);
        return {};
    }

private:
    void visit(const fs::path& path, const DirEntry& entry) {
        // Such a song could never be asked for by name again: the database holds text.
        if (!load::is_valid_utf8(entry.name)) {
            err_ << "[warn] skipping " << quoted_path(path) << ": the name is not valid UTF-8\n";
            return;
        }
        // Only what may be a directory costs a stat here; files are looked at later.
        if (entry.type == DirEntry::Type::Regular || entry.type == DirEntry::Type::Other) {
            files_.push_back(path);
            return;
        }
        Status listed = list(path);
        if (listed.ok())
            return;
        int code = listed.error().os_error;
        bool unreadable_dir = code != ENOTDIR && code != ELOOP && code != ENOENT && is_dir(path);
        if (unreadable_dir)
            report_unreadable(err_, path, listed.error());
        else
            files_.push_back(path);
    }

    static bool is_dir(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::vector<fs::path>& files_;
    std::ostream& err_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace

Status all_files_in_dir(const fs::path& dir, std::vector<fs::path>& files, std::ostream& err) {
    return Walker(files, err).list(dir);
}

std::vector<fs::path> discover_files(const fs::path& root, std::ostream& err) {
    std::vector<fs::path> files;
    // The root's own entries are handled like those of any directory; an unlistable root
    // gives no files.
    if (Status listed = all_files_in_dir(root, files, err); !listed)
        report_unreadable(err, root, listed.error());
    return files;
}

} // namespace orvane::filldb
