// The one binary encoding of the system (dbfile, main and control connections).
//
// Codec<T> gives write(sink, value) and read(reader) for every encoded type: unsigned integers
// (8 bytes big-endian), strings and paths (length + UTF-8, read leniently), flags (0xFF/0x00,
// read by bit count), optional values (0x3A + value, or 0xCC), lists, deques and maps keyed by
// u64 (count + elements). Record types provide member to_bytes/from_bytes and are picked up
// by the generic specialisation.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "load/bytes.hpp"

namespace orvane::load {

template <class T> struct Codec;

template <class T>
concept MemberEncoded = requires(const T& v, ByteSink& sink, BufReader& reader) {
    { v.to_bytes(sink) } -> std::same_as<Status>;
    { T::from_bytes(reader) } -> std::same_as<Result<T>>;
};

template <class T> Status to_bytes(const T& value, ByteSink& sink) {
    return Codec<T>::write(sink, value);
}

template <class T> Result<T> from_bytes(BufReader& reader) {
    return Codec<T>::read(reader);
}

// Encodes into a fresh byte list; writing to memory cannot fail.
template <class T> Bytes to_bytes_vec(const T& value) {
    Bytes out;
    VecSink sink(out);
    (void)Codec<T>::write(sink, value);
    return out;
}

inline Status write_u64(ByteSink& sink, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    std::uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    return sink.write_all(raw, 8);
}

inline Status write_u8(ByteSink& sink, std::uint8_t v) {
    return sink.write_all(&v, 1);
}

inline Status write_string(ByteSink& sink, std::string_view text) {
    ORVANE_TRY(write_u64(sink, text.size()));
    return sink.write_str(text);
}

// The limits of untrusted counts and string lengths, with the errors that end a read.
inline Status check_count(std::uint64_t n) {
    if (n > kMaxCount)
        return Error{ErrorKind::TooLarge, "count too large: " + std::to_string(n), 0};
    return {};
}
inline Status check_string_length(std::uint64_t n) {
    if (n > kMaxStringLength)
        return Error{ErrorKind::TooLarge, "string too long: " + std::to_string(n), 0};
    return {};
}

// Reads a count and checks it against the reader's limit.
inline Result<std::uint64_t> read_count(BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint64_t n, r.read_u64());
    ORVANE_TRY(check_count(n));
    return n;
}

inline Result<std::string> read_string(BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint64_t n, r.read_u64());
    ORVANE_TRY(check_string_length(n));
    if (auto run = r.take_buffered(static_cast<std::size_t>(n))) {
        // The common case: made straight from the reader's buffer.
        std::string_view view(reinterpret_cast<const char*>(run->data()), run->size());
        if (is_valid_utf8(view))
            return std::string(view);
        return utf8_lossy(view);
    }
    std::string raw;
    ORVANE_TRY(r.read_into(raw, static_cast<std::size_t>(n)));
    if (is_valid_utf8(raw))
        return raw;
    return utf8_lossy(raw);
}

// Reads a flag: true when at least four of the byte's eight bits are set.
inline Result<bool> read_flag(BufReader& r) {
    ORVANE_TRY_ASSIGN(std::uint8_t b, r.read_u8());
    return std::popcount(b) >= 4;
}

// The fewest bytes a T takes encoded; 0 when not known. Used to reserve from a count: a count is
// trusted only as far as the bytes already at hand could hold that many elements, so a hostile
// count never reserves more than a small multiple of the input's own size.
template <class T> constexpr std::size_t min_encoded_bytes() {
    if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, std::filesystem::path>)
        return 8;
    else if constexpr (requires { T::kMinEncodedBytes; })
        return T::kMinEncodedBytes;
    else
        return 0;
}

// How many of n elements of `element_bytes` each to reserve (see min_encoded_bytes): as many as
// the bytes certainly there can hold.
inline std::size_t reservable(const BufReader& r, std::uint64_t n, std::size_t element_bytes) {
    if (element_bytes == 0)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, r.available() / element_bytes));
}

template <> struct Codec<std::uint64_t> {
    static Status write(ByteSink& s, std::uint64_t v) { return write_u64(s, v); }
    static Result<std::uint64_t> read(BufReader& r) { return r.read_u64(); }
};

