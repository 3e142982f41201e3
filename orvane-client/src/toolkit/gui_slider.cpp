/*
 * Draws a slider and, while the left button is held, sets its value from the pointer's position. A
 * change of hover or value sets `config_.redraw`, which makes draw call `on_update` as its last
 * step. In a labelled slider that callback fades the value label and sets `redraw` again until the
 * fade is over, so hover state, value and label advance together from draw.
 */
#include "toolkit/gui_slider.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "toolkit/gui_text.hpp"

namespace orvane::client {

namespace {

constexpr float kFadeSeconds = 0.2f;
const Color kTrack{50.0f / 255, 50.0f / 255, 100.0f / 255, 1};
const Color kKnob{0, 1, 1, 1};

// Fades the value label in and out, keeps it above the knob, and renews its text when the value
// has changed.
void update_value_label(Slider& s, DrawInfo& info, const Slider::LabelText& text) {
    // With the pointer outside and no fade pending the label is left alone; a `val_changed` set
    // meanwhile is kept until the label is next updated.
    if (!s.mouse_in && !s.mouse_in_changed_at)
        return;
    auto& elems = s.inner().elems;
    if (elems.empty() || !elems.front())
        return;
    auto* label = elems.front()->any_mut<Label>();
    if (!label)
        return;

    float t = 1;
    if (s.mouse_in_changed_at) {
        t = std::chrono::duration<float>(info.time - *s.mouse_in_changed_at).count() / kFadeSeconds;
        if (t >= 1) {
            s.mouse_in_changed_at.reset();
            t = s.mouse_in ? 1.0f : 0.0f;
        } else {
            t = std::max(t, 0.0f); // a clock that went back
            if (info.window)
                info.window->request_redraw();
            s.config_mut().redraw = true; // run again next frame
            // Leaving plays the fade backwards: 0.05 s after the pointer left, t is 0.25 and
            // becomes 0.75, which the easing below turns into m = 0.9375.
            if (!s.mouse_in)
                t = 1 - t;
        }
    }
    const float m = 1 - (1 - t) * (1 - t);

    GuiElemConfig& lc = label->config_mut();
    if (m == 0) {
        lc.enabled = false;
    } else {
        lc.enabled = true;
        label->alignment.x = static_cast<float>(s.fraction());
        label->content.color = Color{0.8f, 0.8f, 0.8f, m};
        const float h = info.pos.height();
        const float line = h > 0 ? info.line_height / h : 0.0f;
        // Fractions of the slider's height, with negative values above it. Fully shown (m = 1), a
        // 20 pixel line on a 40 pixel slider spans -0.5 to 0, resting on the top edge.
        lc.pos = Rect{0.05f, 1 - m - line, 0.95f, 1 - m};
    }
    if (s.val_changed) {
        s.val_changed = false;
        label->content.set_text(text(s, info));
    }
}

} // namespace

Slider::Slider(GuiElemConfig config, double min_, double max_, double val_, ElemList children,
               OnUpdate on_update_)
    : Element(config.with_mouse_events().with_scroll_events()), min(min_), max(max_), val(val_),
      on_update(std::move(on_update_)), children_(std::move(children)) {}

Slider Slider::new_labeled(GuiElemConfig config, double min, double max, double val,
                           LabelText label) {
    std::vector<ElemBox> children;
    // Has to be the first child, as update_value_label looks for its Label in elems.front().
    children.push_back(std::make_unique<Label>(GuiElemConfig(Rect{0, 0, 1, 1}), "",
                                               Color{1, 1, 1, 1}, std::nullopt, Vec2{0.5f, 1.0f}));
    return Slider(config, min, max, val, ElemList(std::move(children)),
                  [label = std::move(label)](Slider& s, DrawInfo& info) {
                      update_value_label(s, info, label);
                  });
}

double Slider::fraction() const {
    const double range = max - min;
    // Written as a negation so that a NaN range gives 0 as well, like an empty or reversed one,
    // and the division is not reached.
    if (!(range > 0))
        return 0;
    return std::clamp((val - min) / range, 0.0, 1.0);
}

void Slider::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float w = r.width(), h = r.height();
    const bool pressed = config_.mouse_down[0];
    // A held button counts as inside, so the label stays visible while a drag strays off the
    // slider.
    const bool now_in = pressed || r.contains(info.mouse_pos);
    if (now_in != mouse_in) {
        mouse_in = now_in;
        mouse_in_changed_at = info.time;
        config_.redraw = true;
    }

    // Insets the track to leave room for the knob: 200 by 20 pixels gives d = 18 and a track from
    // 18 to 182. The cap at a quarter of the width keeps x0 from passing x1 on a narrow slider.
    const float d = std::min(0.9f * h, 0.25f * w);
    const float x0 = r.left + d, x1 = r.right - d;
    const float ym = (r.top + r.bottom) / 2;

    if (pressed) {
        // A track of no length selects the start.
        const float f = x1 > x0 ? std::clamp((info.mouse_pos.x - x0) / (x1 - x0), 0.0f, 1.0f) : 0;
        // std::clamp needs its lower bound first, hence the min and max calls for a slider whose
        // `min` exceeds its `max`.
        val = std::clamp(min + f * (max - min), std::min(min, max), std::max(min, max));
        val_changed = true;
        std::fill(val_changed_subs.begin(), val_changed_subs.end(), true);
        config_.redraw = true;
    }

    canvas.fill_circle({x0, ym}, d / 4, kTrack);
    canvas.fill_circle({x1, ym}, d / 4, kTrack);
    canvas.fill_rect({x0, ym - d / 4, x1, ym + d / 4}, kTrack);
    const float knob = x0 + static_cast<float>(fraction()) * (x1 - x0);
    canvas.fill_circle({knob, ym}, d / 2, kKnob);

    if (config_.redraw) {
        // Cleared before the call, because on_update may set it again to ask for another run;
        // clearing it afterwards would stop a fade after one step.
        config_.redraw = false;
        if (on_update)
            on_update(*this, info);
    }
}

} // namespace orvane::client
