/*
 * Reads a whole directory into memory and only then sorts it, so a caller gets either the complete
 * ordered list or an error, never a partial list.
 */
#include "dir_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>

namespace orvane::filldb {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// FIFOs, sockets and devices all become Other.
DirEntry::Type type_of(unsigned char d_type) {
    switch (d_type) {
    case DT_DIR:
        return DirEntry::Type::Directory;
    case DT_REG:
        return DirEntry::Type::Regular;
    case DT_LNK:
        return DirEntry::Type::Link;
    case DT_UNKNOWN:
        return DirEntry::Type::Unknown;
    default:
        return DirEntry::Type::Other;
    }
}

} // namespace

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d)
        return Error::from_errno(errno);
    std::vector<DirEntry> entries;
    for (;;) {
        // A null from readdir means either the end or a failure, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (e == nullptr) {
            if (errno != 0)
                return Error::from_errno(errno);
            break;
        }
        // Copied at once, because the next readdir may overwrite the entry.
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back(DirEntry{std::move(name), type_of(e->d_type)});
    }
    // std::string compares its characters as unsigned bytes.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

} // namespace orvane::filldb
