// One lambda per alternative for std::visit: Overload{[](const A&) {...}, [](const B&) {...}}.
#pragma once

#include <type_traits>

namespace orvane {

template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

// For one lambda that serves a few alternatives alike, `[](const OneOf<A, B> auto&) {...}`:
// unlike a bare `auto`, it still leaves every other alternative without a match.
template <class T, class... U>
concept OneOf = (std::is_same_v<std::remove_cvref_t<T>, U> || ...);

} // namespace orvane
