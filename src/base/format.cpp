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

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::base {

namespace {

// ---------------------------------------------------------------------------
// UTF-8, as Go's unicode/utf8 decodes and encodes it.

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";

struct Decoded {
  char32_t rune;
  size_t width;
};

bool IsContinuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return c >= lo && c <= hi;
}

// Decodes the character at s[i]. Invalid or incomplete sequences, surrogates
// and overlong forms yield {U+FFFD, 1}, as utf8.DecodeRuneInString does.
Decoded DecodeRune(std::string_view s, size_t i) {
  const size_t n = s.size() - i;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && IsContinuation(at(1))) return {char32_t(b0 & 0x1F) << 6 | (at(1) & 0x3F), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (n >= 3 && IsContinuation(at(1), lo, hi) && IsContinuation(at(2))) {
      return {char32_t(b0 & 0x0F) << 12 | char32_t(at(1) & 0x3F) << 6 | (at(2) & 0x3F), 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (n >= 4 && IsContinuation(at(1), lo, hi) && IsContinuation(at(2)) && IsContinuation(at(3))) {
      return {char32_t(b0 & 0x07) << 18 | char32_t(at(1) & 0x3F) << 12 | char32_t(at(2) & 0x3F) << 6 |
                  (at(3) & 0x3F),
              4};
    }
  }
  return {kRuneError, 1};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Appends r in UTF-8; invalid runes become U+FFFD.
void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The number of characters in s; each invalid byte counts as one.
int RuneCount(std::string_view s) {
  int count = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) ++count;
  return count;
}

// Go's unicode.IsPrint (defined with its table at the end of this file).
bool IsPrint(char32_t r);

// ---------------------------------------------------------------------------
// strconv's quoting.

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  int digits = r < 0x10000 ? 4 : 8;
  out += r < 0x10000 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out += quote;
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    if (d.width == 1 && d.rune == kRuneError) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    i += d.width;
  }
  out += quote;
}

std::string QuoteRune(char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
  return out;
}

// strconv.CanBackquote.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = DecodeRune(s, i);
    i += d.width;
    if (d.width > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// strconv.FormatFloat(v, fmt, prec, 64).

// Decimal digits of a non-negative value: value = 0.d[0]d[1]... * 10^dp,
// without trailing zeros; zero has no digits.
struct Digits {
  std::string d;
  int dp = 0;
};

// Parses the output of std::to_chars in scientific form ("1.2345e+06").
Digits ParseScientific(const char* first, const char* last) {
  Digits out;
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') out.d += *p;
  }
  int exp = 0;
  if (p != last) std::from_chars(p[1] == '+' ? p + 2 : p + 1, last, exp);
  out.dp = exp + 1;
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  if (out.d.empty()) out.dp = 0;
  return out;
}

// The shortest digits that read back as a (finite, >= 0).
Digits ShortestDigits(double a) {
  if (a == 0) return {};
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  return ParseScientific(buf, res.ptr);
}

// a (finite, >= 0) correctly rounded to n >= 1 significant digits.
Digits RoundedDigits(double a, int n) {
  if (a == 0) return {};
  std::string buf(static_cast<size_t>(n) + 16, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, n - 1);
  return ParseScientific(buf.data(), res.ptr);
}

