#include "platform/mp3_duration.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include <mpg123.h>

#include "load/fd_io.hpp"

namespace orvane::platform::mp3 {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// mpg123 reads a frame header and then the frame body, two small reads per frame; a stdio
// buffer turns those into a few large reads of the file.
constexpr std::size_t kReadBuffer = 1 << 16;

mpg123_ssize_t read_cb(void* handle, void* buf, size_t n) {
    auto* f = static_cast<std::FILE*>(handle);
    size_t got = std::fread(buf, 1, n, f);
    // To mpg123, 0 means end of file and -1 an error, and fread gives 0 for both, so ferror has to
    // tell them apart.
    if (got == 0 && std::ferror(f))
        return -1;
    return static_cast<mpg123_ssize_t>(got);
}

off_t seek_cb(void* handle, off_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(handle);
    if (::fseeko(f, offset, whence) != 0)
        return -1;
    // fseeko gives 0 on success, while mpg123 expects the new position, as lseek returns it.
    return ::ftello(f);
}

Error mpg123_error(mpg123_handle* h, int code) {
    return Error::other(h ? mpg123_strerror(h) : mpg123_plain_strerror(code));
}

bool library_ready() {
    // Since 1.27 this does nothing, but older versions need it once per process.
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

} // namespace

Result<Duration> duration_of_file(const std::filesystem::path& path) {
    if (!library_ready())
        return Error::other("couldn't initialise libmpg123");

    // Declared before the file, so it outlives it.
    auto buffer = std::make_unique<char[]>(kReadBuffer);
    ORVANE_TRY_ASSIGN(UniqueFd fd, load::open_regular_file(path));
    File file(::fdopen(fd.get(), "rb"));
    if (!file)
        return Error::from_errno(errno);
    fd.release(); // the stream owns it now
    std::setvbuf(file.get(), buffer.get(), _IOFBF, kReadBuffer);

    int code = MPG123_OK;
    Handle h(mpg123_new(nullptr, &code));
    if (!h)
        return mpg123_error(nullptr, code);
    // The tag was read already; parsing it again would hold all of it (up to 256 MiB) in
    // memory. Junk without frames ends the walk after mpg123's resync limit (a few KiB), so
    // a file of zeros is not read to its end.
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    if (mpg123_replace_reader_handle(h.get(), read_cb, seek_cb, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), file.get()) != MPG123_OK)
        return mpg123_error(h.get(), 0);
    if (mpg123_scan(h.get()) != MPG123_OK)
        return mpg123_error(h.get(), 0);

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK)
        return mpg123_error(h.get(), 0);
    off_t samples = mpg123_length(h.get());
    if (samples < 0)
        return mpg123_error(h.get(), 0);
    if (rate <= 0)
        return Error::other("no sample rate in the MPEG frames");

    auto total = static_cast<std::uint64_t>(samples);
    auto r = static_cast<std::uint64_t>(rate);
    Duration d;
    d.seconds = total / r;
    d.nanos = static_cast<std::uint32_t>((total % r) * 1'000'000'000ULL / r);
    return d;
}

} // namespace orvane::platform::mp3
