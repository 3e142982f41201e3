// Slider: a horizontal control for a value in a range, set by holding the left button on it.
// While it is hovered or dragged, a label with the value fades in above it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/gui_base.hpp"

namespace orvane::client {

class Slider final : public Element {
public:
    // Called at the end of a draw that found the redraw flag set.
    using OnUpdate = std::function<void(Slider&, DrawInfo&)>;
    // The value label's text; may append actions to DrawInfo::actions.
    using LabelText = std::function<std::string(const Slider&, DrawInfo&)>;

    // Sets the mouse and wheel flags on `config` (a wheel over a slider stops there).
    Slider(GuiElemConfig config, double min, double max, double val, ElemList children,
           OnUpdate on_update);
    // A slider whose only child is a value label that follows the knob and fades in and out
    // with the hover; `label` makes its text whenever the value has changed.
    static Slider new_labeled(GuiElemConfig config, double min, double max, double val,
                              LabelText label);

    ChildRange children() override { return children_.iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;

    ElemList& inner() { return children_; }

    double min;
    double max;
    double val;
    bool val_changed = true; // cleared when the label text is regenerated
    // One flag per interested party; a drag sets them all, each party clears its own.
    std::vector<bool> val_changed_subs;
    bool mouse_in = false; // pressed or hovered at the last draw
    std::optional<Clock::time_point> mouse_in_changed_at;
    OnUpdate on_update;

    // Where val lies in the range, 0 to 1; 0 for an empty range.
    double fraction() const;

private:
    ElemList children_;
};

} // namespace orvane::client
