/*
 * Walks the element tree for drawing, mouse, keyboard and focus, and lays out the scrolling list.
 * Drawing goes from parent to child and stores each drawn element's pixel rectangle, which mouse
 * dispatch later uses for its hit tests, so input is judged against the last drawn frame. Mouse
 * events try the children before the element itself, and the first one to answer ends the search.
 * Keyboard focus is a path of child indices, one per element, that ends where an index is
 * kSelfIndex. The scroll box's input methods only change its target offset or drag state; its next
 * draw limits and eases the offset and places the rows.
 */
#include "toolkit/gui_base.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::client {

// ===== dispatch =====

void GuiElem::_draw(DrawInfo& info, Canvas& canvas) {
    GuiElemConfig& cfg = config_mut();
    if (!cfg.enabled)
        return;
    const Rect parent = info.pos;
    const float w = parent.width(), h = parent.height();
    // Fractions become pixels here: in a parent with left edge 100 and width 200, a child from
    // 0.25 to 0.5 spans 150 to 200.
    info.pos = Rect{parent.left + cfg.pos.left * w, parent.top + cfg.pos.top * h,
                    parent.left + cfg.pos.right * w, parent.top + cfg.pos.bottom * h};
    // The parent passes the focus path down in child_has_keyboard_focus. The element where the
    // path ends turns it into has_keyboard_focus for its own draw, and its children then get
    // neither flag.
    if (info.child_has_keyboard_focus && cfg.keyboard_focus_index == kSelfIndex) {
        info.has_keyboard_focus = true;
        info.child_has_keyboard_focus = false;
    }
    draw(info, canvas);
    info.has_keyboard_focus = false;
    const bool on_path = info.child_has_keyboard_focus;
    // Read after drawing: a draw may move the focus.
    const std::size_t focus_index = config().keyboard_focus_index;
    // Fetched only after draw(), because a draw may change which children are live, as a scroll
    // box does when it lays out its rows.
    ChildRange kids = children();
    // Only the part that may be enabled: the others would return at once.
    const std::size_t lo = kids.live_begin(), hi = kids.live_end();
    for (std::size_t j = 0; j < hi - lo; ++j) {
        const std::size_t k = draw_order(j, lo, hi);
        info.child_has_keyboard_focus = on_path && k == focus_index;
        kids[k]._draw(info, canvas);
    }
    info.child_has_keyboard_focus = on_path;
    // Written last, so that during draw() pixel_pos still holds the previous frame's rectangle and
    // an element can detect a resize by comparing the two.
    config_mut().pixel_pos = info.pos;
    info.pos = parent;
}

// Iterates the full child range and not just the live part, so that layout marks and button
// releases also reach rows scrolled out of view.
void GuiElem::_recursive_all(const std::function<void(GuiElem&)>& f) {
    f(*this);
    for (GuiElem& child : children())
        child._recursive_all(f);
}

// An engaged result ends the walk even when its action list is empty; only nullopt passes the
// event on. `pos` is not tested against this element itself: for a child the caller has done so,
// and the root is asked wherever the pointer is.
std::optional<GuiActions> GuiElem::_mouse_event(const MouseCondition& condition, Vec2 pos) {
    ChildRange kids = children();
    for (std::size_t k = kids.live_begin(); k < kids.live_end(); ++k) {
        GuiElem& child = kids[k];
        const GuiElemConfig& c = child.config();
        if (c.enabled && c.pixel_pos.contains(pos)) {
            if (auto actions = child._mouse_event(condition, pos))
                return actions;
        }
    }
    return condition(*this);
}

std::optional<GuiActions> GuiElem::_release_drag(Opaque<Dragging>& value, Vec2 pos) {
    return _mouse_event(
        [&value](GuiElem& e) -> std::optional<GuiActions> {
            if (!e.config().drag_target || !value)
                return std::nullopt;
            // Moved into a local so that `value` is already given up while dragged() runs. A
            // nullopt from the whole call means that no target took the value.
            Opaque<Dragging> taken = std::move(value);
            return e.dragged(std::move(*taken));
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
                // Only the element that answers the press gets the flag, so a later release can
                // click only there.
                if (index)
                    e.config_mut().mouse_down[*index] = true;
                return e.mouse_down(button);
            },
            pos);
        return actions ? std::move(*actions) : GuiActions{};
    }
    // The click must be looked up before the walk below, which clears the flags it depends on. Its
    // actions also come first in the result.
    auto clicked = _mouse_event(
        [&](GuiElem& e) -> std::optional<GuiActions> {
            // Other buttons never set a flag, so they never click.
            if (!e.config().mouse_events || !index || !e.config().mouse_down[*index])
                return std::nullopt;
            return e.mouse_pressed(button);
        },
        pos);
    GuiActions actions = clicked ? std::move(*clicked) : GuiActions{};
    // Every element with mouse events hears the release, wherever the pointer is. This ends a
    // scroll bar drag released outside the box and clears the flag of a pressed element that was
    // left or disabled meanwhile.
    _recursive_all([&](GuiElem& e) {
        if (!e.config().mouse_events)
            return;
        if (index)
            e.config_mut().mouse_down[*index] = false;
        append_actions(actions, e.mouse_up(button));
    });
    return actions;
}

