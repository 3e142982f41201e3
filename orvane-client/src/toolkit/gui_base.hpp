// The element model of the client GUI and its generic containers.
//
// Sections:
//   GuiElemConfig     per-element state every element carries
//   GuiElemChildren   child containers and the range over them
//   GuiElem           the element interface (20 operations) and the dispatch that walks the
//                     tree (_draw, _mouse_event, _keyboard_event, ...), provided once here
//   Element, ContainerElement
//                     the bases that hold an element's config and list its own children
//   Panel, ScrollBox  the generic containers
//
// Elements never act on the client themselves: they answer events with lists of GuiAction,
// which the window handler executes after the dispatch.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "toolkit/gui_types.hpp"

namespace orvane::client {

// The keyboard-focus index meaning "the element itself, no child".
inline constexpr std::size_t kSelfIndex = std::numeric_limits<std::size_t>::max();

// Index into GuiElemConfig::mouse_down; none for other buttons.
inline std::optional<std::size_t> mouse_down_index(MouseButton b) {
    switch (b.kind) {
    case MouseButton::Kind::Left:
        return 0;
    case MouseButton::Kind::Middle:
        return 1;
    case MouseButton::Kind::Right:
        return 2;
    default:
        return std::nullopt;
    }
}

// ===== GuiElemConfig =====

struct GuiElemConfig {
    // Inside the parent's rectangle, as fractions of its width and height.
    Rect pos;
    // The absolute window rectangle in pixels of the last draw; used for hit tests.
    Rect pixel_pos;
    std::size_t keyboard_focus_index = kSelfIndex;
    std::array<bool, 3> mouse_down{}; // left, middle, right
    bool enabled = true;
    // Recompute the layout at the next draw (set by resizes and line-height changes).
    bool redraw = false;
    bool mouse_events = false;
    bool scroll_events = false;
    bool keyboard_events_watch = false;
    bool keyboard_events_focus = false;
    bool request_keyboard_focus = false; // one-shot, consumed by _keyboard_reset_focus
    bool drag_target = false;

    GuiElemConfig() = default;
    explicit GuiElemConfig(Rect relative) : pos(relative) {}

    GuiElemConfig with_mouse_events() const { return with(&GuiElemConfig::mouse_events, true); }
    GuiElemConfig with_scroll_events() const { return with(&GuiElemConfig::scroll_events, true); }
    GuiElemConfig with_keyboard_watch() const {
        return with(&GuiElemConfig::keyboard_events_watch, true);
    }
    GuiElemConfig with_keyboard_focus() const {
        return with(&GuiElemConfig::keyboard_events_focus, true);
    }
    GuiElemConfig with_drag_target() const { return with(&GuiElemConfig::drag_target, true); }
    GuiElemConfig disabled() const { return with(&GuiElemConfig::enabled, false); }

private:
    GuiElemConfig with(bool GuiElemConfig::*flag, bool value) const {
        GuiElemConfig c = *this;
        c.*flag = value;
        return c;
    }
};

// ===== GuiElemChildren =====

class ChildRange;

// A container of child elements, in their order.
class GuiElemChildren {
public:
    virtual ~GuiElemChildren() = default;
    virtual std::size_t len() = 0;
    virtual GuiElem& at(std::size_t index) = 0;
    ChildRange iter();
};

// The children of one element, as writable elements; what GuiElem::children returns. Empty
// for leaves.
//
// An element may also name the part of its children that can be enabled at all, when it knows
// that every child outside it is disabled (a scroll box: the rows in view). Drawing and mouse
// dispatch, which skip disabled children anyway, then visit only that part, so a list of
// 100,000 rows costs a frame no more than the rows on screen.
class ChildRange {
public:
    ChildRange() = default;
    explicit ChildRange(GuiElemChildren& children) : c_(&children) {}
    // Every child outside [live_begin, live_end) is disabled.
    ChildRange(GuiElemChildren& children, std::size_t live_begin, std::size_t live_end)
        : c_(&children), live_begin_(live_begin), live_end_(live_end) {}

    std::size_t size() const { return c_ ? c_->len() : 0; }
    GuiElem& operator[](std::size_t i) const { return c_->at(i); }
    // The children that may be enabled: [live_begin(), live_end()).
    std::size_t live_begin() const { return std::min(live_begin_, live_end()); }
    std::size_t live_end() const { return std::min(live_end_, size()); }

