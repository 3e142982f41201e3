/*
 * Wraps raw descriptors for reading, writing and opening, and turns system errors into Error
 * values. A file is opened by open_regular_file, which hands on the descriptor only after fstat
 * has shown a regular file; open_sized_file then measures that same descriptor against a limit.
 * read_up_to drives an FdSource until its buffer is full or the input ends.
 */
#include "load/fd_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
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
    // send works only on sockets, hence the test. If fstat fails, write is used and reports its
    // own error.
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
    // Opening a directory read-only succeeds, so EISDIR has to be supplied here.
    if (S_ISDIR(st.st_mode))
        return Error::from_errno(EISDIR);
    if (!S_ISREG(st.st_mode))
        return Error{ErrorKind::InvalidData, "not a regular file", 0};
    return fd;
}

Result<SizedFile> open_sized_file(const std::filesystem::path& path, std::uint64_t limit) {
    ORVANE_TRY_ASSIGN(UniqueFd fd, open_regular_file(path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::from_errno(errno);
    auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // A file of exactly limit bytes passes.
    if (size > limit)
        return file_too_large(limit);
    return SizedFile{std::move(fd), size};
}

Error file_too_large(std::uint64_t limit) {
    // The shift rounds down: a limit of 1,572,864 bytes is reported as 1 MiB.
    return Error{ErrorKind::TooLarge, "file is larger than " + std::to_string(limit >> 20) + " MiB",
                 0};
}

Result<Bytes> read_up_to(int fd, std::size_t size) {
    try {
        Bytes out(size);
        FdSource source(fd);
        std::size_t filled = 0;
        while (filled < size) {
            // One read may give fewer bytes than asked, so each call continues behind those
            // already filled.
            ORVANE_TRY_ASSIGN(std::size_t n, source.read_some(out.data() + filled, size - filled));
            if (n == 0)
                break;
            filled += n;
        }
        out.resize(filled);
        return out;
    } catch (const std::bad_alloc&) {
        return Error::from_errno(ENOMEM);
    }
}

} // namespace orvane::load
