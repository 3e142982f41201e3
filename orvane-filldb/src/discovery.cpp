#include "discovery.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace orvane::filldb {

namespace fs = std::filesystem;

namespace {

using DirId = std::pair<dev_t, ino_t>;

class Walker {
public:
    explicit Walker(std::vector<fs::path>& files) : files_(files) {}

    Status list(const fs::path& dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec)
            return Error::from_errno(ec.value());
        // Links are followed, so a link to an ancestor would make the descent endless.
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0)
            return Error::from_errno(errno);
        DirId id{st.st_dev, st.st_ino};
        for (const DirId& open : ancestors_)
            if (open == id)
                return Error::from_errno(ELOOP);
        ancestors_.push_back(id);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& entry = it->path();
            if (!list(entry).ok())
                files_.push_back(entry);
        }
        ancestors_.pop_back();
        return {};
    }

private:
    std::vector<fs::path>& files_;
    std::vector<DirId> ancestors_;
};

} // namespace

Status all_files_in_dir(const fs::path& dir, std::vector<fs::path>& files) {
    return Walker(files).list(dir);
}

std::vector<fs::path> discover_files(const fs::path& root) {
    std::vector<fs::path> files;
    // The root's own entries are handled like those of any directory; an unlistable root
    // just gives no files.
    (void)all_files_in_dir(root, files);
    return files;
}

} // namespace orvane::filldb