// %e: d.ddde±dd with prec digits after the point.
void AppendE(std::string& out, const Digits& d, int prec, char e) {
  out += d.d.empty() ? '0' : d.d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    int m = std::min(static_cast<int>(d.d.size()), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += e;
  int exp = d.d.empty() ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// %f: ddd.ddd with prec digits after the point.
void AppendF(std::string& out, const Digits& d, int prec) {
  const int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out += (j >= 0 && j < nd) ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
}

// %g: %e for large and small exponents, %f otherwise.
void AppendG(std::string& out, double a, int prec, char e) {
  const bool shortest = prec < 0;
  Digits d;
  if (shortest) {
    d = ShortestDigits(a);
    prec = static_cast<int>(d.d.size());
  } else {
    if (prec == 0) prec = 1;
    d = RoundedDigits(a, prec);
  }
  const int nd = static_cast<int>(d.d.size());
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    if (prec > nd) prec = nd;
    AppendE(out, d, prec - 1, e);
    return;
  }
  if (prec > d.dp) prec = nd;
  AppendF(out, d, std::max(prec - d.dp, 0));
}

// %b: mantissa "p" binary exponent, e.g. 4503599627370496p-52.
void AppendB(std::string& out, uint64_t mant, int exp) {
  out += std::to_string(mant);
  out += 'p';
  exp -= 52;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// %x: 0x1.yyyyp±dd (hexadecimal mantissa, decimal power of two).
void AppendX(std::string& out, uint64_t mant, int exp, int prec, char fmt) {
  if (mant == 0) exp = 0;
  // Shift the leading 1 (if any) to bit 60.
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += hex[(mant >> 60) & 15];
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  if (std::signbit(v)) out += '-';
  const double a = std::fabs(v);
  if (fmt == 'b' || fmt == 'x' || fmt == 'X') {
    const uint64_t bits = std::bit_cast<uint64_t>(a);
    int exp = static_cast<int>(bits >> 52) & 0x7FF;
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;  // denormal
    } else {
      mant |= uint64_t{1} << 52;
    }
    exp -= 1023;
    if (fmt == 'b') {
      AppendB(out, mant, exp);
    } else {
      AppendX(out, mant, exp, prec, fmt);
    }
    return out;
  }
  switch (fmt) {
    case 'e':
    case 'E':
      if (prec < 0) {
        Digits d = ShortestDigits(a);
        AppendE(out, d, std::max(static_cast<int>(d.d.size()) - 1, 0), fmt);
      } else {
        AppendE(out, RoundedDigits(a, prec + 1), prec, fmt);
      }
      break;
    case 'f':
      if (prec < 0) {
        Digits d = ShortestDigits(a);
        AppendF(out, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
      } else {
        std::string buf(static_cast<size_t>(prec) + 330, '\0');
        auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
        out.append(buf.data(), res.ptr);
      }
      break;
    case 'g':
      AppendG(out, a, prec, 'e');
      break;
    case 'G':
      AppendG(out, a, prec, 'E');
      break;
    default:
      break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The printer.

constexpr std::string_view kErrorTypeName = "*errors.errorString";

const Error* AsError(const Arg& arg) { return std::get_if<Error>(&arg.value()); }
bool IsNilError(const Arg& arg) {
  const Error* e = AsError(arg);
  return e != nullptr && e->IsNil();
}

// Width and precision numbers beyond this are treated as malformed.
bool TooLarge(int64_t x) { return x > 1000000 || x < -1000000; }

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

class Printer {
 public:
  explicit Printer(std::span<const Arg> args) : args_(args) {}

  void DoPrintf(std::string_view format);

  std::string& buf() { return buf_; }
  const std::vector<size_t>& wrapped() const { return wrapped_; }
  bool reordered() const { return reordered_; }

 private:
  void ClearFlags() {
    f_ = Flags{};
    wid_ = 0;
    prec_ = 0;
  }

  // Padding.
  void WritePadding(int n);
  void Pad(std::string_view s);

  // Verbs per kind of value.
  void PrintArg(const Arg& arg, char32_t verb);
  void PrintValue(const Arg& arg, char32_t verb);
  void BadVerb(const Arg& arg, char32_t verb);
  void FmtBool(const Arg& arg, bool v, char32_t verb);
  void FmtIntegerVerb(const Arg& arg, uint64_t v, bool is_signed, char32_t verb);
  void FmtFloatVerb(const Arg& arg, double v, char32_t verb);
  void FmtStringVerb(const Arg& arg, const std::string& s, char32_t verb);
  void FmtErrorVerb(const Arg& arg, const Error& e, char32_t verb);
  void FmtListVerb(const std::vector<std::string>& list, char32_t verb);

  // Formatting helpers in the manner of Go's fmt type.
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void Fmt0x64(uint64_t v, bool leading0x);
  void FmtUnicode(uint64_t u);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtFloat(double v, char verb, int prec);
  std::string_view TruncateString(std::string_view s) const;

  // Argument numbers.
  struct ArgNumber {
    size_t arg_num;
    size_t i;
    bool found;
  };
  ArgNumber ParseArgNumber(size_t arg_num, std::string_view format, size_t i);
  struct IntArg {
    int num;
    bool is_int;
    size_t arg_num;
  };
  IntArg IntFromArg(size_t arg_num) const;

  std::span<const Arg> args_;
  std::string buf_;
  Flags f_;
  int wid_ = 0;
  int prec_ = 0;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  std::vector<size_t> wrapped_;
};

void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf_.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || wid_ == 0) {
    buf_ += s;
    return;
  }
  const int width = wid_ - RuneCount(s);
  if (!f_.minus) {
    WritePadding(width);
    buf_ += s;
  } else {
    buf_ += s;
    WritePadding(width);
  }
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;

  // Two ways to ask for leading zeros: %.3d and %03d. With both, the zero
  // flag is ignored and the padding is spaces.
  int prec = 0;
  if (f_.prec_present) {
    prec = prec_;
    if (prec == 0 && u == 0) {
      const bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(wid_);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    prec = wid_;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  std::string num;  // built right to left, reversed at the end
  const auto b = static_cast<uint64_t>(base);
  while (u >= b) {
    num += digits[u % b];
    u /= b;
  }
  num += digits[u];
  while (static_cast<int>(num.size()) < prec) num += '0';

  if (f_.sharp) {
    switch (base) {
      case 2: num += "b0"; break;
      case 8:
        if (num.back() != '0') num += '0';
        break;
      case 16:
        num += digits[16];
        num += '0';
        break;
      default: break;
    }
  }
  if (verb == 'O') num += "o0";
  if (negative) {
    num += '-';
  } else if (f_.plus) {
    num += '+';
  } else if (f_.space) {
    num += ' ';
  }
  std::reverse(num.begin(), num.end());

  // Zero padding to the left was done above as precision.
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(num);
  f_.zero = old_zero;
}

void Printer::Fmt0x64(uint64_t v, bool leading0x) {
  const bool sharp = f_.sharp;
  f_.sharp = leading0x;
  FmtInteger(v, 16, false, 'v', kLowerHex);
  f_.sharp = sharp;
}

void Printer::FmtUnicode(uint64_t u) {
  const uint64_t value = u;
  int prec = 4;
  if (f_.prec_present && prec_ > 4) prec = prec_;
  std::string hex;
  for (; u >= 16; u >>= 4) hex += kUpperHex[u & 0xF];
  hex += kUpperHex[u];
  while (static_cast<int>(hex.size()) < prec) hex += '0';
  std::reverse(hex.begin(), hex.end());
  std::string out = "U+" + hex;
  if (f_.sharp && value <= kMaxRune && IsPrint(static_cast<char32_t>(value))) {
    out += " '";
    AppendRune(out, static_cast<char32_t>(value));
    out += '\'';
  }
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(out);
  f_.zero = old_zero;
}

void Printer::FmtC(uint64_t c) {
  const char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string out;
  AppendRune(out, r);
  Pad(out);
}

void Printer::FmtQc(uint64_t c) {
  const char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  Pad(QuoteRune(r, f_.plus));
}

std::string_view Printer::TruncateString(std::string_view s) const {
  if (f_.prec_present) {
    int n = prec_;
    for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) {
      if (--n < 0) return s.substr(0, i);
    }
  }
  return s;
}

void Printer::FmtS(std::string_view s) { Pad(TruncateString(s)); }

void Printer::FmtSbx(std::string_view s, const char* digits) {
  size_t length = s.size();
  if (f_.prec_present && static_cast<size_t>(prec_) < length) length = static_cast<size_t>(prec_);
  // The width of the encoding, with the sharp and space flags.
  int width = 2 * static_cast<int>(length);
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;  // 0x before every byte
      width += static_cast<int>(length) - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) WritePadding(wid_);
    return;
  }
  if (f_.wid_present && wid_ > width && !f_.minus) WritePadding(wid_ - width);
  if (f_.sharp) {
    buf_ += '0';
    buf_ += digits[16];
  }
  for (size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_ += ' ';
      if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    buf_ += digits[c >> 4];
    buf_ += digits[c & 0xF];
  }
  if (f_.wid_present && wid_ > width && f_.minus) WritePadding(wid_ - width);
}

void Printer::FmtQ(std::string_view s) {
  s = TruncateString(s);
  if (f_.sharp && CanBackquote(s)) {
    std::string out = "`";
    out += s;
    out += '`';
    Pad(out);
    return;
  }
  std::string out;
  AppendQuoted(out, s, '"', f_.plus);
  Pad(out);
}

void Printer::FmtFloat(double v, char verb, int prec) {
  if (f_.prec_present) prec = prec_;
  // A leading sign slot, '+' unless the number is negative.
  std::string num = FormatFloat(v, verb, prec);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN do not look like numbers: no zero padding.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }
  // The sharp flag forces a decimal point and keeps trailing zeros.
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec == -1 ? 6 : prec;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;  // significant digits after the first non-zero one
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a leading 0 counts once
      num += '.';
    }
    for (; digits > 0; --digits) num += '0';
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // With zero padding, the sign goes before the zeros.
    if (f_.zero && !f_.minus && f_.wid_present && wid_ > static_cast<int>(num.size())) {
      buf_ += num[0];
      WritePadding(wid_ - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::BadVerb(const Arg& arg, char32_t verb) {
  buf_ += "%!";
  AppendRune(buf_, verb);
  buf_ += '(';
  if (IsNilError(arg)) {
    buf_ += "<nil>";
  } else {
    buf_ += arg.TypeName();
    buf_ += '=';
    PrintValue(arg, 'v');
  }
  buf_ += ')';
}

void Printer::FmtBool(const Arg& arg, bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb(arg, verb);
  }
}

void Printer::FmtIntegerVerb(const Arg& arg, uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerHex);
      }
      break;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerHex); break;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerHex); break;
    case 'o':
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerHex); break;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerHex); break;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperHex); break;
    case 'c': FmtC(v); break;
    case 'q': FmtQc(v); break;
    case 'U': FmtUnicode(v); break;
    default: BadVerb(arg, verb); break;
  }
}

