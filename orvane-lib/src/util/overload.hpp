// One lambda per alternative for std::visit: Overload{[](const A&) {...}, [](const B&) {...}}.
#pragma once

namespace orvane {

template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

} // namespace orvane
