// Location: a path relative to the library directory, kept as its text only.
//
// A std::filesystem::path also keeps a list of its components, allocated for every path of
// more than one part; for a library of many songs that list costs more than the rest of the
// record. The path is made when one is asked for (joining it to the library directory, say).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include "load/to_from_bytes.hpp"

namespace orvane::data {

class Location {
public:
    Location() = default;
    Location(std::string text) : text_(std::move(text)) {}
    Location(const char* text) : text_(text) {}
    Location(const std::filesystem::path& path) : text_(path.native()) {}

    operator std::filesystem::path() const { return std::filesystem::path(text_); }
    std::filesystem::path path() const { return std::filesystem::path(text_); }
    const std::string& native() const { return text_; }
    const std::string& string() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

    // Equal as paths are ("a//b" is "a/b"); the same text is the common, cheap case.
    friend bool operator==(const Location& a, const Location& b) {
        return a.text_ == b.text_ || a.path() == b.path();
    }
    friend bool operator==(const Location& a, const std::filesystem::path& b) {
        return a.text_ == b.native() || a.path() == b;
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
        if (load::is_valid_utf8(text_))
            return load::write_string(sink, text_);
        return load::write_string(sink, load::utf8_lossy(text_));
    }
    static Result<Location> from_bytes(load::BufReader& r) {
        ORVANE_TRY_ASSIGN(std::string text, load::read_string(r));
        return Location(std::move(text));
    }

private:
    std::string text_;
};

} // namespace orvane::data
