/*
 * Passes drawing, mouse, keyboard and focus handling down the element tree, and lays out and
 * scrolls the row list. Drawing stores the pixel rectangles that mouse dispatch later tests, so
 * events act on the layout of the last draw. The keyboard focus is a chain of child indices, each
 * element naming the next one, that ends at kSelfIndex. Handlers return actions, and the dispatch
 * hands them up to its caller instead of running them.
 */
#include "gui_base.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::client {

// ===== dispatch =====

void GuiElem::_draw(DrawInfo& info, Canvas& canvas) {
    GuiElemConfig& cfg = config_mut();
    // A disabled element keeps its old pixel_pos, and so does its subtree; _mouse_event therefore
    // tests enabled as well as the rectangle.
    if (!cfg.enabled)
        return;
    const Rect parent = info.pos;
    const float w = parent.width(), h = parent.height();
    // With a parent from 100 to 300, left 0.25 and right 0.5 give 150 to 200.
    info.pos = Rect{parent.left + cfg.pos.left * w, parent.top + cfg.pos.top * h,
                    parent.left + cfg.pos.right * w, parent.top + cfg.pos.bottom * h};
    // On entry child_has_keyboard_focus means that the focus path runs through this element. Where
    // the path ends here, the flag becomes has_keyboard_focus, and no child inherits it.
    if (info.child_has_keyboard_focus && cfg.keyboard_focus_index == kSelfIndex) {
        info.has_keyboard_focus = true;
        info.child_has_keyboard_focus = false;
    }
    draw(info, canvas);
    info.has_keyboard_focus = false;
    const bool on_path = info.child_has_keyboard_focus;
    // Read after drawing: a draw may move the focus.
    const std::size_t focus_index = config().keyboard_focus_index;
    ChildRange kids = children();
    const std::size_t n = kids.size();
    const bool rev = draw_rev();
    for (std::size_t j = 0; j < n; ++j) {
        // Reversed, three children are drawn 2, 1, 0. Child 0 ends up on top, which matches
        // _mouse_event asking it first.
        const std::size_t k = rev ? n - 1 - j : j;
        info.child_has_keyboard_focus = on_path && k == focus_index;
        kids[k]._draw(info, canvas);
    }
    info.child_has_keyboard_focus = on_path;
    // Stored only after draw, so that draw can still compare the new rectangle with the previous
    // one, as ScrollBoxBase does to notice a resize.
    config_mut().pixel_pos = info.pos;
    info.pos = parent;
}

void GuiElem::_recursive_all(const std::function<void(GuiElem&)>& f) {
    f(*this);
    for (GuiElem& child : children())
        child._recursive_all(f);
}

// Children are asked in order before the element itself, and the first answer ends the search. An
// empty action list counts as an answer; only nullopt passes the event on. The element the call
// starts at is not tested for enabled or position.
std::optional<GuiActions> GuiElem::_mouse_event(const MouseCondition& condition, Vec2 pos) {
    for (GuiElem& child : children()) {
        const GuiElemConfig& c = child.config();
        if (c.enabled && c.pixel_pos.contains(pos)) {
            if (auto actions = child._mouse_event(condition, pos))
                return actions;
        }
    }
    return condition(*this);
}

std::optional<GuiActions> GuiElem::_release_drag(std::optional<Dragging>& value, Vec2 pos) {
    return _mouse_event(
        [&value](GuiElem& e) -> std::optional<GuiActions> {
            if (!e.config().drag_target || !value)
                return std::nullopt;
            Dragging taken = std::move(*value);
            // A moved-from optional still holds a value, so it is reset to show that the drag was
            // taken. If no target accepts, the value stays with the caller.
            value.reset();
            return e.dragged(std::move(taken));
        },
        pos);
}

GuiActions GuiElem::_mouse_button(MouseButton button, bool down, Vec2 pos) {
    const auto index = mouse_down_index(button);
    if (down) {
        auto actions = _mouse_event(
            [&](GuiElem& e) -> std::optional<GuiActions> {
                if (!e.config().mouse_events)
                    return std::nullopt;
                // The deepest element with mouse_events takes the press, even when its mouse_down
                // returns no actions, and is the one marked for a later click.
                if (index)
                    e.config_mut().mouse_down[*index] = true;
                return e.mouse_down(button);
            },
            pos);
        return actions ? std::move(*actions) : GuiActions{};
    }
    // The click must be looked up before the flags are cleared below. An element that was not
    // pressed declines, which leaves the click to a pressed ancestor.
    auto clicked = _mouse_event(
        [&](GuiElem& e) -> std::optional<GuiActions> {
            // Other buttons never set a flag, so they never click.
            if (!e.config().mouse_events || !index || !e.config().mouse_down[*index])
                return std::nullopt;
            return e.mouse_pressed(button);
        },
        pos);
    GuiActions actions = clicked ? std::move(*clicked) : GuiActions{};
    // Goes to the whole tree, not just to what is under the pointer, so a press or drag also ends
    // when the button is released elsewhere.
    _recursive_all([&](GuiElem& e) {
        if (!e.config().mouse_events)
            return;
        if (index)
            e.config_mut().mouse_down[*index] = false;
        append_actions(actions, e.mouse_up(button));
    });
    return actions;
}

