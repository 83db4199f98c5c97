#pragma once

// Runs a callable when the scope that holds it ends, on every way out of
// it (return, exception): for a step of clean-up that has no owning type
// of its own, such as a C library's free function. Move-only: a moved-from
// guard runs nothing, so the step runs once. The destructor is noexcept: a
// callable that throws there ends the program. Not thread-safe; a guard
// belongs to the scope that made it.
//
//   addrinfo* found = nullptr;
//   if (::getaddrinfo(host, port, &hints, &found) != 0) return ...;
//   base::ScopeExit free_found([&] { ::freeaddrinfo(found); });

#include <type_traits>
#include <utility>

namespace vantrel::base {

template <typename F>
class [[nodiscard]] ScopeExit {
  static_assert(std::is_invocable_v<F&>, "ScopeExit runs its callable without arguments");

 public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(other.f_)), armed_(std::exchange(other.armed_, false)) {}
  ScopeExit& operator=(ScopeExit&&) = delete;
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() noexcept {
    if (armed_) f_();
  }

  // Gives the step up: it will not run.
  void Release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace vantrel::base
