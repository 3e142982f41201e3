/*
 * Opens a path first and then checks what was opened, giving the descriptor only for a regular
 * file.
 */
#include "regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::filldb {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return Error::from_errno(errno);
    struct stat st {};
    // Asks about the descriptor, so a renamed path cannot change the answer.
    if (::fstat(fd.get(), &st) != 0)
        return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode))
        return Error::other("not a regular file");
    return fd;
}

} // namespace orvane::filldb
