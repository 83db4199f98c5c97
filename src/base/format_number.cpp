// Numbers: strconv.FormatFloat, and the printer's integer, U+ and float
// formatting (Go's fmt.fmtInteger, fmtUnicode and fmtFloat).

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format_internal.h"
#include "base/format_printer.h"

namespace vantrel::base::internal::fmt {

// ---------------------------------------------------------------------------
// strconv.FormatFloat(v, fmt, prec, 64).

namespace {

// Decimal digits of a non-negative value: value = 0.d[0]d[1]... * 10^dp,
// without trailing zeros; zero has no digits.
struct Digits {
  std::string d;
  int dp = 0;
};

// Parses the output of std::to_chars in scientific form ("1.2345e+06").
Digits parseScientific(const char* first, const char* last) {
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
Digits shortestDigits(double a) {
  if (a == 0) return {};
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  return parseScientific(buf, res.ptr);
}

// a (finite, >= 0) correctly rounded to n >= 1 significant digits.
Digits roundedDigits(double a, int n) {
  if (a == 0) return {};
  std::string buf(static_cast<size_t>(n) + 16, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, n - 1);
  return parseScientific(buf.data(), res.ptr);
}

// %e: d.ddde±dd with prec digits after the point.
void appendE(std::string& out, const Digits& d, int prec, char e) {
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
void appendF(std::string& out, const Digits& d, int prec) {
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
void appendG(std::string& out, double a, int prec, char e) {
  const bool shortest = prec < 0;
  Digits d;
  if (shortest) {
    d = shortestDigits(a);
    prec = static_cast<int>(d.d.size());
  } else {
    if (prec == 0) prec = 1;
    d = roundedDigits(a, prec);
  }
  const int nd = static_cast<int>(d.d.size());
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    if (prec > nd) prec = nd;
    appendE(out, d, prec - 1, e);
    return;
  }
  if (prec > d.dp) prec = nd;
  appendF(out, d, std::max(prec - d.dp, 0));
}

// %b: mantissa "p" binary exponent, e.g. 4503599627370496p-52.
void appendB(std::string& out, uint64_t mant, int exp) {
  out += std::to_string(mant);
  out += 'p';
  exp -= 52;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
}

// %x: 0x1.yyyyp±dd (hexadecimal mantissa, decimal power of two).
void appendX(std::string& out, uint64_t mant, int exp, int prec, char fmt) {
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

}  // namespace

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
      appendB(out, mant, exp);
    } else {
      appendX(out, mant, exp, prec, fmt);
    }
    return out;
  }
  switch (fmt) {
    case 'e':
    case 'E':
      if (prec < 0) {
        Digits d = shortestDigits(a);
        appendE(out, d, std::max(static_cast<int>(d.d.size()) - 1, 0), fmt);
      } else {
        appendE(out, roundedDigits(a, prec + 1), prec, fmt);
      }
      break;
    case 'f':
      if (prec < 0) {
        Digits d = shortestDigits(a);
        appendF(out, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
      } else {
        std::string buf(static_cast<size_t>(prec) + 330, '\0');
        auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
        out.append(buf.data(), res.ptr);
      }
      break;
    case 'g':
      appendG(out, a, prec, 'e');
      break;
    case 'G':
      appendG(out, a, prec, 'E');
      break;
    default:
      break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The printer's numbers.

void Printer::fmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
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
      writePadding(wid_);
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
      case 2:
        num += "b0";
        break;
      case 8:
        if (num.back() != '0') num += '0';
        break;
      case 16:
        num += digits[16];
        num += '0';
        break;
      default:
        break;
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
  pad(num);
  f_.zero = old_zero;
}

void Printer::fmt0x64(uint64_t v, bool leading0x) {
  const bool sharp = f_.sharp;
  f_.sharp = leading0x;
  fmtInteger(v, 16, false, 'v', kLowerHex);
  f_.sharp = sharp;
}

void Printer::fmtUnicode(uint64_t u) {
  const uint64_t value = u;
  int prec = 4;
  if (f_.prec_present && prec_ > 4) prec = prec_;
  std::string hex;
  for (; u >= 16; u >>= 4) hex += kUpperHex[u & 0xF];
  hex += kUpperHex[u];
  while (static_cast<int>(hex.size()) < prec) hex += '0';
  std::reverse(hex.begin(), hex.end());
  std::string out = "U+" + hex;
  if (f_.sharp && value <= kMaxCodePoint && IsPrint(static_cast<char32_t>(value))) {
    out += " '";
    AppendUTF8(out, static_cast<char32_t>(value));
    out += '\'';
  }
  const bool old_zero = f_.zero;
  f_.zero = false;
  pad(out);
  f_.zero = old_zero;
}

void Printer::fmtFloat(double v, char verb, int prec) {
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
    pad(num);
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
      writePadding(wid_ - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

}  // namespace vantrel::base::internal::fmt
