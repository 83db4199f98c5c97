#pragma once

// Go-style printf formatting that never throws.
//
// Verbs: %d %s %v %q %w %x %X %f %g %e %t %c %%, with the flags "+- #0",
// width and precision (also "*"). %q quotes a text with Go's escapes
// (strconv.Quote). %w formats an Error as its text; Errorf additionally
// keeps the first %w argument as the wrapped cause.
//
// Faults are marked in the text as Go does, never thrown:
//   a missing argument   -> "%!d(MISSING)"
//   a surplus argument   -> "%!(EXTRA string=x)"
//   a mismatched verb    -> "%!d(string=x)"
//   an unknown verb      -> "%!z(int=1)"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantrel::base {

// One formatting argument. Owns its value, so argument lists may be stored
// (a validation error keeps its arguments until it is shown).
class Arg {
 public:
  using Value = std::variant<int64_t, uint64_t, double, bool, std::string, Error, std::vector<std::string>>;

  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char>) Arg(T v)
      : v_(static_cast<int64_t>(v)) {}  // NOLINT
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Arg(T v)
      : v_(static_cast<uint64_t>(v)) {}                        // NOLINT
  Arg(char c) : v_(std::string(1, c)) {}                       // NOLINT
  Arg(double v) : v_(v) {}                                     // NOLINT
  Arg(float v) : v_(static_cast<double>(v)) {}                 // NOLINT
  Arg(bool v) : v_(v) {}                                       // NOLINT
  Arg(const char* s) : v_(std::string(s ? s : "")) {}          // NOLINT
  Arg(std::string_view s) : v_(std::string(s)) {}              // NOLINT
  Arg(std::string s) : v_(std::move(s)) {}                     // NOLINT
  Arg(Error e) : v_(std::move(e)) {}                           // NOLINT
  Arg(std::vector<std::string> list) : v_(std::move(list)) {}  // NOLINT

  const Value& value() const { return v_; }
  // Go's type name of the value, as used in fault marks ("int", "string").
  std::string_view TypeName() const;

  bool operator==(const Arg& other) const;

 private:
  Value v_;
};

// Formats `format` with `args`.
std::string FormatArgs(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatArgs(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return FormatArgs(format, list);
  }
}

// Like Format, but returns an Error whose cause is the first Error argument
// consumed by a %w verb (no cause, an ok() Error, when there is none).
Error ErrorfArgs(std::string_view format, std::span<const Arg> args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return ErrorfArgs(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return ErrorfArgs(format, list);
  }
}

// Go's strconv.Quote: double quotes, backslash escapes, \u/\U/\x for
// characters that cannot be printed; invalid UTF-8 bytes become \x..
std::string Quote(std::string_view s);

}  // namespace vantrel::base
