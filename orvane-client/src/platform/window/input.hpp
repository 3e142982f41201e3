// Input values as the window layer hands them to its handler.
#pragma once

#include <cstdint>

namespace orvane::platform::window {

struct MouseButton {
    enum class Kind : std::uint8_t { Left, Middle, Right, Other };
    Kind kind = Kind::Left;
    std::uint16_t other = 0; // the button's number when kind is Other

    static MouseButton left() { return {Kind::Left, 0}; }
    static MouseButton middle() { return {Kind::Middle, 0}; }
    static MouseButton right() { return {Kind::Right, 0}; }
    static MouseButton numbered(std::uint16_t n) { return {Kind::Other, n}; }
    bool operator==(const MouseButton&) const = default;
};

struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool logo = false;
    bool operator==(const Modifiers&) const = default;
};

// The unit of a wheel amount.
enum class ScrollUnit : std::uint8_t { Lines, Pixels, Pages };

// A virtual key code: the character a key produces for printable keys, otherwise one of the
// named codes below (the values the underlying library uses).
using KeyCode = std::int32_t;

namespace keys {
inline constexpr KeyCode Backspace = '\b';
inline constexpr KeyCode Tab = '\t';
inline constexpr KeyCode Return = '\r';
inline constexpr KeyCode Escape = 0x1B;
inline constexpr KeyCode Space = ' ';
inline constexpr KeyCode Delete = 0x7F;
inline constexpr KeyCode F1 = 0x4000003A;
inline constexpr KeyCode F8 = 0x40000041;
inline constexpr KeyCode F12 = 0x40000045;
inline constexpr KeyCode Right = 0x4000004F;
inline constexpr KeyCode Left = 0x40000050;
inline constexpr KeyCode Down = 0x40000051;
inline constexpr KeyCode Up = 0x40000052;
inline constexpr KeyCode KpEnter = 0x40000058;
inline constexpr KeyCode LCtrl = 0x400000E0;
inline constexpr KeyCode LShift = 0x400000E1;
inline constexpr KeyCode LAlt = 0x400000E2;
inline constexpr KeyCode LGui = 0x400000E3;
} // namespace keys

} // namespace orvane::platform::window
