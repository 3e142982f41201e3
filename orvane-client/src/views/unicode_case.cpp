/*
 * Folds text one code point at a time through utf8proc; contains_folded folds its haystack anew on
 * every call but searches for the needle as given.
 */
#include "views/unicode_case.hpp"

#include <utf8proc.h>

#include <array>

#include "load/utf8.hpp"

namespace orvane::client {

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The longest folding in the tables is three code points; the buffer leaves room.
    std::array<utf8proc_int32_t, 8> folded{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Moves `pos` past what it read, so the `continue` below still makes progress.
        const char32_t c = load::decode_utf8(text, pos);
        int boundclass = 0;
        const utf8proc_ssize_t n = utf8proc_decompose_char(
            static_cast<utf8proc_int32_t>(c), folded.data(),
            static_cast<utf8proc_ssize_t>(folded.size()), UTF8PROC_CASEFOLD, &boundclass);
        // A negative count is an error, and one above the buffer size means the folding did not
        // fit; either way the code point is kept unfolded.
        if (n < 0 || static_cast<std::size_t>(n) > folded.size()) {
            load::append_utf8(out, c);
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < n; ++i)
            load::append_utf8(out, static_cast<char32_t>(folded[static_cast<std::size_t>(i)]));
    }
    return out;
}

bool contains_folded(std::string_view haystack, std::string_view needle_folded) {
    if (needle_folded.empty())
        return true;
    return fold_case(haystack).find(needle_folded) != std::string::npos;
}

} // namespace orvane::client