    class iterator {
    public:
        iterator(GuiElemChildren* c, std::size_t i) : c_(c), i_(i) {}
        GuiElem& operator*() const { return c_->at(i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }

    private:
        GuiElemChildren* c_;
        std::size_t i_;
    };
    iterator begin() const { return {c_, 0}; }
    iterator end() const { return {c_, size()}; }

private:
    GuiElemChildren* c_ = nullptr;
    std::size_t live_begin_ = 0;
    std::size_t live_end_ = std::numeric_limits<std::size_t>::max();
};

inline ChildRange GuiElemChildren::iter() {
    return ChildRange(*this);
}

// A list of owned elements.
class ElemList final : public GuiElemChildren {
public:
    ElemList() = default;
    explicit ElemList(std::vector<ElemBox> list) : elems(std::move(list)) {}
    std::size_t len() override { return elems.size(); }
    GuiElem& at(std::size_t i) override { return *elems[i]; }

    std::vector<ElemBox> elems;
};

// A fixed record of elements of known types, in tuple order.
template <class... Elems> class ElemTuple final : public GuiElemChildren {
public:
    ElemTuple() = default;
    explicit ElemTuple(Elems... elems) : items(std::move(elems)...) {}
    std::size_t len() override { return sizeof...(Elems); }
    GuiElem& at(std::size_t i) override {
        return table(std::index_sequence_for<Elems...>{})[i](items);
    }

    std::tuple<Elems...> items;

private:
    using Getter = GuiElem& (*)(std::tuple<Elems...>&);
    template <std::size_t... I>
    static const std::array<Getter, sizeof...(Elems)>& table(std::index_sequence<I...>) {
        static const std::array<Getter, sizeof...(Elems)> t{
            +[](std::tuple<Elems...>& tup) -> GuiElem& { return std::get<I>(tup); }...};
        return t;
    }
};

// ===== GuiElem =====

using KeyboardFn = std::function<void(GuiElem&, GuiActions&)>;
using MouseCondition = std::function<std::optional<GuiActions>(GuiElem&)>;

class GuiElem {
public:
    virtual ~GuiElem() = default;

    // --- the operation table ---
    virtual const GuiElemConfig& config() const = 0;
    virtual GuiElemConfig& config_mut() = 0;
    virtual ChildRange children() = 0;
    // True: children are drawn last to first, so the first child is seen on top.
    virtual bool draw_rev() const { return true; }
    // The child drawn `j`-th of the children [lo, hi) that may be enabled; the ones drawn later
    // are seen on top. By default the order of the children, or its reverse (draw_rev); an
    // element whose children are drawn in another order than they take input overrides it.
    virtual std::size_t draw_order(std::size_t j, std::size_t lo, std::size_t hi) const {
        return draw_rev() ? hi - 1 - j : lo + j;
    }
    // The element as its concrete type, or null when it is of another type.
    template <class T> const T* any() const { return dynamic_cast<const T*>(this); }
    template <class T> T* any_mut() { return dynamic_cast<T*>(this); }
    const GuiElem& elem() const { return *this; }
    GuiElem& elem_mut() { return *this; }
    virtual void draw(DrawInfo&, Canvas&) {}
    virtual GuiActions mouse_down(MouseButton) { return {}; }
    virtual GuiActions mouse_up(MouseButton) { return {}; }
    // A click: the button went down and up on this element.
    virtual GuiActions mouse_pressed(MouseButton) { return {}; }
    // Distance in pixels; positive toward the start of the content.
    virtual GuiActions mouse_wheel(float /*distance*/) { return {}; }
    virtual GuiActions char_watch(Modifiers, char32_t) { return {}; }
    virtual GuiActions char_focus(Modifiers, char32_t) { return {}; }
    virtual GuiActions key_watch(Modifiers, bool /*down*/, std::optional<KeyCode>,
                                 std::uint32_t /*scancode*/) {
        return {};
    }
    virtual GuiActions key_focus(Modifiers, bool /*down*/, std::optional<KeyCode>,
                                 std::uint32_t /*scancode*/) {
        return {};
    }
    // May take over the dragged value; the default drops it.
    virtual GuiActions dragged(Dragging&&) { return {}; }
    virtual void updated_library() {}
    virtual void updated_queue() {}