std::optional<GuiActions> GuiElem::_mouse_wheel(float distance, Vec2 pos) {
    return _mouse_event(
        [distance](GuiElem& e) -> std::optional<GuiActions> {
            if (!e.config().scroll_events)
                return std::nullopt;
            return e.mouse_wheel(distance);
        },
        pos);
}

GuiActions GuiElem::_keyboard_event(KeyboardFn focus, const KeyboardFn& watch) {
    GuiActions actions;
    watch(*this, actions);
    // The slot makes the focus call run once: the deepest element on the path empties it on the
    // way back up, and its ancestors then find nothing to call.
    std::optional<KeyboardFn> focus_slot(std::move(focus));
    const std::size_t focus_index = config().keyboard_focus_index;
    ChildRange kids = children();
    for (std::size_t k = 0; k < kids.size(); ++k)
        kids[k]._keyboard_event_inner(k == focus_index, focus_slot, watch, actions);
    if (focus_slot) {
        KeyboardFn f = std::move(*focus_slot);
        focus_slot.reset();
        f(*this, actions);
    }
    return actions;
}

void GuiElem::_keyboard_event_inner(bool on_path, std::optional<KeyboardFn>& focus,
                                    const KeyboardFn& watch, GuiActions& actions) {
    watch(*this, actions);
    // Read after watch, which may have moved the focus. Children off the path are still visited
    // because watch must reach them.
    const std::size_t focus_index = config().keyboard_focus_index;
    ChildRange kids = children();
    for (std::size_t k = 0; k < kids.size(); ++k)
        kids[k]._keyboard_event_inner(on_path && k == focus_index, focus, watch, actions);
    if (on_path && focus) {
        KeyboardFn f = std::move(*focus);
        focus.reset();
        f(*this, actions);
    }
}

// `fresh` means that the focus enters from outside; otherwise the search continues from the stored
// index. Children come before the element itself, so an element with a focusable child is passed
// over.
bool GuiElem::_keyboard_move_focus(bool backwards, bool fresh) {
    if (!config().enabled)
        return false;
    const std::size_t start = fresh ? kSelfIndex : config().keyboard_focus_index;
    ChildRange kids = children();
    const std::size_t n = kids.size();
    const bool self_ok = config().keyboard_events_focus;
    std::size_t g;
    if (start != kSelfIndex)
        g = start;
    else
        g = backwards && n > 0 ? n - 1 : 0;
    bool placed = false;
    if (g < n) {
        // With no child on the focus path there is nothing to continue from: the first child
        // is entered fresh. (Asking it as if it held the focus would make it pass the focus
        // on, so the first element could never be reached with Tab, nor the last with
        // Shift+Tab.)
        if (kids[g]._keyboard_move_focus(backwards, fresh || start == kSelfIndex)) {
            placed = true;
        } else {
            // With the focus in child 1 of three, Tab first lets child 1 advance inside itself,
            // then enters child 2 fresh.
            for (;;) {
                if (backwards) {
                    if (g == 0)
                        break;
                    --g;
                } else {
                    if (g + 1 >= n)
                        break;
                    ++g;
                }
                if (kids[g]._keyboard_move_focus(backwards, true)) {
                    placed = true;
                    break;
                }
            }
        }
    }
    if (placed) {
        config_mut().keyboard_focus_index = g;
        return true;
    }
    config_mut().keyboard_focus_index = kSelfIndex;
    // An element that already had the focus answers false, which sends its parent on to the next
    // sibling.
    return self_ok && fresh;
}

bool GuiElem::_keyboard_reset_focus() {
    std::optional<std::size_t> found;
    ChildRange kids = children();
    // Stops at the first child with a request, so requests in later siblings stay pending. A
    // child's request wins over the element's own, which is consumed either way.
    for (std::size_t k = 0; k < kids.size(); ++k) {
        if (kids[k]._keyboard_reset_focus()) {
            found = k;
            break;
        }
    }
    GuiElemConfig& cfg = config_mut();
    cfg.keyboard_focus_index = found ? *found : kSelfIndex;
    const bool requested = cfg.request_keyboard_focus;
    cfg.request_keyboard_focus = false;
    return requested || found.has_value();
}

// ===== ScrollBox =====

