// OnceFunction<R(Args...)>: an owned, move-only function that is called at most once.
// Actions carry work that runs later on the GUI thread and may capture move-only values
// (elements, channels), which std::function cannot hold.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvane::client {

template <class Signature> class OnceFunction;

template <class R, class... Args> class OnceFunction<R(Args...)> {
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F> struct Impl final : Base {
        F f;
        explicit Impl(F&& fn) : f(std::move(fn)) {}
        explicit Impl(const F& fn) : f(fn) {}
        R call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
    };

public:
    OnceFunction() = default;
    template <class F>
    requires(!std::same_as<std::decay_t<F>, OnceFunction> &&
             std::invocable<std::decay_t<F>&, Args...>) OnceFunction(F&& f)
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }

    // Calls and consumes the function; it is empty afterwards.
    R operator()(Args... args) && {
        auto impl = std::move(impl_);
        return impl->call(std::forward<Args>(args)...);
    }

private:
    std::unique_ptr<Base> impl_;
};

} // namespace orvane::client
