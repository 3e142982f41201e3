// Text elements: Label shows one block of text scaled to fill its rectangle as far as it fits.
#pragma once

#include <optional>
#include <string>

#include "platform/window/font.hpp"
#include "toolkit/gui_base.hpp"

namespace orvane::client {

struct Content {
    std::string text;
    Color color;
    std::optional<Color> background; // drawn behind the text block
    // The cached layout; whoever changes the text drops it.
    platform::window::SharedTextLayout formatted;

    Content(std::string text_, Color color_, std::optional<Color> background_ = std::nullopt)
        : text(std::move(text_)), color(color_), background(background_) {}

    // Replaces the text and drops the cached layout.
    void set_text(std::string new_text) {
        text = std::move(new_text);
        formatted.reset();
    }
};

class Label final : public Element {
public:
    // alignment: (x, y) fractions placing the block: 0 left/top, 0.5 centred, 1 right/bottom.
    Label(GuiElemConfig config, std::string text, Color color, std::optional<Color> background,
          Vec2 alignment_)
        : Element(config), alignment(alignment_), content(std::move(text), color, background) {}

    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    Vec2 alignment;
    Content content;
};

} // namespace orvane::client
