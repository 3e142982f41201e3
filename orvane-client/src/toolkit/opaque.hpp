// Opaque<T>: an owned value of a type that its holder knows only by name.
//
// Actions carry values of the application's types (a command to send, the songs to edit, what
// a drag carries) through the toolkit, which must not include their headers. The value is made
// by make_opaque where its type is complete, and the deleter is fixed there with it, so moving
// and destroying the holder need nothing of the type.
#pragma once

#include <memory>
#include <utility>

namespace orvane::client {

// Never null once made; empty only after being moved from.
template <class T> using Opaque = std::unique_ptr<T, void (*)(T*)>;

// Only where T is complete.
template <class T, class... Args> Opaque<T> make_opaque(Args&&... args) {
    return Opaque<T>(std::make_unique<T>(std::forward<Args>(args)...).release(),
                     [](T* value) { std::default_delete<T>()(value); });
}

} // namespace orvane::client
