#include "base/format.h"

// A port of the behaviour of Go's fmt.Sprintf for the value kinds an Arg
// can hold. The structure follows Go's printer closely (doPrintf, printArg,
// the fmt helpers and strconv's float and quote routines) so that every
// flag, width, precision and fault mark comes out as Go writes it.
//
// Where an Arg has no exact Go counterpart:
// - int64_t and uint64_t are named "int" and "uint" in fault marks;
// - an Error is named "*errors.errorString" (Go's type for errors.New) and
//   its text stands for its value, also inside fault marks ("%!(EXTRA
//   *errors.errorString=text)", "&{%!d(string=text)}"); a nil Error acts
//   like Go's nil interface ("<nil>" for %v, "%!d(<nil>)" otherwise);
// - %w formats an Error as %v does in Format too, not only in Errorf;
// - %c also accepts a text holding exactly one character, because Arg(char)
//   stores a one-character text;
// - %p is a fault for every argument (no value here has an address to show);
// - the Unicode tables (printable characters) are of Unicode 17.0.0.
// The behaviour followed is that of current Go (1.20 and later: several %w
// in Errorf, %#w as %#v).
//
// The code is spread over several files: this one holds Arg, the entry
// points and the printer's walk over the format (format_printer.h declares
// the printer); format_verbs.cpp the verbs and texts; format_number.cpp the
// numbers; format_quote.cpp UTF-8 and quoting; format_printable.cpp the
// table of printable characters.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/format_internal.h"
#include "base/format_printer.h"

namespace vantrel::base {

namespace {

constexpr std::string_view kErrorTypeName = "*errors.errorString";

}  // namespace

namespace internal::fmt {

namespace {

// Width and precision numbers beyond this are treated as malformed.
bool tooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

// Parses a decimal number at format[start:end]; {0, false, end} when it is
// absurdly long.
struct ParsedNum {
  int num;
  bool is_num;
  size_t next;
};
ParsedNum parseNum(std::string_view s, size_t start, size_t end) {
  ParsedNum out{0, false, start};
  if (start >= end) return {0, false, end};
  int64_t num = 0;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (tooLarge(num)) return {0, false, end};
    num = num * 10 + (s[i] - '0');
    out.is_num = true;
  }
  out.num = static_cast<int>(num);
  out.next = i;
  return out;
}

}  // namespace

Printer::IntArg Printer::intFromArg(size_t arg_num) const {
  IntArg out{0, false, arg_num};
  if (arg_num >= args_.size()) return out;
  const Arg::Value& v = args_[arg_num].value();
  int64_t num = 0;
  if (auto* i = std::get_if<int64_t>(&v)) {
    num = *i;
    out.is_int = true;
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    if (static_cast<int64_t>(*u) >= 0) {
      num = static_cast<int64_t>(*u);
      out.is_int = true;
    }
  }
  out.arg_num = arg_num + 1;
  if (tooLarge(num)) {
    num = 0;
    out.is_int = false;
  }
  out.num = static_cast<int>(num);
  return out;
}

Printer::ArgNumber Printer::parseArgNumber(size_t arg_num, std::string_view format, size_t i) {
  if (i >= format.size() || format[i] != '[') return {arg_num, i, false};
  reordered_ = true;
  // "[n]": the one-based index n; the width consumed includes the bracket.
  std::string_view rest = format.substr(i);
  int index = 0;
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == ']') {
        ParsedNum n = parseNum(rest, 1, k);
        if (n.is_num && n.next == k) {
          index = n.num - 1;
          ok = true;
        }
        wid = k + 1;
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<size_t>(index) < args_.size()) {
    return {static_cast<size_t>(index), i + wid, true};
  }
  good_arg_num_ = false;
  return {arg_num, i + wid, ok};
}

