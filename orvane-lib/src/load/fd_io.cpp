#include "load/fd_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace orvane::load {

Result<std::size_t> FdSource::read_some(std::uint8_t* dst, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd_, dst, max);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return Error::from_errno(errno);
    }
}

Status FdSink::write_all(const std::uint8_t* data, std::size_t size) {
    struct stat st {};
    bool socket = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    while (size > 0) {
        ssize_t n = socket ? ::send(fd_, data, size, MSG_NOSIGNAL) : ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::from_errno(errno);
    if (S_ISDIR(st.st_mode))
        return Error::from_errno(EISDIR);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorKind::InvalidData, "not a regular file", 0};
    return fd;
}

} // namespace orvane::load
