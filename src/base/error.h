#pragma once

// Errors as return values rather than exceptions. An Error is either empty
// (success: ok()) or a message with an optional wrapped cause, which each
// caller on the way up wraps with its context:
//
//   if (auto err = Clone(ctx, url); !err.ok()) return Errorf("clone: %w", err);
//
// Errors are cheap to copy (a shared immutable node) and safe to share
// between threads.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrel::base {

// Typed details a caller can look for anywhere in a chain of wrapped errors
// (for example a settings validation error with its catalogue key).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  // The empty error: no failure.
  Error() = default;
  // A new error with the given text and no cause.
  explicit Error(std::string message);
  // A new error with the given text that wraps `cause` (the text usually
  // already contains the cause's text, as Errorf's %w produces).
  Error(std::string message, Error cause);
  // A new error carrying a typed detail.
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail, Error cause = Error());

  // True when this is the empty error (no failure). There is deliberately
  // no conversion to bool: for a Result true means success, and an Error
  // that meant the opposite in the same condition invited inverted tests.
  bool ok() const { return node_ == nullptr; }

  // The full text; "" for the empty error.
  const std::string& Message() const;
  // The wrapped cause; the empty error when there is none.
  Error Unwrap() const;

  // True when this error or one it wraps is `target` itself (the same
  // value, not merely the same text). Use with sentinel errors.
  bool Is(const Error& target) const;

  // The first detail of type T in the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (auto* d = dynamic_cast<const T*>(n->detail.get())) return d;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<const Node> node_;
};

// A value or an error, for operations that produce something.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; the empty error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vantrel::base
