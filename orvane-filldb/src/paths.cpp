/*
 * Answers questions about paths and tag text from their bytes alone, without asking the file
 * system. Paths are compared by their components as written, so links and ".." are not resolved.
 * Since a path may hold arbitrary bytes, text taken from one is checked or repaired as UTF-8 here.
 */
#include "paths.hpp"

#include <vector>

#include "load/bytes.hpp"
#include "load/utf8.hpp"
#include "util/log.hpp"

namespace orvane::filldb {

namespace {

// Components that name something; the empty one a trailing separator produces does not.
std::vector<fs::path> named_components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p)
        if (!c.empty())
            out.push_back(c);
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

// Whole components are compared: root "/music" or "/music/" turns "/music/x/a.mp3" into "x/a.mp3"
// but leaves "/musicals/a.mp3" as it is. A path equal to the root gives an empty path.
fs::path strip_root(const fs::path& path, const fs::path& root) {
    auto p = named_components(path);
    auto r = named_components(root);
    if (r.size() > p.size())
        return path;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (p[i] != r[i])
            return path;
    fs::path out;
    for (std::size_t i = r.size(); i < p.size(); ++i)
        out /= p[i];
    return out;
}

std::optional<fs::path> parent_of(const fs::path& path) {
    // A bare "a.mp3" passes this test and gets the empty path as its parent, which is not the same
    // as none.
    if (!path.has_relative_path())
        return std::nullopt;
    return path.parent_path();
}

std::optional<std::string> extension_of(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty())
        return std::nullopt;
    ext.erase(0, 1); // the dot
    if (!load::is_valid_utf8(ext))
        return std::nullopt;
    return ext;
}

bool is_image_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "jpg" || lower == "jpeg" || lower == "png";
}

// Invalid bytes become U+FFFD, which is not white space, so text holding some is not blank. Each
// decode moves `i` forward, which ends the loop.
bool is_blank(std::string_view text) {
    std::string valid = load::utf8_lossy(text);
    std::size_t i = 0;
    while (i < valid.size())
        if (!is_unicode_space(load::decode_utf8(valid, i)))
            return false;
    return true;
}

std::string lossy(const fs::path& path) {
    return load::utf8_lossy(path.native());
}

// The bytes 'a', 0xFF, 'b' come out as "a\xFFb": flush(1) writes the a, the bad byte is written in
// hex, run becomes 2, and the last flush writes the b.
std::string quoted_path(const fs::path& path) {
    std::string_view text = path.native();
    std::string out = "\"";
    std::size_t run = 0; // start of the valid text not yet written
    auto flush = [&](std::size_t end) {
        // Each piece comes back with its own quotes; they are cut off so that the joined text has
        // just one pair.
        std::string q = log::quoted(text.substr(run, end - run));
        out.append(q, 1, q.size() - 2);
    };
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        // U+FFFD from anything but its own three bytes marks an invalid sequence.
        if (load::decode_utf8(text, next) != load::kReplacementChar ||
            text.substr(i, next - i) == "\xEF\xBF\xBD") {
            i = next;
            continue;
        }
        flush(i);
        for (; i < next; ++i) {
            auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
        run = next;
    }
    flush(text.size());
    out += '"';
    return out;
}

} // namespace orvane::filldb