void Printer::FmtFloatVerb(const Arg& arg, double v, char32_t verb) {
  switch (verb) {
    case 'v': FmtFloat(v, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E': FmtFloat(v, static_cast<char>(verb), 6); break;
    case 'F': FmtFloat(v, 'f', 6); break;
    default: BadVerb(arg, verb); break;
  }
}

void Printer::FmtStringVerb(const Arg& arg, const std::string& s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's': FmtS(s); break;
    case 'x': FmtSbx(s, kLowerHex); break;
    case 'X': FmtSbx(s, kUpperHex); break;
    case 'q': FmtQ(s); break;
    case 'c':
      // Arg(char) stores a one-character text; let %c print it.
      if (!s.empty() && DecodeRune(s, 0).width == s.size()) {
        Pad(s);
      } else {
        BadVerb(arg, verb);
      }
      break;
    default: BadVerb(arg, verb); break;
  }
}

void Printer::FmtErrorVerb(const Arg& arg, const Error& e, char32_t verb) {
  if (verb == 'w') verb = 'v';
  if (verb == 'v' && f_.sharp_v) {
    // Go syntax of an errors.New value; the flags apply to the text.
    buf_ += "&errors.errorString{s:";
    FmtQ(e.Message());
    buf_ += '}';
    return;
  }
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q': FmtStringVerb(arg, e.Message(), verb); break;
    default:
      // Go prints the errorString struct the pointer leads to, whose one
      // field (the text) does not suit the verb.
      buf_ += "&{";
      BadVerb(Arg(e.Message()), verb);
      buf_ += '}';
      break;
  }
}

void Printer::FmtListVerb(const std::vector<std::string>& list, char32_t verb) {
  if (f_.sharp_v) {
    buf_ += "[]string{";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) buf_ += ", ";
      PrintValue(Arg(list[i]), verb);
    }
    buf_ += '}';
    return;
  }
  buf_ += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) buf_ += ' ';
    PrintValue(Arg(list[i]), verb);
  }
  buf_ += ']';
}

