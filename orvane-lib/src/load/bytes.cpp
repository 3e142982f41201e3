/*
 * Buffers byte streams in both directions and reads whole files into memory under a size limit.
 * BufWriter gathers small writes and hands them to the inner sink on flush or when they no longer
 * fit. BufReader serves reads from the window between pos_ and end_, and fill replaces that window
 * once it is used up; a source that gives zero bytes means the end. Failures come back as Status
 * or Result values.
 */
#include "load/bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "load/fd_io.hpp"
#include "util/unique_fd.hpp"

namespace orvane::load {

BufWriter::BufWriter(ByteSink& inner, std::size_t capacity) : inner_(inner) {
    buffer_.reserve(capacity);
}

// Does not flush: bytes still buffered are lost unless the owner calls flush first, as
// save_database does.
BufWriter::~BufWriter() = default;

Status BufWriter::write_all(const std::uint8_t* data, std::size_t size) {
    // With 10 bytes free, a write of 11 flushes first; it is then buffered, or goes straight to
    // the sink if it would fill the whole buffer. Order is kept because the older bytes leave
    // first.
    if (buffer_.size() + size > buffer_.capacity()) {
        ORVANE_TRY(flush());
        if (size >= buffer_.capacity())
            return inner_.write_all(data, size);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return {};
}

Status BufWriter::flush() {
    if (buffer_.empty())
        return inner_.flush();
    Status st = inner_.write_all(buffer_.data(), buffer_.size());
    // Cleared even when the write failed, so a later flush does not send the same bytes twice.
    buffer_.clear();
    if (!st)
        return st;
    return inner_.flush();
}

BufReader::BufReader(ByteSource& source, std::size_t capacity)
    : source_(&source), storage_(capacity) {
    data_ = storage_.data();
}

// source_ is set from owned_, so owned_ must be declared before it: members are initialised in
// declaration order.
BufReader::BufReader(std::unique_ptr<ByteSource> source, std::size_t capacity)
    : owned_(std::move(source)), source_(owned_.get()), storage_(capacity) {
    data_ = storage_.data();
}

// Reads the caller's bytes in place without copying, so they must outlive the reader.
BufReader::BufReader(std::span<const std::uint8_t> bytes)
    : data_(bytes.data()), pos_(0), end_(bytes.size()) {}

Result<std::size_t> BufReader::fill() {
    // Unread bytes are never overwritten; their count is returned without touching the source.
    if (pos_ < end_)
        return end_ - pos_;
    if (source_ == nullptr)
        return std::size_t{0};
    pos_ = end_ = 0;
    for (;;) {
        auto got = source_->read_some(storage_.data(), storage_.size());
        if (!got.ok()) {
            if (got.error().os_error == EINTR)
                continue;
            return got.take_error();
        }
        end_ = *got;
        // Clamped, so a source that gives more than was announced stops the count at zero instead
        // of wrapping it.
        source_ahead_ -= std::min<std::uint64_t>(source_ahead_, end_);
        return end_;
    }
}

// Passes `size` bytes to `take` in runs, each as long as the window allows: with 3 bytes left, a
// read of 8 makes runs of 3 and, if the refill holds enough, 5. On an early end the runs already
// taken stay consumed.
template <class Take> Status BufReader::read_runs(std::size_t size, Take take) {
    while (size > 0) {
        if (pos_ == end_) {
            ORVANE_TRY_ASSIGN(std::size_t got, fill());
            if (got == 0)
                return Error::eof();
        }
        std::size_t n = std::min(size, end_ - pos_);
        take(data_ + pos_, n);
        pos_ += n;
        size -= n;
    }
    return {};
}

Status BufReader::read_exact(std::uint8_t* dst, std::size_t size) {
    return read_runs(size, [&](const std::uint8_t* run, std::size_t n) {
        std::memcpy(dst, run, n);
        dst += n;
    });
}

Result<std::uint8_t> BufReader::read_u8_refilling() {
    if (pos_ == end_) {
        ORVANE_TRY_ASSIGN(std::size_t got, fill());
        if (got == 0)
            return Error::eof();
    }
    return data_[pos_++];
}

Result<std::uint64_t> BufReader::read_u64_refilling() {
    std::uint8_t raw[8];
    const std::uint8_t* p;
    // The usual case decodes straight from the window; only a number split across a refill is
    // assembled in `raw`.
    if (end_ - pos_ >= 8) {
        p = data_ + pos_;
        pos_ += 8;
    } else {
        ORVANE_TRY(read_exact(raw, 8));
        p = raw;
    }
    return load_big_endian_u64(p);
}

// `out` grows only as bytes arrive, so a huge false size reserves nothing up front. After an error
// it holds the part that was read.
Status BufReader::read_into(std::string& out, std::size_t size) {
    out.clear();
    return read_runs(size, [&](const std::uint8_t* run, std::size_t n) {
        out.append(reinterpret_cast<const char*>(run), n);
    });
}

// The line keeps its '\n', which counts towards max_len. At the end of input the rest comes back
// without one, so an empty string means nothing was left.
Result<std::string> BufReader::read_line(std::size_t max_len) {
    std::string line;
    for (;;) {
        if (pos_ == end_) {
            ORVANE_TRY_ASSIGN(std::size_t got, fill());
            if (got == 0)
                return line;
        }
        const std::uint8_t* start = data_ + pos_;
        const void* nl = std::memchr(start, '\n', end_ - pos_);
        std::size_t take =
            nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - start) + 1
               : end_ - pos_;
        if (line.size() + take > max_len)
            return Error{ErrorKind::TooLarge, "line too long", 0};
        line.append(reinterpret_cast<const char*>(start), take);
        pos_ += take;
        if (nl)
            return line;
    }
}

Result<Bytes> read_file(const std::string& path, std::size_t limit) {
    ORVANE_TRY_ASSIGN(SizedFile file, open_sized_file(path, limit));
    // The limit is applied again while reading, since the file can grow after it was opened.
    return read_all(file.fd.get(), limit);
}

Result<Bytes> read_all(int fd, std::size_t limit) {
    try {
        // A regular file is read straight into a buffer of its size (one byte more, to see the
        // end without growing); anything else, or a file that grew, grows as it comes.
        std::size_t expected = 0;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
            expected = std::min(static_cast<std::size_t>(st.st_size), limit);
        // A 1000-byte file gets 1001 bytes: the first read can fill 1000 and the next, with one
        // byte of room, returns 0. The extra byte also lets a file one byte over the limit be
        // noticed.
        Bytes out(expected + 1);
        std::size_t filled = 0;
        for (;;) {
            if (filled == out.size())
                out.resize(std::max<std::size_t>(out.size() * 2, 65536));
            ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_errno(errno);
            }
            if (n == 0) {
                out.resize(filled);
                // Gives memory back only when the slack exceeds an eighth of the contents, as
                // shrinking may copy everything.
                if (out.capacity() - out.size() > out.size() / 8)
                    out.shrink_to_fit();
                return out;
            }
            filled += static_cast<std::size_t>(n);
            if (filled > limit)
                return file_too_large(limit);
        }
    } catch (const std::bad_alloc&) {
        // Reported as ENOMEM, which is_transient counts as worth another try.
        return Error::from_errno(ENOMEM);
    }
}

} // namespace orvane::load