// The innermost scrolling element under the pointer takes the wheel, even if it answers with no
// actions, so an outer scroll box does not move along with it.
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
    // One slot is shared by the whole walk. Whoever takes the function empties the slot before
    // calling it, so it runs once.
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
    const std::size_t focus_index = config().keyboard_focus_index;
    ChildRange kids = children();
    for (std::size_t k = 0; k < kids.size(); ++k)
        kids[k]._keyboard_event_inner(on_path && k == focus_index, focus, watch, actions);
    // Tested after the children, so the deepest element on the path gets the first chance.
    if (on_path && focus) {
        KeyboardFn f = std::move(*focus);
        focus.reset();
        f(*this, actions);
    }
}

// `fresh` means the focus enters from outside; otherwise it moves on from the stored index. With
// three focusable leaves and index 1, Tab asks leaf 1, which refuses because it already had the
// focus, then enters leaf 2 fresh and stores 2. The next Tab finds no further leaf and returns
// false, so the parent can go on to its next child.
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
    // The path is cut here even on failure, so an element the focus has left keeps no old child
    // index. The element takes the focus itself only when entered fresh and after its children
    // refused.
    config_mut().keyboard_focus_index = kSelfIndex;
    return self_ok && fresh;
}

// Children are asked before the element's own request is read, so a request deeper down wins. The
// loop stops at the first child that reports one; later siblings are not visited and their
// requests stay pending.
bool GuiElem::_keyboard_reset_focus() {
    std::optional<std::size_t> found;
    ChildRange kids = children();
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
    : Element(config.with_mouse_events().with_scroll_events()),
      children_heights(std::move(heights)), default_height(default_h),
      size_unit_pixels(unit_pixels) {}

void ScrollBoxBase::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float W = r.width(), H = r.height();
    // Box height in the unit of the row heights: pixels, or 1 when heights are fractions of the
    // box.
    const float U = size_unit_pixels ? H : 1.0f;
    box_height_px = H;
    // Set by the owner (children or heights changed), a resize or a new line height.
    bool all = config_.redraw;
    if (W != config_.pixel_pos.width() || H != config_.pixel_pos.height())
        all = true;
    if (tops_.size() != all_rows().size() + 1)
        all = true; // children came or went without the owner saying so

    // The wheel handler limits the target only at the top of the list; the lower end is enforced
    // here.
    if (scroll_target > max_scroll)
        scroll_target = max_scroll;
    if (!(scroll_target >= 0)) // NaN as well
        scroll_target = 0;

    bool moved = false;
    if (scroll_display != scroll_target) {
        moved = true;
        if (info.low_performance) {
            scroll_display = scroll_target;
        } else {
            // Each frame covers a fifth of the remaining way: from 0 toward 10 the offset goes to
            // 2, then 3.6.
            const float next = 0.8f * scroll_display + 0.2f * scroll_target;
            // Far down a long list a float step is larger than 1 / H: when easing no longer
            // moves the offset, it has arrived (else it would ask for frames for ever).
            if (next == scroll_display || !(std::abs(scroll_target - next) >= 1.0f / H)) {
                scroll_display = scroll_target;
            } else {
                scroll_display = next;
                if (info.window)
                    info.window->request_redraw();
            }
        }
    }

    // A pure scroll leaves heights and tops valid, so only the view needs work. A box at rest with
    // nothing changed skips both.
    if (all)
        layout_all(info, W, U);
    else if (moved)
        layout_view(info, W, U);
    config_.redraw = false;

    const Vec2 m = info.mouse_pos;
    mouse_in_scroll_bar =
        m.y >= r.top && m.y <= r.bottom && m.x >= r.right - scroll_bar_width && m.x <= r.right;

    if (dragging_scroll_bar) {
        // Inverse of the marker position below: with H 400 and max_scroll 2, a pointer 100 pixels
        // down gives offset 0.5.
        if (H > 0)
            scroll_target = std::clamp((m.y - r.top) * max_scroll / H, 0.0f, max_scroll);
    } else {
        const float still = size_unit_pixels ? 1.0f : 1.0f / H;
        if (!mouse_in_scroll_bar && !(std::abs(scroll_display - scroll_target) > still))
            return;
    }
    if (!(max_scroll > 0) || !(H > 0))
        return; // no position to show
    const float a = std::min(scroll_display, scroll_target),
                b = std::max(scroll_display, scroll_target);
    // The marker stretches from the shown offset to the target, with one pixel added at both ends
    // so it stays visible at rest. With H 400, max_scroll 2, display 0.5 and target 1, it spans 99
    // to 201 below the top.
    canvas.fill_rect({r.right - scroll_bar_width, r.top + a * H / max_scroll - 1, r.right,
                      r.top + b * H / max_scroll + 1},
                     Color{1, 1, 1, 1});
}