void Printer::DoPrintf(std::string_view format) {
  const size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) buf_ += format.substr(last, i - last);
    if (i >= end) break;
    ++i;  // skip '%'

    clearFlags();
    for (bool flags = true; flags && i < end;) {
      switch (format[i]) {
        case '#':
          f_.sharp = true;
          ++i;
          break;
        case '0':
          f_.zero = true;
          ++i;
          break;
        case '+':
          f_.plus = true;
          ++i;
          break;
        case '-':
          f_.minus = true;
          ++i;
          break;
        case ' ':
          f_.space = true;
          ++i;
          break;
        default:
          flags = false;
          break;
      }
    }

    // An explicit argument index?
    ArgNumber an = parseArgNumber(arg_num, format, i);
    arg_num = an.arg_num;
    i = an.i;
    after_index = an.found;

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      IntArg w = intFromArg(arg_num);
      wid_ = w.num;
      f_.wid_present = w.is_int;
      arg_num = w.arg_num;
      if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
      if (wid_ < 0) {  // a negative width means left-justify
        wid_ = -wid_;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      ParsedNum n = parseNum(format, i, end);
      wid_ = n.num;
      f_.wid_present = n.is_num;
      i = n.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      an = parseArgNumber(arg_num, format, i);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
      if (i < end && format[i] == '*') {
        ++i;
        IntArg p = intFromArg(arg_num);
        prec_ = p.num;
        f_.prec_present = p.is_int;
        arg_num = p.arg_num;
        if (prec_ < 0) {  // a negative precision makes no sense
          prec_ = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        ParsedNum n = parseNum(format, i, end);
        prec_ = n.num;
        f_.prec_present = n.is_num;
        i = n.next;
        if (!f_.prec_present) {
          prec_ = 0;
          f_.prec_present = true;
        }
      }
    }

    if (!after_index) {
      an = parseArgNumber(arg_num, format, i);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
    }

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    const DecodedUTF8 verb = DecodeUTF8(format, i);
    i += verb.length;

    if (verb.code_point == '%') {
      buf_ += '%';  // consumes no argument; flags, width and precision are ignored
    } else if (!good_arg_num_) {
      buf_ += "%!";
      AppendUTF8(buf_, verb.code_point);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= args_.size()) {
      buf_ += "%!";
      AppendUTF8(buf_, verb.code_point);
      buf_ += "(MISSING)";
    } else {
      if (verb.code_point == 'w') wrapped_.push_back(arg_num);
      if (verb.code_point == 'w' || verb.code_point == 'v') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      printArg(args_[arg_num], verb.code_point);
      ++arg_num;
    }
  }

  // Surplus arguments, unless the format picked arguments by index.
  if (!reordered_ && arg_num < args_.size()) {
    clearFlags();
    buf_ += "%!(EXTRA ";
    for (size_t k = arg_num; k < args_.size(); ++k) {
      if (k > arg_num) buf_ += ", ";
      if (IsNilError(args_[k])) {
        buf_ += "<nil>";
      } else {
        buf_ += args_[k].TypeName();
        buf_ += '=';
        printArg(args_[k], 'v');
      }
    }
    buf_ += ')';
  }
}

}  // namespace internal::fmt

using internal::fmt::AsError;
using internal::fmt::Printer;

namespace {

// The text so far and a mark, when formatting failed unexpectedly (in
// practice only when memory runs out).
std::string salvage(Printer& p) {
  try {
    return std::move(p.buf()) + "%!(PANIC=Format)";
  } catch (...) {
    return std::string();
  }
}

}  // namespace

std::string_view Arg::TypeName() const {
  switch (v_.index()) {
    case 0:
      return "int";
    case 1:
      return "uint";
    case 2:
      return "float64";
    case 3:
      return "bool";
    case 4:
      return "string";
    case 5:
      return std::get<Error>(v_).ok() ? "<nil>" : kErrorTypeName;
    case 6:
      return "[]string";
    default:
      return "?";
  }
}

bool Arg::operator==(const Arg& other) const {
  if (v_.index() != other.v_.index()) return false;
  if (auto* e = std::get_if<Error>(&v_)) {
    const Error& o = std::get<Error>(other.v_);
    return e->ok() == o.ok() && e->Message() == o.Message();
  }
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Error>) {
          return false;  // handled above
        } else {
          return a == std::get<T>(other.v_);
        }
      },
      v_);
}

std::string FormatArgs(std::string_view format, std::span<const Arg> args) {
  Printer p(args);
  try {
    p.DoPrintf(format);
    return std::move(p.buf());
  } catch (...) {
    return salvage(p);
  }
}

Error ErrorfArgs(std::string_view format, std::span<const Arg> args) {
  Printer p(args);
  try {
    p.DoPrintf(format);
    std::vector<size_t> wrapped = p.wrapped();
    if (p.reordered()) std::sort(wrapped.begin(), wrapped.end());
    for (size_t index : wrapped) {
      const Error* e = AsError(args[index]);
      if (e != nullptr && !e->ok()) return Error(std::move(p.buf()), *e);
    }
    return Error(std::move(p.buf()));
  } catch (...) {
    try {
      return Error(salvage(p));
    } catch (...) {
      return Error();
    }
  }
}

}  // namespace vantrel::base