void Printer::PrintValue(const Arg& arg, char32_t verb) {
  const Arg::Value& v = arg.value();
  if (auto* i = std::get_if<int64_t>(&v)) {
    FmtIntegerVerb(arg, static_cast<uint64_t>(*i), true, verb);
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    FmtIntegerVerb(arg, *u, false, verb);
  } else if (auto* d = std::get_if<double>(&v)) {
    FmtFloatVerb(arg, *d, verb);
  } else if (auto* b = std::get_if<bool>(&v)) {
    FmtBool(arg, *b, verb);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    FmtStringVerb(arg, *s, verb);
  } else if (auto* e = std::get_if<Error>(&v)) {
    if (e->IsNil()) {
      if (verb == 'v') {
        Pad("<nil>");
      } else {
        BadVerb(arg, verb);
      }
    } else {
      FmtErrorVerb(arg, *e, verb);
    }
  } else if (auto* list = std::get_if<std::vector<std::string>>(&v)) {
    if (verb == 'w') {
      BadVerb(arg, verb);
    } else {
      FmtListVerb(*list, verb);
    }
  }
}

void Printer::PrintArg(const Arg& arg, char32_t verb) {
  if (IsNilError(arg)) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(arg, verb);
    }
    return;
  }
  switch (verb) {
    case 'T': FmtS(arg.TypeName()); return;
    case 'p': BadVerb(arg, verb); return;
    default: break;
  }
  PrintValue(arg, verb);
}

Printer::IntArg Printer::IntFromArg(size_t arg_num) const {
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
  if (TooLarge(num)) {
    num = 0;
    out.is_int = false;
  }
  out.num = static_cast<int>(num);
  return out;
}

// Parses a decimal number at format[start:end]; {0, false, end} when it is
// absurdly long.
struct ParsedNum {
  int num;
  bool is_num;
  size_t next;
};
ParsedNum ParseNum(std::string_view s, size_t start, size_t end) {
  ParsedNum out{0, false, start};
  if (start >= end) return {0, false, end};
  int64_t num = 0;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (TooLarge(num)) return {0, false, end};
    num = num * 10 + (s[i] - '0');
    out.is_num = true;
  }
  out.num = static_cast<int>(num);
  out.next = i;
  return out;
}

Printer::ArgNumber Printer::ParseArgNumber(size_t arg_num, std::string_view format, size_t i) {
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
        ParsedNum n = ParseNum(rest, 1, k);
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

    ClearFlags();
    for (bool flags = true; flags && i < end; ) {
      switch (format[i]) {
        case '#': f_.sharp = true; ++i; break;
        case '0': f_.zero = true; ++i; break;
        case '+': f_.plus = true; ++i; break;
        case '-': f_.minus = true; ++i; break;
        case ' ': f_.space = true; ++i; break;
        default: flags = false; break;
      }
    }

    // An explicit argument index?
    ArgNumber an = ParseArgNumber(arg_num, format, i);
    arg_num = an.arg_num;
    i = an.i;
    after_index = an.found;

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      IntArg w = IntFromArg(arg_num);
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
      ParsedNum n = ParseNum(format, i, end);
      wid_ = n.num;
      f_.wid_present = n.is_num;
      i = n.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      an = ParseArgNumber(arg_num, format, i);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
      if (i < end && format[i] == '*') {
        ++i;
        IntArg p = IntFromArg(arg_num);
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
        ParsedNum n = ParseNum(format, i, end);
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
      an = ParseArgNumber(arg_num, format, i);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
    }

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    const Decoded verb = DecodeRune(format, i);
    i += verb.width;

    if (verb.rune == '%') {
      buf_ += '%';  // consumes no argument; flags, width and precision are ignored
    } else if (!good_arg_num_) {
      buf_ += "%!";
      AppendRune(buf_, verb.rune);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= args_.size()) {
      buf_ += "%!";
      AppendRune(buf_, verb.rune);
      buf_ += "(MISSING)";
    } else {
      if (verb.rune == 'w') wrapped_.push_back(arg_num);
      if (verb.rune == 'w' || verb.rune == 'v') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args_[arg_num], verb.rune);
      ++arg_num;
    }
  }

  // Surplus arguments, unless the format picked arguments by index.
  if (!reordered_ && arg_num < args_.size()) {
    ClearFlags();
    buf_ += "%!(EXTRA ";
    for (size_t k = arg_num; k < args_.size(); ++k) {
      if (k > arg_num) buf_ += ", ";
      if (IsNilError(args_[k])) {
        buf_ += "<nil>";
      } else {
        buf_ += args_[k].TypeName();
        buf_ += '=';
        PrintArg(args_[k], 'v');
      }
    }
    buf_ += ')';
  }
}

// The text so far and a mark, when formatting failed unexpectedly (in
// practice only when memory runs out).
std::string Salvage(Printer& p) {
  try {
    return std::move(p.buf()) + "%!(PANIC=Format)";
  } catch (...) {
    return std::string();
  }
}

}  // namespace

std::string_view Arg::TypeName() const {
  switch (v_.index()) {
    case 0: return "int";
    case 1: return "uint";
    case 2: return "float64";
    case 3: return "bool";
    case 4: return "string";
    case 5: return std::get<Error>(v_).IsNil() ? "<nil>" : kErrorTypeName;
    case 6: return "[]string";
    default: return "?";
  }
}

bool Arg::operator==(const Arg& other) const {
  if (v_.index() != other.v_.index()) return false;
  if (auto* e = std::get_if<Error>(&v_)) {
    const Error& o = std::get<Error>(other.v_);
    return e->IsNil() == o.IsNil() && e->Message() == o.Message();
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
    return Salvage(p);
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
      if (e != nullptr && !e->IsNil()) return Error(std::move(p.buf()), *e);
    }
    return Error(std::move(p.buf()));
  } catch (...) {
    try {
      return Error(Salvage(p));
    } catch (...) {
      return Error();
    }
  }
}

