// The items of a rich text line (AdvancedContent): a text with its colour, or an image fetched
// from the server. Text templates produce them; the advanced label lays them out and draws.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/window/image.hpp"
#include "toolkit/gui_image.hpp"
#include "toolkit/gui_text.hpp"

namespace orvane::client {

struct AdvancedContent {
    struct Text {
        Content content;
    };
    struct Image {
        struct Cover {
            CoverId id = 0;
        };
        struct CustomFile {
            std::string path;
        };
        struct Unresolved {};
        struct Failed {};
        struct Loaded {
            platform::window::SharedTexture texture;
            std::uint32_t width = 0;
            std::uint32_t height = 0;
        };

        std::variant<Cover, CustomFile> source;
        std::variant<Unresolved, Failed, Loaded> state;
    };

    std::variant<Text, Image> v;
};

// One item of an advanced label's line: scale relative to the font size, and where it sits
// in the line's height (0 top, 1 bottom).
struct AdvancedItem {
    AdvancedContent content;
    float scale = 1.0f;
    float height_align = 1.0f;
};

} // namespace orvane::client
