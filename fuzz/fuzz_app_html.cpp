// Page templates: any UTF-8 text parses; its parts give the text back, and every page renders
// from it. Template files are read as UTF-8, so other input is made UTF-8 first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "load/bytes.hpp"
#include "web/html.hpp"

namespace {

using namespace orvane;

bool ascii_letters(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text =
        load::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    web::HtmlParts parts = web::AppHtml::parse(text);

    std::string rebuilt;
    std::string literal;
    std::size_t inserts = 0;
    for (const web::HtmlPart& part : parts) {
        if (const auto* plain = std::get_if<web::HtmlPart::Plain>(&part.v)) {
            rebuilt += plain->text;
            literal += plain->text;
        } else {
            const auto& name = std::get<web::HtmlPart::Insert>(part.v).name;
            if (!ascii_letters(name))
                __builtin_trap();
            rebuilt += "\\:" + name;
            ++inserts;
        }
    }
    // Only a placeholder mark at the very end leaves no part behind.
    if (rebuilt != text && rebuilt + "\\:" != text)
        __builtin_trap();

    web::AppHtml html;
    for (const auto& file : web::AppHtml::files())
        html.*file.field = parts;
    if (web::root_page(html) != literal)
        __builtin_trap();
    const data::Database& db = fuzz::sample_library();
    (void)web::artists_page(db, html);
    (void)web::artist_page(db, html, 0);
    (void)web::album_page(db, html, 0);
    (void)web::album_page(db, html, 99);
    // Each occurrence of a fragment repeats its output, so the queue page grows with the number
    // of placeholders to the power of the queue's depth: keep that small.
    if (inserts <= 8)
        (void)web::queue_page(db, html);
    return 0;
}
