#include "platform/id3_frames.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unistd.h>

#include <zlib.h>

namespace orvane::platform::id3 {

namespace {

constexpr std::size_t kTagHeader = 10;
// Bytes read at a time from the file; a tag of text frames alone fits in the first read.
constexpr std::size_t kWindow = 16 * 1024;

unsigned byte(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

std::uint32_t synchsafe(std::string_view b) {
    return (byte(b, 0) << 21) | (byte(b, 1) << 14) | (byte(b, 2) << 7) | byte(b, 3);
}

std::uint32_t big_endian(std::string_view b, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | byte(b, i);
    return v;
}

void put_synchsafe(std::string& out, std::uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((v >> shift) & 0x7F);
}

void put_big_endian(std::string& out, std::uint32_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Unsynchronisation puts a 0x00 after every 0xFF; this takes them out again.
std::string resync(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (byte(in, i) == 0xFF && i + 1 < in.size() && in[i + 1] == '\0')
            ++i;
    }
    return out;
}

// Up to n bytes at `offset`; fewer at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Error::from_errno(errno);
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

// The tag's body (what follows its header) as the frames see it: read from the file through
// a window, or, when the whole body is unsynchronised, decoded into memory at once.
class Body {
public:
    Body(int fd, std::uint64_t size, std::string first_bytes)
        : fd_(fd), size_(size), data_(std::move(first_bytes)) {
        if (data_.size() > size_)
            data_.resize(static_cast<std::size_t>(size_));
    }

    static Result<Body> unsynchronised(int fd, std::uint64_t size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxUnsyncTag));
        ORVANE_TRY_ASSIGN(std::string raw, read_at(fd, kTagHeader, n));
        std::string decoded = resync(raw);
        const std::uint64_t decoded_size = decoded.size();
        return Body(-1, decoded_size, std::move(decoded));
    }

    std::uint64_t size() const { return size_; }

    // Up to n bytes at `pos`; fewer at the end of the body or of the file. The view holds
    // until the next call.
    Result<std::string_view> get(std::uint64_t pos, std::size_t n) {
        if (pos >= size_)
            return std::string_view();
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
        bool inside = pos >= window_pos_ && pos + n <= window_pos_ + data_.size();
        if (!inside && fd_ >= 0) {
            std::size_t len = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(n, kWindow), size_ - pos));
            ORVANE_TRY_ASSIGN(data_, read_at(fd_, kTagHeader + pos, len));
            window_pos_ = pos;
        }
        if (pos < window_pos_ || pos >= window_pos_ + data_.size())
            return std::string_view();
        std::string_view view(data_);
        view.remove_prefix(static_cast<std::size_t>(pos - window_pos_));
        return view.substr(0, n);
    }

private:
    int fd_; // -1 when the whole body is in memory
    std::uint64_t size_;
    std::string data_;
    std::uint64_t window_pos_ = 0;
};

// Frame ids are upper-case letters and digits.
bool is_id_text(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool is_frame_id(std::string_view id) {
    return id.size() == 4 && is_id_text(id);
}

// Text frames are those the scanner reads; other ids, also malformed ones, the tag library
// would not give as text either. iTunes writes v2.2 ids into v2.3 tags with a trailing zero.
bool is_text_frame_id(std::string_view id, int major) {
    if (major == 3 && id.size() == 4 && id[3] == '\0')
        id.remove_suffix(1);
    return is_id_text(id) && id[0] == 'T';
}

// The size of the v2.4 frame whose header `h` stands at `pos`. Some writers store v2.4 sizes
// as plain integers, as v2.3 does; like the tag library, take the plain reading when only it
// lands on a frame.
Result<std::uint64_t> v24_frame_size(Body& body, std::uint64_t pos, std::string_view h) {
    std::string_view raw = h.substr(4, 4);
    std::uint32_t plain = big_endian(raw, 4);
    if (std::any_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0; }))
        return plain;
    std::uint32_t safe = synchsafe(raw);
    if (safe <= 127)
        return safe;
    constexpr std::size_t kFrameHeader = 10;
    ORVANE_TRY_ASSIGN(std::string_view next, body.get(pos + kFrameHeader + safe, 4));
    if (is_frame_id(next))
        return safe;
    ORVANE_TRY_ASSIGN(std::string_view other, body.get(pos + kFrameHeader + plain, 4));
    return is_frame_id(other) ? plain : safe;
}

// The zlib data of a compressed text frame, or none when it is not compressed (or is
// encrypted, which the tag library does not unpack either).
std::optional<std::string> packed_text(int major, unsigned format_flags, std::string_view content) {
    std::size_t skip = 0;
    if (major == 4) {
        if ((format_flags & 0x08) == 0 || (format_flags & 0x04) != 0)
            return std::nullopt;
        skip = ((format_flags & 0x40) ? 1 : 0) + ((format_flags & 0x01) ? 4 : 0);
    } else if (major == 3) {
        if ((format_flags & 0x80) == 0 || (format_flags & 0x40) != 0)
            return std::nullopt;
        skip = 4 + ((format_flags & 0x20) ? 1 : 0);
    } else {
        return std::nullopt;
    }
    content.remove_prefix(std::min(skip, content.size()));
    if (major == 4 && (format_flags & 0x02) != 0)
        return resync(content);
    return std::string(content);
}

// Whether zlib data unpacks completely to at most `limit` bytes. Nothing beyond the limit is
// ever produced; broken data counts as too large, since it cannot be checked.
bool unpacks_within(const std::string& packed, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    char out[16 * 1024];
    std::size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK && total <= limit) {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && total <= limit;
}