void ScrollBoxBase::layout_all(DrawInfo& info, float W, float U) {
    ChildRange all = all_rows();
    const std::size_t n = all.size();
    // Surplus heights are cut off, and new rows without a height get the default.
    children_heights.resize(n, default_height);
    tops_.assign(n + 1, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        // A negative or NaN height would break the order of the rows.
        float& h = children_heights[i];
        if (!(h >= 0) || !std::isfinite(h))
            h = 0;
        // Running sum: heights 1, 2, 0.5 give tops 0, 1, 3, 3.5.
        tops_[i + 1] = tops_[i] + h;
    }
    scroll_bar_width = 0.2f * info.line_height;
    const auto [first, last] = rows_in_view(U, info.low_performance);
    // Visits every row, since new ones may arrive enabled and the live range promises that all
    // rows outside it are disabled.
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= first && i < last)
            place_row(all[i], i, W, U);
        else
            all[i].config_mut().enabled = false;
    }
    live_begin_ = first;
    live_end_ = last;
    content_height = tops_[n];
    // Scrolled fully down, the content ends three quarters of the way down the box: content 3 in a
    // box of 1 gives 2.25. Content no taller than three quarters of the box does not scroll.
    max_scroll = std::max(0.0f, content_height - 0.75f * U);
}

void ScrollBoxBase::layout_view(DrawInfo& info, float W, float U) {
    ChildRange all = all_rows();
    scroll_bar_width = 0.2f * info.line_height;
    const auto [first, last] = rows_in_view(U, info.low_performance);
    // Only rows of the old live range can still be enabled, so disabling those that left it is
    // enough.
    for (std::size_t i = live_begin_; i < std::min(live_end_, all.size()); ++i)
        if (i < first || i >= last)
            all[i].config_mut().enabled = false;
    for (std::size_t i = first; i < last; ++i)
        place_row(all[i], i, W, U);
    live_begin_ = first;
    live_end_ = last;
}

std::pair<std::size_t, std::size_t> ScrollBoxBase::rows_in_view(float U,
                                                                bool low_performance) const {
    const std::size_t n = tops_.empty() ? 0 : tops_.size() - 1;
    if (!(U > 0) || n == 0)
        return {0, 0}; // a box of no height shows nothing
    const float d = scroll_display;
    auto top = [&](std::size_t i) { return (tops_[i] - d) / U; };
    auto bottom = [&](std::size_t i) { return (tops_[i + 1] - d) / U; };
    // Tops and bottoms grow with the index, so the rows in view are one run: from the first
    // that reaches into the view (or, in low-performance mode, lies wholly in it) to the last.
    auto first_where = [n](auto pred) {
        // Binary search for the first index where `pred` holds, or n if none. It needs `pred` to
        // switch from false to true at most once, which the non-negative heights ensure.
        std::size_t lo = 0, hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (pred(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    std::size_t first, last;
    if (low_performance) {
        first = first_where([&](std::size_t i) { return top(i) >= 0; });
        last = first_where([&](std::size_t i) { return bottom(i) > 1; });
    } else {
        // Six rows of 0.5 in a box of 1 at offset 0.75: row 1 ends at 0.25 and row 4 starts at
        // 1.25, giving [1, 4). Low-performance mode gives [2, 3), the one row wholly inside.
        first = first_where([&](std::size_t i) { return bottom(i) >= 0; });
        last = first_where([&](std::size_t i) { return top(i) > 1; });
    }
    // In low-performance mode a single row that overlaps both edges of the box puts `last` before
    // `first`; the run is then empty.
    if (last < first)
        last = first;
    return {first, last};
}

void ScrollBoxBase::place_row(GuiElem& row, std::size_t i, float W, float U) const {
    GuiElemConfig& c = row.config_mut();
    // U is above 0 here, because rows_in_view names no rows otherwise.
    const float top = (tops_[i] - scroll_display) / U;
    const float bottom = (tops_[i + 1] - scroll_display) / U;
    c.enabled = true;
    // A row cut by an edge gets just the visible part as its rectangle: one from -0.25 to 0.25 is
    // placed from 0 to 0.25.
    c.pos.top = std::max(top, 0.0f);
    c.pos.bottom = std::min(bottom, 1.0f);
    if (W > 0) // the marker strip
        c.pos.right = std::min(c.pos.right, 1.0f - scroll_bar_width / W);
}

GuiActions ScrollBoxBase::mouse_down(MouseButton button) {
    // Uses the pointer test of the last draw. Pressing the strip moves nothing yet; the next draw
    // sets the target from the pointer.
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
    const float d = size_unit_pixels ? 1.0f : box_height_px;
    // Before its first draw a box in box-height units has no height to divide by.
    if (!(d > 0) || !std::isfinite(distance))
        return {};
    // A positive distance moves toward the start, hence the subtraction. In box-height units, 50
    // pixels in a 400 pixel box change the target by 0.125.
    scroll_target = std::max(0.0f, scroll_target - distance / d);
    return {};
}

} // namespace orvane::client
