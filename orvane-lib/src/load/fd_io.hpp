// Byte sources and sinks over file descriptors (files, sockets).
#pragma once

#include <filesystem>

#include "load/bytes.hpp"
#include "util/unique_fd.hpp"

namespace orvane::load {

// Reads from a descriptor it does not own. EINTR is retried.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) override;

private:
    int fd_;
};

// Writes to a descriptor it does not own. Sockets are written with MSG_NOSIGNAL so a vanished
// peer gives EPIPE instead of a signal.
class FdSink final : public ByteSink {
public:
    using ByteSink::write_all;
    explicit FdSink(int fd) : fd_(fd) {}
    Status write_all(const std::uint8_t* data, std::size_t size) override;

private:
    int fd_;
};

// Opens a file for reading if it is a regular file. The open does not block, so a FIFO or a
// device in its place is refused at once instead of hanging or flooding the reader; a directory
// gives EISDIR, anything else that is no regular file ErrorKind::InvalidData.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// A regular file opened as open_regular_file opens it, and its size at that moment.
struct SizedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};
// As open_regular_file; a file over `limit` bytes gives file_too_large(limit).
Result<SizedFile> open_sized_file(const std::filesystem::path& path, std::uint64_t limit);
// ErrorKind::TooLarge, "file is larger than N MiB".
Error file_too_large(std::uint64_t limit);

// The first `size` bytes of what the descriptor reads (fewer if it ends first), in a buffer of
// that size; memory running out gives ENOMEM.
Result<Bytes> read_up_to(int fd, std::size_t size);

} // namespace orvane::load
