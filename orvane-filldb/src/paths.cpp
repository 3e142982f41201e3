#include "paths.hpp"

#include <vector>

#include "load/bytes.hpp"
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

// Decodes one UTF-8 sequence at s[i] (valid input assumed); advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t valid_sequence_at(std::string_view s, std::size_t i) {
    for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len)
        if (load::is_valid_utf8(s.substr(i, len)))
            return len;
    return 0;
}

} // namespace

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

bool is_blank(std::string_view text) {
    std::string valid = load::utf8_lossy(text);
    std::size_t i = 0;
    while (i < valid.size())
        if (!is_unicode_space(next_code_point(valid, i)))
            return false;
    return true;
}

std::string lossy(const fs::path& path) {
    return load::utf8_lossy(path.native());
}

std::string quoted_path(const fs::path& path) {
    std::string_view text = path.native();
    std::string out = "\"";
    std::size_t run = 0; // start of the valid text not yet written
    auto flush = [&](std::size_t end) {
        std::string q = log::quoted(text.substr(run, end - run));
        out.append(q, 1, q.size() - 2);
    };
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t len = valid_sequence_at(text, i)) {
            i += len;
            continue;
        }
        flush(i);
        auto b = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
        run = ++i;
    }
    flush(text.size());
    out += '"';
    return out;
}

} // namespace orvane::filldb
