// Location: a path relative to the library directory, kept as its text only, in one pointer.
//
// A std::filesystem::path keeps a list of its components besides the text, allocated for every
// path of more than one part, and a std::string takes 32 bytes in the record even when its text
// lies elsewhere. A library of many songs holds one location per song, so this one is one
// pointer to a block of the text's length (a variable-length number) followed by the text.
// The path is made when one is asked for (joining it to the library directory, say).
#pragma once

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "load/to_from_bytes.hpp"
#include "util/varint.hpp"

namespace orvane::data {

class Location {
public:
    Location() = default;
    Location(std::string_view text) { assign(text); }
    Location(const std::string& text) { assign(text); }
    Location(const char* text) { assign(text); }
    Location(const std::filesystem::path& path) { assign(path.native()); }
    Location(const Location& other) { assign(other.text()); }
    Location(Location&&) noexcept = default;
    Location& operator=(const Location& other) {
        if (this != &other)
            assign(other.text());
        return *this;
    }
    Location& operator=(Location&&) noexcept = default;
    ~Location() = default;

    std::string_view text() const {
        if (!block_)
            return {};
        const unsigned char* p = reinterpret_cast<const unsigned char*>(block_.get());
        std::size_t size = static_cast<std::size_t>(take_varint(p));
        return {reinterpret_cast<const char*>(p), size};
    }
    std::filesystem::path path() const { return std::filesystem::path(text()); }
    operator std::filesystem::path() const { return path(); }
    std::string native() const { return std::string(text()); }
    std::string string() const { return std::string(text()); }
    bool empty() const { return !block_; }

    // Equal as paths are ("a//b" is "a/b"); the same text is the common, cheap case.
    friend bool operator==(const Location& a, const Location& b) {
        return a.text() == b.text() || a.path() == b.path();
    }
    friend bool operator==(const Location& a, const std::filesystem::path& b) {
        return a.text() == b.native() || a.path() == b;
    }
    friend bool operator==(const Location& a, const char* b) {
        return a == std::filesystem::path(b);
    }
    friend bool operator==(const Location& a, const std::string& b) {
        return a == std::filesystem::path(b);
    }
    friend std::ostream& operator<<(std::ostream& os, const Location& l) { return os << l.path(); }

    static constexpr std::size_t kMinEncodedBytes = 8;

    // Encoded as a path is: its text, with invalid UTF-8 replaced.
    Status to_bytes(load::ByteSink& sink) const {
        std::string_view t = text();
        if (load::is_valid_utf8(t))
            return load::write_string(sink, t);
        return load::write_string(sink, load::utf8_lossy(t));
    }
    static Result<Location> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(std::uint64_t n, r.read_u64());
        ORVANE_TRY(load::check_string_length(n));
        std::string text;
        if (auto run = r.take_buffered(static_cast<std::size_t>(n))) {
            std::string_view view(reinterpret_cast<const char*>(run->data()), run->size());
            if (load::is_valid_utf8(view))
                return Location(view); // the common case: straight from the reader's buffer
            text.assign(view);
        } else {
            ORVANE_TRY(r.read_into(text, static_cast<std::size_t>(n)));
        }
        if (load::is_valid_utf8(text))
            return Location(std::string_view(text));
        return Location(std::string_view(load::utf8_lossy(text)));
    }

private:
    void assign(std::string_view text) {
        if (text.empty()) {
            block_.reset();
            return;
        }
        unsigned char prefix[kMaxVarintBytes];
        std::size_t prefix_size = put_varint(prefix, text.size());
        auto block = std::make_unique_for_overwrite<char[]>(prefix_size + text.size());
        std::memcpy(block.get(), prefix, prefix_size);
        std::memcpy(block.get() + prefix_size, text.data(), text.size());
        block_ = std::move(block);
    }

    std::unique_ptr<char[]> block_;
};

} // namespace orvane::data
