#pragma once

// The printer behind FormatArgs and ErrorfArgs, after Go's fmt.pp and
// fmt.fmt. Internal to base. Its methods are defined in three files:
//   format.cpp         the format walk: flags, width, precision, argument
//                      indexes, fault marks for missing and surplus arguments;
//   format_verbs.cpp   padding, the verbs of each kind of value, texts;
//   format_number.cpp  integers, characters as U+ numbers, floats.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace vantrel::base::internal::fmt {

// The Error an argument holds, or nullptr when it holds something else.
inline const Error* AsError(const Arg& arg) { return std::get_if<Error>(&arg.value()); }
// Whether the argument is a nil Error (Go's nil interface).
inline bool IsNilError(const Arg& arg) {
  const Error* e = AsError(arg);
  return e != nullptr && e->ok();
}

// The flags of one verb; reset for every verb.
struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // %+v and %#v: the plus and sharp flags moved aside for the v verb.
  bool plus_v = false;
  bool sharp_v = false;
};

// Formats a format string with its arguments (which must outlive it). Its
// methods throw only when memory runs out; the callers catch that.
class Printer {
 public:
  explicit Printer(std::span<const Arg> args) : args_(args) {}

  // Appends `format`, formatted with the arguments, to buf().
  void DoPrintf(std::string_view format);

  std::string& buf() { return buf_; }
  // The indexes of the arguments consumed by %w, in the order of the verbs.
  const std::vector<size_t>& wrapped() const { return wrapped_; }
  // Whether the format named an argument by index ("%[2]d").
  bool reordered() const { return reordered_; }

 private:
  void clearFlags() {
    f_ = Flags{};
    wid_ = 0;
    prec_ = 0;
  }

  // Padding.
  void writePadding(int n);
  void pad(std::string_view s);

  // Verbs per kind of value.
  void printArg(const Arg& arg, char32_t verb);
  void printValue(const Arg& arg, char32_t verb);
  void badVerb(const Arg& arg, char32_t verb);
  void fmtBool(const Arg& arg, bool v, char32_t verb);
  void fmtIntegerVerb(const Arg& arg, uint64_t v, bool is_signed, char32_t verb);
  void fmtFloatVerb(const Arg& arg, double v, char32_t verb);
  void fmtStringVerb(const Arg& arg, const std::string& s, char32_t verb);
  void fmtErrorVerb(const Arg& arg, const Error& e, char32_t verb);
  void fmtListVerb(const std::vector<std::string>& list, char32_t verb);

  // Formatting helpers in the manner of Go's fmt type.
  void fmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void fmt0x64(uint64_t v, bool leading0x);
  void fmtUnicode(uint64_t u);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtS(std::string_view s);
  void fmtSbx(std::string_view s, const char* digits);
  void fmtQ(std::string_view s);
  void fmtFloat(double v, char verb, int prec);
  std::string_view truncateString(std::string_view s) const;

  // Argument numbers.
  struct ArgNumber {
    size_t arg_num;
    size_t i;
    bool found;
  };
  ArgNumber parseArgNumber(size_t arg_num, std::string_view format, size_t i);
  struct IntArg {
    int num;
    bool is_int;
    size_t arg_num;
  };
  IntArg intFromArg(size_t arg_num) const;

  std::span<const Arg> args_;
  std::string buf_;
  Flags f_;
  int wid_ = 0;
  int prec_ = 0;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  std::vector<size_t> wrapped_;
};

}  // namespace vantrel::base::internal::fmt
