// Byte sources, sinks and the buffered reader that every decoder reads from.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "load/utf8.hpp"
#include "util/result.hpp"

namespace orvane::load {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Where bytes come from: a file, a socket. read_some returns 0 at the end of the input.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read_some(std::uint8_t* dst, std::size_t max) = 0;
};

// Where bytes go. write_all writes everything or returns the first error.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write_all(const std::uint8_t* data, std::size_t size) = 0;
    virtual Status flush() { return {}; }
    // Writes a whole buffer that others may share; sinks that queue keep it instead of a copy.
    virtual Status write_shared(SharedBytes bytes) {
        return bytes ? write_all(bytes->data(), bytes->size()) : Status{};
    }

    Status write_all(std::span<const std::uint8_t> data) {
        return write_all(data.data(), data.size());
    }
    Status write_str(std::string_view text) {
        return write_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

// Appends to a byte vector; never fails.
class VecSink final : public ByteSink {
public:
    using ByteSink::write_all;
    explicit VecSink(Bytes& out) : out_(out) {}
    Status write_all(const std::uint8_t* data, std::size_t size) override {
        out_.insert(out_.end(), data, data + size);
        return {};
    }

private:
    Bytes& out_;
};

// Collects writes in a buffer and passes them on in large pieces.
class BufWriter final : public ByteSink {
public:
    using ByteSink::write_all;
    explicit BufWriter(ByteSink& inner, std::size_t capacity = 8192);
    ~BufWriter() override; // does not flush: callers flush to see the error
    Status write_all(const std::uint8_t* data, std::size_t size) override;
    Status flush() override;

private:
    ByteSink& inner_;
    std::vector<std::uint8_t> buffer_;
};

// Limits for untrusted input. Counts beyond these end the read with ErrorKind::TooLarge.
inline constexpr std::uint64_t kMaxStringLength = 64ull << 20;
inline constexpr std::uint64_t kMaxCount = 1ull << 32;
// Queue trees deeper than this are refused: far beyond any real queue, and shallow enough that
// the cascades of nested shuffle nodes (cubic in the depth) stay cheap under the loop's lock.
inline constexpr unsigned kMaxNesting = 128;

// The 8-byte big-endian number at p.
inline std::uint64_t load_big_endian_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// A buffered reader over a ByteSource (or over bytes in memory). Decoders take their bytes
// straight from the buffer; the source is asked again only when the buffer runs dry.
class BufReader {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufReader(ByteSource& source, std::size_t capacity = kDefaultCapacity);
    explicit BufReader(std::unique_ptr<ByteSource> source, std::size_t capacity = kDefaultCapacity);
    // Reads from memory; the bytes must outlive the reader.
    explicit BufReader(std::span<const std::uint8_t> bytes);
    BufReader(const BufReader&) = delete;
    BufReader& operator=(const BufReader&) = delete;

    Status read_exact(std::uint8_t* dst, std::size_t size);
    // Inline for the common case of bytes in the buffer: decoders call these for every field.
    Result<std::uint8_t> read_u8() {
        if (pos_ < end_)
            return data_[pos_++];
        return read_u8_refilling();
    }
    Result<std::uint64_t> read_u64() {
        if (end_ - pos_ < 8)
            return read_u64_refilling();
        std::uint64_t v = load_big_endian_u64(data_ + pos_);
        pos_ += 8;
        return v;
    }
    // Reads size bytes into a string, growing it as bytes arrive (never trusting size up front).
    Status read_into(std::string& out, std::size_t size);
    // Bytes up to and including the first '\n', or up to the end of input. Exceeding max_len
    // without a newline gives ErrorKind::TooLarge.
    Result<std::string> read_line(std::size_t max_len);

    std::size_t buffered() const { return end_ - pos_; }
    // Bytes certainly there to read: the buffered ones and those the source was said to hold
    // beyond them (a regular file of known size). Reservations from counts go by this.
    std::uint64_t available() const { return buffered() + source_ahead_; }
    // The source will give `bytes` more bytes (from now, not counting the buffer's).
    void expect_source_bytes(std::uint64_t bytes) { source_ahead_ = bytes; }
    // The next `size` bytes without a copy if they are all in the buffer (and skips them); else
    // nothing, and nothing is read.
    std::optional<std::span<const std::uint8_t>> take_buffered(std::size_t size) {
        if (end_ - pos_ < size)
            return std::nullopt;
        std::span<const std::uint8_t> run(data_ + pos_, size);
        pos_ += size;
        return run;
    }
    // The buffered bytes, left unread.
    std::span<const std::uint8_t> peek_buffered() const { return {data_ + pos_, end_ - pos_}; }
    ByteSource* source() { return source_; }

    // Nesting guard for recursive decoders.
    class NestingGuard {
    public:
        explicit NestingGuard(BufReader& r) : r_(r), ok_(++r.nesting_ <= kMaxNesting) {}
        ~NestingGuard() { --r_.nesting_; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        bool ok() const { return ok_; }

    private:
        BufReader& r_;
        bool ok_;
    };

private:
    Result<std::uint8_t> read_u8_refilling();
    Result<std::uint64_t> read_u64_refilling();
    // Refills an empty buffer; returns the number of bytes now buffered (0 at end of input).
    Result<std::size_t> fill();
    // Hands `size` bytes to take(run, n) in the runs the buffer holds, refilling it as needed.
    template <class Take> Status read_runs(std::size_t size, Take take);

    std::unique_ptr<ByteSource> owned_;
    ByteSource* source_ = nullptr;
    std::vector<std::uint8_t> storage_;
    const std::uint8_t* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned nesting_ = 0;
    std::uint64_t source_ahead_ = 0;
};

// Reads a whole regular file (see open_regular_file: a FIFO or a device is refused at once).
// Errors carry the system's text; a file over `limit` bytes gives ErrorKind::TooLarge ("file is
// larger than N MiB"), memory running out ENOMEM.
Result<Bytes> read_file(const std::string& path,
                        std::size_t limit = std::numeric_limits<std::size_t>::max());
// The same from an open descriptor (not closed), read to its end.
Result<Bytes> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace orvane::load