template <> struct Codec<std::string> {
    static Status write(ByteSink& s, const std::string& v) { return write_string(s, v); }
    static Result<std::string> read(BufReader& r) { return read_string(r); }
};

template <> struct Codec<std::filesystem::path> {
    static Status write(ByteSink& s, const std::filesystem::path& v) {
        return write_string(s, utf8_lossy(v.native()));
    }
    static Result<std::filesystem::path> read(BufReader& r) {
        ORVANE_TRY_ASSIGN(std::string text, read_string(r));
        return std::filesystem::path(std::move(text));
    }
};

template <> struct Codec<bool> {
    static Status write(ByteSink& s, bool v) { return write_u8(s, v ? 0xFF : 0x00); }
    static Result<bool> read(BufReader& r) { return read_flag(r); }
};

inline constexpr std::uint8_t kSomeByte = 0x3A;
inline constexpr std::uint8_t kNoneByte = 0xCC;

template <class T> struct Codec<std::optional<T>> {
    static Status write(ByteSink& s, const std::optional<T>& v) {
        if (!v)
            return write_u8(s, kNoneByte);
        ORVANE_TRY(write_u8(s, kSomeByte));
        return Codec<T>::write(s, *v);
    }
    static Result<std::optional<T>> read(BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint8_t tag, r.read_u8());
        if (tag != kSomeByte)
            return std::optional<T>{};
        ORVANE_TRY_ASSIGN(T value, Codec<T>::read(r));
        return std::optional<T>(std::move(value));
    }
};

template <class Seq> struct SequenceCodec {
    using T = typename Seq::value_type;
    static Status write(ByteSink& s, const Seq& v) {
        ORVANE_TRY(write_u64(s, v.size()));
        for (const auto& e : v)
            ORVANE_TRY(Codec<T>::write(s, e));
        return {};
    }
    // Elements are appended as they arrive; only as many are reserved as the bytes at hand hold.
    static Result<Seq> read(BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint64_t n, read_count(r));
        Seq out;
        if constexpr (std::is_same_v<Seq, std::vector<std::uint64_t>>) {
            // Lists of ids: at once when they are all in the buffer.
            if (n <= r.buffered() / 8) {
                auto run = r.take_buffered(static_cast<std::size_t>(n) * 8);
                out.resize(static_cast<std::size_t>(n));
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = load_big_endian_u64(run->data() + 8 * i);
                return out;
            }
        }
        if constexpr (requires { out.reserve(std::size_t{}); })
            out.reserve(reservable(r, n, min_encoded_bytes<T>()));
        for (std::uint64_t i = 0; i < n; ++i) {
            ORVANE_TRY_ASSIGN(T e, Codec<T>::read(r));
            out.push_back(std::move(e));
        }
        return out;
    }
};

template <class T> struct Codec<std::vector<T>> : SequenceCodec<std::vector<T>> {};
template <class T> struct Codec<std::deque<T>> : SequenceCodec<std::deque<T>> {};

template <class V> struct Codec<std::unordered_map<std::uint64_t, V>> {
    using Map = std::unordered_map<std::uint64_t, V>;
    static Status write(ByteSink& s, const Map& m) {
        ORVANE_TRY(write_u64(s, m.size()));
        for (const auto& [k, v] : m) {
            ORVANE_TRY(write_u64(s, k));
            ORVANE_TRY(Codec<V>::write(s, v));
        }
        return {};
    }
    // A repeated key replaces the earlier entry.
    static Result<Map> read(BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint64_t n, read_count(r));
        Map out;
        if constexpr (min_encoded_bytes<V>() > 0)
            out.reserve(reservable(r, n, 8 + min_encoded_bytes<V>()));
        for (std::uint64_t i = 0; i < n; ++i) {
            ORVANE_TRY_ASSIGN(std::uint64_t k, r.read_u64());
            ORVANE_TRY_ASSIGN(V v, Codec<V>::read(r));
            out.insert_or_assign(k, std::move(v));
        }
        return out;
    }
};

template <MemberEncoded T> struct Codec<T> {
    static Status write(ByteSink& s, const T& v) { return v.to_bytes(s); }
    static Result<T> read(BufReader& r) { return T::from_bytes(r); }
};

} // namespace orvane::load