void append_frame(std::string& out, int major, std::string_view id, std::string_view flags,
                  std::string_view content) {
    out += id;
    auto size = static_cast<std::uint32_t>(content.size());
    if (major == 4)
        put_synchsafe(out, size);
    else
        put_big_endian(out, size, major == 3 ? 4 : 3);
    if (major >= 3)
        out += flags;
    out += content;
}

struct TagHeader {
    int major = 4;
    unsigned flags = 0;
    std::uint32_t size = 0; // of the body that follows the header
};

Result<TagHeader> parse_header(std::string_view head) {
    auto synchsafe_size = [&] {
        return std::none_of(head.begin() + 6, head.begin() + 10,
                            [](char c) { return (c & 0x80) != 0; });
    };
    if (head.size() < kTagHeader || head.substr(0, 3) != "ID3" || byte(head, 4) == 0xFF ||
        !synchsafe_size())
        return Error::other("no ID3v2 tag found");
    TagHeader h;
    h.major = static_cast<int>(byte(head, 3));
    if (h.major < 2 || h.major > 4)
        return Error::other("ID3v2." + std::to_string(h.major) + " tags are not supported");
    h.flags = byte(head, 5);
    h.size = synchsafe(head.substr(6, 4));
    return h;
}

// Where the first frame starts in the body: after the extended header, if there is one.
Result<std::uint64_t> first_frame(Body& body, const TagHeader& tag) {
    if (tag.major == 2 || (tag.flags & 0x40) == 0)
        return std::uint64_t{0};
    ORVANE_TRY_ASSIGN(std::string_view ext, body.get(0, 4));
    if (ext.size() < 4)
        return body.size();
    // v2.3 counts the size field out, v2.4 in.
    return tag.major == 3 ? 4 + std::uint64_t{big_endian(ext, 4)} : std::uint64_t{synchsafe(ext)};
}

} // namespace

Result<TextTag> read_text_tag(int fd) {
    ORVANE_TRY_ASSIGN(std::string first, read_at(fd, 0, kTagHeader + kWindow));
    ORVANE_TRY_ASSIGN(const TagHeader tag, parse_header(first));
    const int major = tag.major;

    std::optional<Body> body;
    // In v2.2 and v2.3 this flag covers the whole body; in v2.4 each frame says so itself.
    if ((tag.flags & 0x80) != 0 && major <= 3) {
        ORVANE_TRY_ASSIGN(body, Body::unsynchronised(fd, tag.size));
    } else {
        body.emplace(fd, tag.size, first.substr(kTagHeader));
    }

    TextTag out;
    std::string frames;
    ORVANE_TRY_ASSIGN(std::uint64_t pos, first_frame(*body, tag));
    // v2.2 uses this flag for a compression of the whole tag that was never defined.
    if (major == 2 && (tag.flags & 0x40) != 0)
        pos = body->size();
    const std::size_t header_len = major == 2 ? 6 : 10;
    const std::size_t id_len = major == 2 ? 3 : 4;
    std::size_t text_bytes = 0;
    while (pos + header_len <= body->size()) {
        ORVANE_TRY_ASSIGN(std::string_view view, body->get(pos, header_len));
        // Padding, or the end of a file shorter than its tag.
        if (view.size() < header_len || view[0] == '\0')
            break;
        const std::string h(view);
        std::uint64_t size = 0;
        if (major == 4) {
            ORVANE_TRY_ASSIGN(size, v24_frame_size(*body, pos, h));
        } else {
            size = big_endian(std::string_view(h).substr(id_len), major == 3 ? 4 : 3);
        }
        const std::uint64_t end = pos + header_len + size;
        // Where the tag library stops reading frames as well.
        if (size == 0 || end > body->size())
            break;
        const std::string_view id = std::string_view(h).substr(0, id_len);
        if (!is_text_frame_id(id, major)) {
            pos = end;
            continue;
        }
        // For messages: without the zero of an iTunes id.
        const std::string name(id.substr(0, id.find('\0')));
        if (size <= kMaxTextFrame && text_bytes + size > kMaxTagText) {
            out.skipped.push_back(SkippedFrame{name, "the tag's text frames hold more than " +
                                                         std::to_string(kMaxTagText) +
                                                         " bytes; the rest is left out"});
            break;
        }
        std::optional<std::string> reason;
        std::string content;
        if (size > kMaxTextFrame) {
            reason = "it holds " + std::to_string(size) + " bytes, more than " +
                     std::to_string(kMaxTextFrame);
        } else {
            ORVANE_TRY_ASSIGN(std::string_view data, body->get(pos + header_len, size));
            if (data.size() < size)
                break;
            content = data;
            auto packed = packed_text(major, major >= 3 ? byte(h, 9) : 0, content);
            if (packed && !unpacks_within(*packed, kMaxTextFrame))
                reason =
                    "it does not unpack to at most " + std::to_string(kMaxTextFrame) + " bytes";
        }
        if (reason) {
            out.skipped.push_back(SkippedFrame{name, *reason});
            // An empty Latin-1 text keeps the frame's place.
            append_frame(frames, major, id, std::string_view("\0\0", 2), std::string_view("\0", 1));
        } else {
            text_bytes += content.size();
            append_frame(frames, major, id,
                         major >= 3 ? std::string_view(h).substr(8, 2) : std::string_view(),
                         content);
        }
        pos = end;
    }

    out.bytes = first.substr(0, 5);
    // Neither an extended header nor a footer is written, nor (in v2.2 and v2.3) is the body
    // unsynchronised any more.
    out.bytes += static_cast<char>(major == 4 ? tag.flags & ~0x50u : tag.flags & ~0xC0u);
    put_synchsafe(out.bytes, static_cast<std::uint32_t>(frames.size()));
    out.bytes += frames;
    return out;
}

} // namespace orvane::platform::id3
