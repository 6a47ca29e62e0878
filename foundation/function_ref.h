#pragma once
// A callable handed down to a function that calls it there and then (a
// drawing's lambda run by the canvas that keeps its pixels): a pointer to
// it and to its call, never a copy and never an allocation, where a
// std::function holding a lambda of many captures allocates it. The
// callable must outlive every call: take one as a parameter, never keep it.
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vask::core {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    // Empty: false, not to be called.
    FunctionRef() noexcept = default;
    FunctionRef(std::nullptr_t) noexcept {}
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }
    explicit operator bool() const noexcept { return call_ != nullptr; }

private:
    void* object_ = nullptr;
    R (*call_)(void*, Args...) = nullptr;
};

}  // namespace vask::core
