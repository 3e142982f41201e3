// AdvancedLabel: several lines of mixed items, texts in their own colour and scale and images
// (covers and custom files fetched from the server), scaled as one block to fit the element.
// Text templates fill it (the status bar, the idle display).
#pragma once

#include <vector>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_content.hpp"

namespace orvane::client {

class AdvancedLabel final : public Element {
public:
    using Lines = std::vector<std::vector<AdvancedItem>>;

    // No children, offset 0. Owners that replace `content` set the redraw flag.
    AdvancedLabel(GuiElemConfig config, Vec2 alignment, Lines lines);

    ChildRange children() override { return children_.iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;

    ElemList& inner() { return children_; }

    // Where each item of `content` is drawn inside `pos` with the layout of the last draw, line
    // by line; an empty rectangle for an item that shows nothing.
    std::vector<std::vector<Rect>> item_rects(const Rect& pos) const;

    Vec2 alignment; // places the scaled block inside the element
    Vec2 offset;    // of the block from the top-left corner, in pixels, from the last layout
    Lines content;

private:
    bool needs_layout(const Rect& pos) const;
    void layout(DrawInfo& info, Canvas& canvas);

    ElemList children_;
};

} // namespace orvane::client
