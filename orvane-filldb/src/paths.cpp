#include "paths.hpp"

#include <vector>

#include "load/bytes.hpp"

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
        if (!is_unicode_space(load::decode_utf8(valid, i)))
            return false;
    return true;
}

std::string lossy(const fs::path& path) {
    return load::utf8_lossy(path.native());
}

} // namespace orvane::filldb
