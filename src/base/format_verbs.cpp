// The printer's verbs for each kind of value, and its padding and text
// formatting (Go's fmt.pp.printArg and the fmt.fmt helpers for texts).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/format_internal.h"
#include "base/format_printer.h"

namespace vantrel::base::internal::fmt {

void Printer::writePadding(int n) {
  if (n <= 0) return;
  buf_.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::pad(std::string_view s) {
  if (!f_.wid_present || wid_ == 0) {
    buf_ += s;
    return;
  }
  const int width = wid_ - RuneCount(s);
  if (!f_.minus) {
    writePadding(width);
    buf_ += s;
  } else {
    buf_ += s;
    writePadding(width);
  }
}

void Printer::fmtC(uint64_t c) {
  const char32_t r = c > kMaxCodePoint ? kReplacementChar : static_cast<char32_t>(c);
  std::string out;
  AppendUTF8(out, r);
  pad(out);
}

void Printer::fmtQc(uint64_t c) {
  const char32_t r = c > kMaxCodePoint ? kReplacementChar : static_cast<char32_t>(c);
  pad(QuoteRune(r, f_.plus));
}

std::string_view Printer::truncateString(std::string_view s) const {
  if (f_.prec_present) {
    int n = prec_;
    for (size_t i = 0; i < s.size(); i += DecodeUTF8(s, i).length) {
      if (--n < 0) return s.substr(0, i);
    }
  }
  return s;
}

void Printer::fmtS(std::string_view s) { pad(truncateString(s)); }

void Printer::fmtSbx(std::string_view s, const char* digits) {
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
    if (f_.wid_present) writePadding(wid_);
    return;
  }
  if (f_.wid_present && wid_ > width && !f_.minus) writePadding(wid_ - width);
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
  if (f_.wid_present && wid_ > width && f_.minus) writePadding(wid_ - width);
}

void Printer::fmtQ(std::string_view s) {
  s = truncateString(s);
  if (f_.sharp && CanBackquote(s)) {
    std::string out = "`";
    out += s;
    out += '`';
    pad(out);
    return;
  }
  std::string out;
  AppendQuoted(out, s, '"', f_.plus);
  pad(out);
}

void Printer::badVerb(const Arg& arg, char32_t verb) {
  buf_ += "%!";
  AppendUTF8(buf_, verb);
  buf_ += '(';
  if (IsNilError(arg)) {
    buf_ += "<nil>";
  } else {
    buf_ += arg.TypeName();
    buf_ += '=';
    printValue(arg, 'v');
  }
  buf_ += ')';
}

void Printer::fmtBool(const Arg& arg, bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    pad(v ? "true" : "false");
  } else {
    badVerb(arg, verb);
  }
}

void Printer::fmtIntegerVerb(const Arg& arg, uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        fmt0x64(v, true);
      } else {
        fmtInteger(v, 10, is_signed, verb, kLowerHex);
      }
      break;
    case 'd':
      fmtInteger(v, 10, is_signed, verb, kLowerHex);
      break;
    case 'b':
      fmtInteger(v, 2, is_signed, verb, kLowerHex);
      break;
    case 'o':
    case 'O':
      fmtInteger(v, 8, is_signed, verb, kLowerHex);
      break;
    case 'x':
      fmtInteger(v, 16, is_signed, verb, kLowerHex);
      break;
    case 'X':
      fmtInteger(v, 16, is_signed, verb, kUpperHex);
      break;
    case 'c':
      fmtC(v);
      break;
    case 'q':
      fmtQc(v);
      break;
    case 'U':
      fmtUnicode(v);
      break;
    default:
      badVerb(arg, verb);
      break;
  }
}

void Printer::fmtFloatVerb(const Arg& arg, double v, char32_t verb) {
  switch (verb) {
    case 'v':
      fmtFloat(v, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmtFloat(v, static_cast<char>(verb), -1);
      break;
    case 'f':
    case 'e':
    case 'E':
      fmtFloat(v, static_cast<char>(verb), 6);
      break;
    case 'F':
      fmtFloat(v, 'f', 6);
      break;
    default:
      badVerb(arg, verb);
      break;
  }
}

void Printer::fmtStringVerb(const Arg& arg, const std::string& s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        fmtQ(s);
      } else {
        fmtS(s);
      }
      break;
    case 's':
      fmtS(s);
      break;
    case 'x':
      fmtSbx(s, kLowerHex);
      break;
    case 'X':
      fmtSbx(s, kUpperHex);
      break;
    case 'q':
      fmtQ(s);
      break;
    case 'c':
      // Arg(char) stores a one-character text; let %c print it.
      if (!s.empty() && DecodeUTF8(s, 0).length == s.size()) {
        pad(s);
      } else {
        badVerb(arg, verb);
      }
      break;
    default:
      badVerb(arg, verb);
      break;
  }
}

void Printer::fmtErrorVerb(const Arg& arg, const Error& e, char32_t verb) {
  if (verb == 'w') verb = 'v';
  if (verb == 'v' && f_.sharp_v) {
    // Go syntax of an errors.New value; the flags apply to the text.
    buf_ += "&errors.errorString{s:";
    fmtQ(e.Message());
    buf_ += '}';
    return;
  }
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      fmtStringVerb(arg, e.Message(), verb);
      break;
    default:
      // Go prints the errorString struct the pointer leads to, whose one
      // field (the text) does not suit the verb.
      buf_ += "&{";
      badVerb(Arg(e.Message()), verb);
      buf_ += '}';
      break;
  }
}

void Printer::fmtListVerb(const std::vector<std::string>& list, char32_t verb) {
  if (f_.sharp_v) {
    buf_ += "[]string{";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) buf_ += ", ";
      printValue(Arg(list[i]), verb);
    }
    buf_ += '}';
    return;
  }
  buf_ += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) buf_ += ' ';
    printValue(Arg(list[i]), verb);
  }
  buf_ += ']';
}

void Printer::printValue(const Arg& arg, char32_t verb) {
  const Arg::Value& v = arg.value();
  if (auto* i = std::get_if<int64_t>(&v)) {
    fmtIntegerVerb(arg, static_cast<uint64_t>(*i), true, verb);
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    fmtIntegerVerb(arg, *u, false, verb);
  } else if (auto* d = std::get_if<double>(&v)) {
    fmtFloatVerb(arg, *d, verb);
  } else if (auto* b = std::get_if<bool>(&v)) {
    fmtBool(arg, *b, verb);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    fmtStringVerb(arg, *s, verb);
  } else if (auto* e = std::get_if<Error>(&v)) {
    if (e->ok()) {
      if (verb == 'v') {
        pad("<nil>");
      } else {
        badVerb(arg, verb);
      }
    } else {
      fmtErrorVerb(arg, *e, verb);
    }
  } else if (auto* list = std::get_if<std::vector<std::string>>(&v)) {
    if (verb == 'w') {
      badVerb(arg, verb);
    } else {
      fmtListVerb(*list, verb);
    }
  }
}

void Printer::printArg(const Arg& arg, char32_t verb) {
  if (IsNilError(arg)) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      badVerb(arg, verb);
    }
    return;
  }
  switch (verb) {
    case 'T':
      fmtS(arg.TypeName());
      return;
    case 'p':
      badVerb(arg, verb);
      return;
    default:
      break;
  }
  printValue(arg, verb);
}

}  // namespace vantrel::base::internal::fmt