std::string Quote(std::string_view s) {
  try {
    std::string out;
    out.reserve(s.size() + 2);
    AppendQuoted(out, s, '"', false);
    return out;
  } catch (...) {
    return std::string();
  }
}

namespace {

// Printable characters, with Go's definition (unicode.IsPrint, which
// strconv.IsPrint shares): letters, marks, numbers, punctuation, symbols
// (general categories L, M, N, P, S) and the ASCII space. The ranges were
// generated from the Unicode Character Database 17.0.0.
struct RuneRange {
  char32_t lo, hi;
};

constexpr RuneRange kPrintRanges[] = {
    {0x0020, 0x007E}, {0x00A1, 0x00AC}, {0x00AE, 0x0377}, {0x037A, 0x037F}, {0x0384, 0x038A},
    {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x052F}, {0x0531, 0x0556}, {0x0559, 0x058A},
    {0x058D, 0x058F}, {0x0591, 0x05C7}, {0x05D0, 0x05EA}, {0x05EF, 0x05F4}, {0x0606, 0x061B},
    {0x061D, 0x06DC}, {0x06DE, 0x070D}, {0x0710, 0x074A}, {0x074D, 0x07B1}, {0x07C0, 0x07FA},
    {0x07FD, 0x082D}, {0x0830, 0x083E}, {0x0840, 0x085B}, {0x085E, 0x085E}, {0x0860, 0x086A},
    {0x0870, 0x088F}, {0x0897, 0x08E1}, {0x08E3, 0x0983}, {0x0985, 0x098C}, {0x098F, 0x0990},
    {0x0993, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09BC, 0x09C4},
    {0x09C7, 0x09C8}, {0x09CB, 0x09CE}, {0x09D7, 0x09D7}, {0x09DC, 0x09DD}, {0x09DF, 0x09E3},
    {0x09E6, 0x09FE}, {0x0A01, 0x0A03}, {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28},
    {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36}, {0x0A38, 0x0A39}, {0x0A3C, 0x0A3C},
    {0x0A3E, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A51, 0x0A51}, {0x0A59, 0x0A5C},
    {0x0A5E, 0x0A5E}, {0x0A66, 0x0A76}, {0x0A81, 0x0A83}, {0x0A85, 0x0A8D}, {0x0A8F, 0x0A91},
    {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABC, 0x0AC5},
    {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0AD0, 0x0AD0}, {0x0AE0, 0x0AE3}, {0x0AE6, 0x0AF1},
    {0x0AF9, 0x0AFF}, {0x0B01, 0x0B03}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28},
    {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B35, 0x0B39}, {0x0B3C, 0x0B44}, {0x0B47, 0x0B48},
    {0x0B4B, 0x0B4D}, {0x0B55, 0x0B57}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B63}, {0x0B66, 0x0B77},
    {0x0B82, 0x0B83}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95}, {0x0B99, 0x0B9A},
    {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB9},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD0, 0x0BD0}, {0x0BD7, 0x0BD7},
    {0x0BE6, 0x0BFA}, {0x0C00, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C39},
    {0x0C3C, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C58, 0x0C5A},
    {0x0C5C, 0x0C5D}, {0x0C60, 0x0C63}, {0x0C66, 0x0C6F}, {0x0C77, 0x0C8C}, {0x0C8E, 0x0C90},
    {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3}, {0x0CB5, 0x0CB9}, {0x0CBC, 0x0CC4}, {0x0CC6, 0x0CC8},
    {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CDC, 0x0CDE}, {0x0CE0, 0x0CE3}, {0x0CE6, 0x0CEF},
    {0x0CF1, 0x0CF3}, {0x0D00, 0x0D0C}, {0x0D0E, 0x0D10}, {0x0D12, 0x0D44}, {0x0D46, 0x0D48},
    {0x0D4A, 0x0D4F}, {0x0D54, 0x0D63}, {0x0D66, 0x0D7F}, {0x0D81, 0x0D83}, {0x0D85, 0x0D96},
    {0x0D9A, 0x0DB1}, {0x0DB3, 0x0DBB}, {0x0DBD, 0x0DBD}, {0x0DC0, 0x0DC6}, {0x0DCA, 0x0DCA},
    {0x0DCF, 0x0DD4}, {0x0DD6, 0x0DD6}, {0x0DD8, 0x0DDF}, {0x0DE6, 0x0DEF}, {0x0DF2, 0x0DF4},
    {0x0E01, 0x0E3A}, {0x0E3F, 0x0E5B}, {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E86, 0x0E8A},
    {0x0E8C, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0EC6, 0x0EC6},
    {0x0EC8, 0x0ECE}, {0x0ED0, 0x0ED9}, {0x0EDC, 0x0EDF}, {0x0F00, 0x0F47}, {0x0F49, 0x0F6C},
    {0x0F71, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FBE, 0x0FCC}, {0x0FCE, 0x0FDA}, {0x1000, 0x10C5},
    {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x1248}, {0x124A, 0x124D}, {0x1250, 0x1256},
    {0x1258, 0x1258}, {0x125A, 0x125D}, {0x1260, 0x1288}, {0x128A, 0x128D}, {0x1290, 0x12B0},
    {0x12B2, 0x12B5}, {0x12B8, 0x12BE}, {0x12C0, 0x12C0}, {0x12C2, 0x12C5}, {0x12C8, 0x12D6},
    {0x12D8, 0x1310}, {0x1312, 0x1315}, {0x1318, 0x135A}, {0x135D, 0x137C}, {0x1380, 0x1399},
    {0x13A0, 0x13F5}, {0x13F8, 0x13FD}, {0x1400, 0x167F}, {0x1681, 0x169C}, {0x16A0, 0x16F8},
    {0x1700, 0x1715}, {0x171F, 0x1736}, {0x1740, 0x1753}, {0x1760, 0x176C}, {0x176E, 0x1770},
    {0x1772, 0x1773}, {0x1780, 0x17DD}, {0x17E0, 0x17E9}, {0x17F0, 0x17F9}, {0x1800, 0x180D},
    {0x180F, 0x1819}, {0x1820, 0x1878}, {0x1880, 0x18AA}, {0x18B0, 0x18F5}, {0x1900, 0x191E},
    {0x1920, 0x192B}, {0x1930, 0x193B}, {0x1940, 0x1940}, {0x1944, 0x196D}, {0x1970, 0x1974},
    {0x1980, 0x19AB}, {0x19B0, 0x19C9}, {0x19D0, 0x19DA}, {0x19DE, 0x1A1B}, {0x1A1E, 0x1A5E},
    {0x1A60, 0x1A7C}, {0x1A7F, 0x1A89}, {0x1A90, 0x1A99}, {0x1AA0, 0x1AAD}, {0x1AB0, 0x1ADD},
    {0x1AE0, 0x1AEB}, {0x1B00, 0x1B4C}, {0x1B4E, 0x1BF3}, {0x1BFC, 0x1C37}, {0x1C3B, 0x1C49},
    {0x1C4D, 0x1C8A}, {0x1C90, 0x1CBA}, {0x1CBD, 0x1CC7}, {0x1CD0, 0x1CFA}, {0x1D00, 0x1F15},
    {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FC4},
    {0x1FC6, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FDD, 0x1FEF}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFE},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x2070, 0x2071}, {0x2074, 0x208E}, {0x2090, 0x209C},
    {0x20A0, 0x20C1}, {0x20D0, 0x20F0}, {0x2100, 0x218B}, {0x2190, 0x2429}, {0x2440, 0x244A},
    {0x2460, 0x2B73}, {0x2B76, 0x2CF3}, {0x2CF9, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D},
    {0x2D30, 0x2D67}, {0x2D6F, 0x2D70}, {0x2D7F, 0x2D96}, {0x2DA0, 0x2DA6}, {0x2DA8, 0x2DAE},
    {0x2DB0, 0x2DB6}, {0x2DB8, 0x2DBE}, {0x2DC0, 0x2DC6}, {0x2DC8, 0x2DCE}, {0x2DD0, 0x2DD6},
    {0x2DD8, 0x2DDE}, {0x2DE0, 0x2E5D}, {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5},
    {0x2FF0, 0x2FFF}, {0x3001, 0x303F}, {0x3041, 0x3096}, {0x3099, 0x30FF}, {0x3105, 0x312F},
    {0x3131, 0x318E}, {0x3190, 0x31E5}, {0x31EF, 0x321E}, {0x3220, 0xA48C}, {0xA490, 0xA4C6},
    {0xA4D0, 0xA62B}, {0xA640, 0xA6F7}, {0xA700, 0xA7DC}, {0xA7F1, 0xA82C}, {0xA830, 0xA839},
    {0xA840, 0xA877}, {0xA880, 0xA8C5}, {0xA8CE, 0xA8D9}, {0xA8E0, 0xA953}, {0xA95F, 0xA97C},
    {0xA980, 0xA9CD}, {0xA9CF, 0xA9D9}, {0xA9DE, 0xA9FE}, {0xAA00, 0xAA36}, {0xAA40, 0xAA4D},
    {0xAA50, 0xAA59}, {0xAA5C, 0xAAC2}, {0xAADB, 0xAAF6}, {0xAB01, 0xAB06}, {0xAB09, 0xAB0E},
    {0xAB11, 0xAB16}, {0xAB20, 0xAB26}, {0xAB28, 0xAB2E}, {0xAB30, 0xAB6B}, {0xAB70, 0xABED},
    {0xABF0, 0xABF9}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}, {0xF900, 0xFA6D},
    {0xFA70, 0xFAD9}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17}, {0xFB1D, 0xFB36}, {0xFB38, 0xFB3C},
    {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFDCF}, {0xFDF0, 0xFE19},
    {0xFE20, 0xFE52}, {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
    {0xFF01, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF}, {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC},
    {0xFFE0, 0xFFE6}, {0xFFE8, 0xFFEE}, {0xFFFC, 0xFFFD}, {0x10000, 0x1000B}, {0x1000D, 0x10026},
    {0x10028, 0x1003A}, {0x1003C, 0x1003D}, {0x1003F, 0x1004D}, {0x10050, 0x1005D},
    {0x10080, 0x100FA}, {0x10100, 0x10102}, {0x10107, 0x10133}, {0x10137, 0x1018E},
    {0x10190, 0x1019C}, {0x101A0, 0x101A0}, {0x101D0, 0x101FD}, {0x10280, 0x1029C},
    {0x102A0, 0x102D0}, {0x102E0, 0x102FB}, {0x10300, 0x10323}, {0x1032D, 0x1034A},
    {0x10350, 0x1037A}, {0x10380, 0x1039D}, {0x1039F, 0x103C3}, {0x103C8, 0x103D5},
    {0x10400, 0x1049D}, {0x104A0, 0x104A9}, {0x104B0, 0x104D3}, {0x104D8, 0x104FB},
    {0x10500, 0x10527}, {0x10530, 0x10563}, {0x1056F, 0x1057A}, {0x1057C, 0x1058A},
    {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1},
    {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x105C0, 0x105F3}, {0x10600, 0x10736},
    {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835},
    {0x10837, 0x10838}, {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10857, 0x1089E},
    {0x108A7, 0x108AF}, {0x108E0, 0x108F2}, {0x108F4, 0x108F5}, {0x108FB, 0x1091B},
    {0x1091F, 0x10939}, {0x1093F, 0x10959}, {0x10980, 0x109B7}, {0x109BC, 0x109CF},
    {0x109D2, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A13}, {0x10A15, 0x10A17},
    {0x10A19, 0x10A35}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A48}, {0x10A50, 0x10A58},
    {0x10A60, 0x10A9F}, {0x10AC0, 0x10AE6}, {0x10AEB, 0x10AF6}, {0x10B00, 0x10B35},
    {0x10B39, 0x10B55}, {0x10B58, 0x10B72}, {0x10B78, 0x10B91}, {0x10B99, 0x10B9C},
    {0x10BA9, 0x10BAF}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2},
    {0x10CFA, 0x10D27}, {0x10D30, 0x10D39}, {0x10D40, 0x10D65}, {0x10D69, 0x10D85},
    {0x10D8E, 0x10D8F}, {0x10E60, 0x10E7E}, {0x10E80, 0x10EA9}, {0x10EAB, 0x10EAD},
    {0x10EB0, 0x10EB1}, {0x10EC2, 0x10EC7}, {0x10ED0, 0x10ED8}, {0x10EFA, 0x10F27},
    {0x10F30, 0x10F59}, {0x10F70, 0x10F89}, {0x10FB0, 0x10FCB}, {0x10FE0, 0x10FF6},
    {0x11000, 0x1104D}, {0x11052, 0x11075}, {0x1107F, 0x110BC}, {0x110BE, 0x110C2},
    {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11100, 0x11134}, {0x11136, 0x11147},
    {0x11150, 0x11176}, {0x11180, 0x111DF}, {0x111E1, 0x111F4}, {0x11200, 0x11211},
    {0x11213, 0x11241}, {0x11280, 0x11286}, {0x11288, 0x11288}, {0x1128A, 0x1128D},
    {0x1128F, 0x1129D}, {0x1129F, 0x112A9}, {0x112B0, 0x112EA}, {0x112F0, 0x112F9},
    {0x11300, 0x11303}, {0x11305, 0x1130C}, {0x1130F, 0x11310}, {0x11313, 0x11328},
    {0x1132A, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133B, 0x11344},
    {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11350, 0x11350}, {0x11357, 0x11357},
    {0x1135D, 0x11363}, {0x11366, 0x1136C}, {0x11370, 0x11374}, {0x11380, 0x11389},
    {0x1138B, 0x1138B}, {0x1138E, 0x1138E}, {0x11390, 0x113B5}, {0x113B7, 0x113C0},
    {0x113C2, 0x113C2}, {0x113C5, 0x113C5}, {0x113C7, 0x113CA}, {0x113CC, 0x113D5},
    {0x113D7, 0x113D8}, {0x113E1, 0x113E2}, {0x11400, 0x1145B}, {0x1145D, 0x11461},
    {0x11480, 0x114C7}, {0x114D0, 0x114D9}, {0x11580, 0x115B5}, {0x115B8, 0x115DD},
    {0x11600, 0x11644}, {0x11650, 0x11659}, {0x11660, 0x1166C}, {0x11680, 0x116B9},
    {0x116C0, 0x116C9}, {0x116D0, 0x116E3}, {0x11700, 0x1171A}, {0x1171D, 0x1172B},
    {0x11730, 0x11746}, {0x11800, 0x1183B}, {0x118A0, 0x118F2}, {0x118FF, 0x11906},
    {0x11909, 0x11909}, {0x1190C, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x11935},
    {0x11937, 0x11938}, {0x1193B, 0x11946}, {0x11950, 0x11959}, {0x119A0, 0x119A7},
    {0x119AA, 0x119D7}, {0x119DA, 0x119E4}, {0x11A00, 0x11A47}, {0x11A50, 0x11AA2},
    {0x11AB0, 0x11AF8}, {0x11B00, 0x11B09}, {0x11B60, 0x11B67}, {0x11BC0, 0x11BE1},
    {0x11BF0, 0x11BF9}, {0x11C00, 0x11C08}, {0x11C0A, 0x11C36}, {0x11C38, 0x11C45},
    {0x11C50, 0x11C6C}, {0x11C70, 0x11C8F}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D36}, {0x11D3A, 0x11D3A},
    {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D47}, {0x11D50, 0x11D59}, {0x11D60, 0x11D65},
    {0x11D67, 0x11D68}, {0x11D6A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D98},
    {0x11DA0, 0x11DA9}, {0x11DB0, 0x11DDB}, {0x11DE0, 0x11DE9}, {0x11EE0, 0x11EF8},
    {0x11F00, 0x11F10}, {0x11F12, 0x11F3A}, {0x11F3E, 0x11F5A}, {0x11FB0, 0x11FB0},
    {0x11FC0, 0x11FF1}, {0x11FFF, 0x12399}, {0x12400, 0x1246E}, {0x12470, 0x12474},
    {0x12480, 0x12543}, {0x12F90, 0x12FF2}, {0x13000, 0x1342F}, {0x13440, 0x13455},
    {0x13460, 0x143FA}, {0x14400, 0x14646}, {0x16100, 0x16139}, {0x16800, 0x16A38},
    {0x16A40, 0x16A5E}, {0x16A60, 0x16A69}, {0x16A6E, 0x16ABE}, {0x16AC0, 0x16AC9},
    {0x16AD0, 0x16AED}, {0x16AF0, 0x16AF5}, {0x16B00, 0x16B45}, {0x16B50, 0x16B59},
    {0x16B5B, 0x16B61}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F}, {0x16D40, 0x16D79},
    {0x16E40, 0x16E9A}, {0x16EA0, 0x16EB8}, {0x16EBB, 0x16ED3}, {0x16F00, 0x16F4A},
    {0x16F4F, 0x16F87}, {0x16F8F, 0x16F9F}, {0x16FE0, 0x16FE4}, {0x16FF0, 0x16FF6},
    {0x17000, 0x18CD5}, {0x18CFF, 0x18D1E}, {0x18D80, 0x18DF2}, {0x1AFF0, 0x1AFF3},
    {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B122}, {0x1B132, 0x1B132},
    {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB},
    {0x1BC00, 0x1BC6A}, {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99},
    {0x1BC9C, 0x1BC9F}, {0x1CC00, 0x1CCFC}, {0x1CD00, 0x1CEB3}, {0x1CEBA, 0x1CED0},
    {0x1CEE0, 0x1CEF0}, {0x1CF00, 0x1CF2D}, {0x1CF30, 0x1CF46}, {0x1CF50, 0x1CFC3},
    {0x1D000, 0x1D0F5}, {0x1D100, 0x1D126}, {0x1D129, 0x1D172}, {0x1D17B, 0x1D1EA},
    {0x1D200, 0x1D245}, {0x1D2C0, 0x1D2D3}, {0x1D2E0, 0x1D2F3}, {0x1D300, 0x1D356},
    {0x1D360, 0x1D378}, {0x1D400, 0x1D454}, {0x1D456, 0x1D49C}, {0x1D49E, 0x1D49F},
    {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9},
    {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A},
    {0x1D50D, 0x1D514}, {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E},
    {0x1D540, 0x1D544}, {0x1D546, 0x1D546}, {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5},
    {0x1D6A8, 0x1D7CB}, {0x1D7CE, 0x1DA8B}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF},
    {0x1DF00, 0x1DF1E}, {0x1DF25, 0x1DF2A}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018},
    {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E030, 0x1E06D},
    {0x1E08F, 0x1E08F}, {0x1E100, 0x1E12C}, {0x1E130, 0x1E13D}, {0x1E140, 0x1E149},
    {0x1E14E, 0x1E14F}, {0x1E290, 0x1E2AE}, {0x1E2C0, 0x1E2F9}, {0x1E2FF, 0x1E2FF},
    {0x1E4D0, 0x1E4F9}, {0x1E5D0, 0x1E5FA}, {0x1E5FF, 0x1E5FF}, {0x1E6C0, 0x1E6DE},
    {0x1E6E0, 0x1E6F5}, {0x1E6FE, 0x1E6FF}, {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB},
    {0x1E7ED, 0x1E7EE}, {0x1E7F0, 0x1E7FE}, {0x1E800, 0x1E8C4}, {0x1E8C7, 0x1E8D6},
    {0x1E900, 0x1E94B}, {0x1E950, 0x1E959}, {0x1E95E, 0x1E95F}, {0x1EC71, 0x1ECB4},
    {0x1ED01, 0x1ED3D}, {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22},
    {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27}, {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37},
    {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42}, {0x1EE47, 0x1EE47},
    {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52},
    {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B},
    {0x1EE5D, 0x1EE5D}, {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64},
    {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72}, {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C},
    {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B}, {0x1EEA1, 0x1EEA3},
    {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB}, {0x1EEF0, 0x1EEF1}, {0x1F000, 0x1F02B},
    {0x1F030, 0x1F093}, {0x1F0A0, 0x1F0AE}, {0x1F0B1, 0x1F0BF}, {0x1F0C1, 0x1F0CF},
    {0x1F0D1, 0x1F0F5}, {0x1F100, 0x1F1AD}, {0x1F1E6, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F6D8},
    {0x1F6DC, 0x1F6EC}, {0x1F6F0, 0x1F6FC}, {0x1F700, 0x1F7D9}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F800, 0x1F80B}, {0x1F810, 0x1F847}, {0x1F850, 0x1F859},
    {0x1F860, 0x1F887}, {0x1F890, 0x1F8AD}, {0x1F8B0, 0x1F8BB}, {0x1F8C0, 0x1F8C1},
    {0x1F8D0, 0x1F8D8}, {0x1F900, 0x1FA57}, {0x1FA60, 0x1FA6D}, {0x1FA70, 0x1FA7C},
    {0x1FA80, 0x1FA8A}, {0x1FA8E, 0x1FAC6}, {0x1FAC8, 0x1FAC8}, {0x1FACD, 0x1FADC},
    {0x1FADF, 0x1FAEA}, {0x1FAEF, 0x1FAF8}, {0x1FB00, 0x1FB92}, {0x1FB94, 0x1FBFA},
    {0x20000, 0x2A6DF}, {0x2A700, 0x2B81D}, {0x2B820, 0x2CEAD}, {0x2CEB0, 0x2EBE0},
    {0x2EBF0, 0x2EE5D}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0x31350, 0x33479},
    {0xE0100, 0xE01EF},
};

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), r,
                             [](char32_t v, const RuneRange& range) { return v < range.lo; });
  if (it == std::begin(kPrintRanges)) return false;
  return r <= std::prev(it)->hi;
}

}  // namespace

}  // namespace vantrel::base
