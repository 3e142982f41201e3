// Text templates of config_gui.toml: any text parses to a template or one of the parse errors,
// whose message can be shown; a template evaluates for a song of a small library.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "textcfg/textcfg.hpp"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    textcfg::CharIter chars(text);
    textcfg::TextBuilderParseResult result = textcfg::TextBuilder::from_chars(chars);
    // Whatever is left after the template ends is the unread end of the input.
    if (text.substr(text.size() - chars.rest().size()) != chars.rest())
        __builtin_trap();
    if (const auto* error = std::get_if<textcfg::TextBuilderParseError>(&result)) {
        if (error->to_string().empty())
            __builtin_trap();
        return 0;
    }
    const auto& builder = std::get<textcfg::TextBuilder>(result);
    const data::Database& db = fuzz::sample_library();
    (void)builder.gen(db, db.get_song(2));
    (void)builder.gen(db, db.get_song(5));
    (void)builder.gen(db, nullptr);
    return 0;
}
