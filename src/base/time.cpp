/*
 * Converts between system clock readings, RFC 3339 text and a Time, which holds UTC seconds,
 * nanoseconds and a separate zone offset. Parsing subtracts the offset to reach UTC and formatting
 * adds it back, so the text keeps its wall clock. Seconds are rounded down, so nanoseconds stay
 * within 0 to 999999999 even before 1970. The nanosecond formatter trims the output of the
 * fixed-width one.
 */
#include "base/time.h"

#include <ctime>

#include "base/format.h"

namespace vantrel::base {

namespace {

using namespace std::chrono;

// Rounds toward negative infinity, where plain division rounds toward zero: second -1 falls on day
// -1, which leaves 86399, or 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int localOffset(int64_t unix_seconds) {
  return static_cast<int>(ToLocalTime(static_cast<std::time_t>(unix_seconds)).offset);
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Time::FromSystem(system_clock::time_point tp) {
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  // One nanosecond before the epoch becomes second -1 with 999999999 nanoseconds.
  int64_t s = floorDiv(ns, 1'000'000'000);
  return Time(s, static_cast<int32_t>(ns - s * 1'000'000'000), 0);
}

Time Time::LocalFromSystem(system_clock::time_point tp) {
  Time t = FromSystem(tp);
  t.offset_ = localOffset(t.seconds_);
  return t;
}

system_clock::time_point Time::ToSystem() const {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(seconds_) + nanoseconds(nanos_)));
}

std::string Time::FormatRFC3339Fixed(int frac_digits) const {
  int64_t local = seconds_ + offset_;
  int64_t day = floorDiv(local, 86400);
  int64_t sod = local - day * 86400;
  year_month_day ymd{sys_days{days{day}}};
  std::string out = Format("%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                           sod / 60 % 60, sod % 60);
  if (frac_digits > 0) {
    std::string frac = Format("%09d", nanos_);
    out += "." + frac.substr(0, static_cast<size_t>(frac_digits > 9 ? 9 : frac_digits));
  }
  if (offset_ == 0) return out + "Z";
  int off = offset_ < 0 ? -offset_ : offset_;
  return out + Format("%c%02d:%02d", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

std::string Time::FormatRFC3339Nano() const {
  std::string out = FormatRFC3339Fixed(9);
  // Drop trailing zeros of the fraction, and the dot when nothing is left.
  size_t dot = out.find('.');
  // Nine digits were asked for, so the dot is present and the zone starts ten characters after it.
  size_t end = dot + 10;
  size_t last = end;
  while (last > dot + 1 && out[last - 1] == '0') --last;
  if (last == dot + 1) last = dot;
  return out.substr(0, last) + out.substr(end);
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Error(Format("parsing time %q: not RFC 3339", s)); };
  int y, mo, d, h, mi, sec;
  // The length test must come before the direct indexing: 19 characters of date and time plus at
  // least one for the zone.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad();
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit counts hundreds of millions, so ".5" gives 500000000. Digits past the
      // ninth are accepted but dropped, without rounding.
      if (pos - start < 9) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t day_count = sys_days{ymd}.time_since_epoch().count();
  // The fields are wall clock time, so an eastern offset is taken away: 03:04:05+01:00 is stored
  // as 02:04:05 UTC.
  int64_t secs = day_count * 86400 + h * 3600 + mi * 60 + sec - offset;
  return Time(secs, nanos, offset);
}

}  // namespace vantrel::base