    // --- dispatch, the same for every element ---
    void _draw(DrawInfo& info, Canvas& canvas);
    // Pre-order over the whole subtree, disabled elements included.
    void _recursive_all(const std::function<void(GuiElem&)>& f);
    // The deepest enabled element under `pos` whose condition accepts the event.
    std::optional<GuiActions> _mouse_event(const MouseCondition& condition, Vec2 pos);
    // Offers the value to drag targets under `pos`; the first one takes it, leaving `value`
    // empty.
    std::optional<GuiActions> _release_drag(Opaque<Dragging>& value, Vec2 pos);
    GuiActions _mouse_button(MouseButton button, bool down, Vec2 pos);
    std::optional<GuiActions> _mouse_wheel(float distance, Vec2 pos);
    // Watch calls reach every element; the focus call reaches the deepest element on the
    // focus path (the root when nobody takes it).
    GuiActions _keyboard_event(KeyboardFn focus, const KeyboardFn& watch);
    void _keyboard_event_inner(bool on_path, std::optional<KeyboardFn>& focus,
                               const KeyboardFn& watch, GuiActions& actions);
    // Tab and Shift+Tab; true when the focus was placed inside this element.
    bool _keyboard_move_focus(bool backwards, bool fresh);
    // Rebuilds the focus path to the first pending request; true when one was found here.
    bool _keyboard_reset_focus();
};

// An element holding its own GuiElemConfig, which config() and config_mut() return.
class Element : public GuiElem {
public:
    const GuiElemConfig& config() const final { return config_; }
    GuiElemConfig& config_mut() final { return config_; }

protected:
    explicit Element(GuiElemConfig config) : config_(config) {}

    GuiElemConfig config_;
};

// An element that is the container of its own children: it lists them through len() and at(),
// and children() returns them all.
class ContainerElement : public Element, protected GuiElemChildren {
public:
    ChildRange children() override { return iter(); }

protected:
    using Element::Element;
};

// Asks every element under `root` to lay itself out again in its next frame: what a new line
// height or window size does to the whole screen.
inline void mark_for_layout(GuiElem& root) {
    root._recursive_all([](GuiElem& e) { e.config_mut().redraw = true; });
}

// Appends `more` to `to`.
inline void append_actions(GuiActions& to, GuiActions more) {
    for (auto& a : more)
        to.push_back(std::move(a));
}

// ===== Panel =====

// Groups children inside one rectangle, optionally over a background colour.
template <class Children = ElemList> class Panel final : public Element {
public:
    Panel(GuiElemConfig config, Children children, std::optional<Color> background_ = std::nullopt)
        : Element(config), background(background_), children_(std::move(children)) {}

    ChildRange children() override { return children_.iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override {
        if (background)
            canvas.fill_rect(info.pos, *background);
    }

    Children& inner() { return children_; }

    std::optional<Color> background;

private:
    Children children_;
};

// ===== ScrollBox =====

// A vertical list of rows, each with its own height, that scrolls with the wheel or by
// dragging the marker at the right edge.
//
// Rows out of view are disabled and not visited by drawing or mouse dispatch. Owners that
// change the children or their heights set the redraw flag, which lays every row out again;
// a frame that only scrolls lays out just the rows that come into or leave the view.
class ScrollBoxBase : public Element {
public:
    // Sets the mouse and wheel flags on `config`.
    ScrollBoxBase(GuiElemConfig config, bool size_unit_pixels, std::vector<float> heights,
                  float default_height);

    bool draw_rev() const override { return false; }
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions mouse_down(MouseButton button) override;
    GuiActions mouse_up(MouseButton button) override;
    GuiActions mouse_wheel(float distance) override;

    std::vector<float> children_heights;
    float default_height;
    bool size_unit_pixels;
    float scroll_target = 0;
    float scroll_display = 0;
    float content_height = 0;
    float max_scroll = 0;
    float box_height_px = 0;
    float scroll_bar_width = 0;
    bool mouse_in_scroll_bar = false;
    bool dragging_scroll_bar = false;

protected:
    // The children with the rows in view as their live part.
    ChildRange rows(GuiElemChildren& children) const {
        return ChildRange(children, live_begin_, live_end_);
    }
    // All rows, for the layout itself.
    virtual ChildRange all_rows() = 0;

private:
    void layout_all(DrawInfo& info, float W, float U);
    void layout_view(DrawInfo& info, float W, float U);
    // The rows [first, last) that the offset shows.
    std::pair<std::size_t, std::size_t> rows_in_view(float U, bool low_performance) const;
    void place_row(GuiElem& row, std::size_t i, float W, float U) const;

    // Top of row i in the size unit at tops_[i]; the content height at tops_.back().
    std::vector<float> tops_;
    std::size_t live_begin_ = 0;
    std::size_t live_end_ = std::numeric_limits<std::size_t>::max();
};

template <class Children = ElemList> class ScrollBox final : public ScrollBoxBase {
public:
    ScrollBox(GuiElemConfig config, bool unit_pixels, Children children, std::vector<float> heights,
              float default_h)
        : ScrollBoxBase(config, unit_pixels, std::move(heights), default_h),
          children_(std::move(children)) {}

    ChildRange children() override { return rows(children_); }
    Children& inner() { return children_; }

private:
    ChildRange all_rows() override { return children_.iter(); }

    Children children_;
};

} // namespace orvane::client