ScrollBoxBase::ScrollBoxBase(GuiElemConfig config, bool unit_pixels, std::vector<float> heights,
                             float default_h)
    : children_heights(std::move(heights)), default_height(default_h),
      size_unit_pixels(unit_pixels), config_(config.with_mouse_events().with_scroll_events()) {}

void ScrollBoxBase::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float W = r.width(), H = r.height();
    // Scroll offsets and row heights share one unit, pixels or fractions of the box height;
    // dividing by U gives fractions.
    const float U = size_unit_pixels ? H : 1.0f;
    box_height_px = H;
    if (W != config_.pixel_pos.width() || H != config_.pixel_pos.height())
        config_.redraw = true;

    if (scroll_target > max_scroll)
        scroll_target = max_scroll;
    if (scroll_target < 0)
        scroll_target = 0;

    if (scroll_display != scroll_target) {
        config_.redraw = true;
        if (info.low_performance) {
            scroll_display = scroll_target;
        } else {
            // Closes a fifth of the gap per draw: from 0 toward 100 it shows 20, 36, 48.8. The
            // redraw request keeps frames coming until it arrives.
            scroll_display = 0.8f * scroll_display + 0.2f * scroll_target;
            if (std::abs(scroll_target - scroll_display) < 1.0f / H)
                scroll_display = scroll_target;
            else if (info.window)
                info.window->request_redraw();
        }
    }

    if (config_.redraw) {
        ChildRange rows = children();
        const std::size_t n = rows.size();
        // New rows get the default height; heights of removed rows are dropped.
        children_heights.resize(n, default_height);
        scroll_bar_width = 0.2f * info.line_height;
        config_.redraw = false;
        float y = -scroll_display;
        for (std::size_t i = 0; i < n; ++i) {
            const float h = children_heights[i];
            GuiElemConfig& c = rows[i].config_mut();
            const float top = y / U, size = h / U;
            // A row that is partly inside counts as visible, except in low performance mode, where
            // it must fit whole. In a 400 pixel box, a 50 pixel row at y -20 spans -0.05 to 0.075
            // and is cut to 0 to 0.075.
            bool visible = top <= 1 && top + size >= 0;
            if (visible && info.low_performance)
                visible = top >= 0 && top + size <= 1;
            if (visible) {
                c.enabled = true;
                c.pos.top = std::max(top, 0.0f);
                c.pos.bottom = std::min(top + size, 1.0f);
                c.pos.right = std::min(c.pos.right, 1.0f - scroll_bar_width / W);
            } else {
                c.enabled = false;
            }
            y += h;
        }
        // y started at -scroll_display, so adding it back leaves the sum of the heights.
        content_height = y + scroll_display;
        // Content of 1000 in a box of 400 scrolls up to 700, where the last 300 fill the upper
        // three quarters.
        max_scroll = std::max(0.0f, content_height - 0.75f * U);
    }

    const Vec2 m = info.mouse_pos;
    // Kept for mouse_down, which receives no position.
    mouse_in_scroll_bar =
        m.y >= r.top && m.y <= r.bottom && m.x >= r.right - scroll_bar_width && m.x <= r.right;

    if (dragging_scroll_bar) {
        // With the box top at 100, height 400 and max_scroll 700, a pointer at 300 gives 350.
        scroll_target = std::clamp((m.y - r.top) * max_scroll / H, 0.0f, max_scroll);
    } else {
        const float still = size_unit_pixels ? 1.0f : 1.0f / H;
        if (!mouse_in_scroll_bar && !(std::abs(scroll_display - scroll_target) > still))
            return;
    }
    if (max_scroll <= 0)
        return; // no position to show
    // The marker stretches from the shown to the wanted position, and the extra pixel on both
    // sides keeps it visible when they are equal.
    const float a = std::min(scroll_display, scroll_target),
                b = std::max(scroll_display, scroll_target);
    canvas.fill_rect({r.right - scroll_bar_width, r.top + a * H / max_scroll - 1, r.right,
                      r.top + b * H / max_scroll + 1},
                     Color{1, 1, 1, 1});
}

GuiActions ScrollBoxBase::mouse_down(MouseButton button) {
    if (button.kind == MouseButton::Kind::Left && mouse_in_scroll_bar)
        dragging_scroll_bar = true;
    return {};
}

GuiActions ScrollBoxBase::mouse_up(MouseButton button) {
    if (button.kind == MouseButton::Kind::Left)
        dragging_scroll_bar = false;
    return {};
}

GuiActions ScrollBoxBase::mouse_wheel(float distance) {
    // Without pixel units, 40 pixels in a 400 pixel box scroll by 0.1. The upper limit is applied
    // at the next draw.
    const float d = size_unit_pixels ? 1.0f : box_height_px;
    scroll_target = std::max(0.0f, scroll_target - distance / d);
    return {};
}

} // namespace orvane::client
