#include "base/log.h"

// The line format is that of Go's log/slog TextHandler with the time in
// local time: time=<RFC 3339, milliseconds> level=<LEVEL> msg=<message>
// then key=value pairs. Texts are quoted (base::Quote, Go's strconv.Quote)
// when slog would quote them.

#include <ctime>
#include <utility>

#include "base/format_internal.h"
#include "base/time.h"
#include "base/utf8.h"

namespace vantrel::base {

namespace {

// Go's slog Level.String(): the nearest named level below, with the
// distance when the level lies between two names ("INFO+2").
std::string levelName(Level level) {
  const int v = static_cast<int>(level);
  auto name = [](const char* base, int delta) {
    std::string out = base;
    if (delta != 0) out += Format("%+d", delta);
    return out;
  };
  if (v < static_cast<int>(Level::kInfo)) return name("DEBUG", v - static_cast<int>(Level::kDebug));
  if (v < static_cast<int>(Level::kWarn)) return name("INFO", v - static_cast<int>(Level::kInfo));
  if (v < static_cast<int>(Level::kError)) return name("WARN", v - static_cast<int>(Level::kWarn));
  return name("ERROR", v - static_cast<int>(Level::kError));
}

// slog's rule: quote a text that is empty or holds a blank, "=", a double
// quote, a control character, invalid UTF-8, U+FFFD, or a character that is
// a space or cannot be printed. A backslash alone does not need quotes.
// Unlike slog, DEL (0x7F) is quoted too: it cannot be printed.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    // What Quote would not write as it stands: an invalid byte (a \x
    // escape) or a character IsPrint refuses, which every non-ASCII space
    // (U+0085, U+00A0, U+2000...) is. U+FFFD it would print.
    const DecodedUTF8 d = DecodeUTF8(s, i);
    if (!d.ok() || d.code_point == kReplacementChar || !internal::fmt::IsPrint(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

void appendValue(std::string& out, const Arg& value) {
  const Arg::Value& v = value.value();
  std::string text = FormatArgs("%+v", std::span<const Arg>(&value, 1));
  const bool plain = std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v) ||
                     std::holds_alternative<double>(v) || std::holds_alternative<bool>(v);
  if (plain) {
    out += text;
  } else {
    appendText(out, text);
  }
}

// "2026-12-14T06:04:50.123+01:00", or "...Z" when the offset is zero, as
// Go's time.RFC3339 with the fraction cut to milliseconds.
void appendTime(std::string& out, std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  const auto ms = std::chrono::floor<milliseconds>(now).time_since_epoch().count();
  const auto secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const auto millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  const LocalTime local = ToLocalTime(secs);
  const std::tm& tm = local.tm;
  out += Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  const long offset = local.offset;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  long zone = offset / 60;  // minutes
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  out += Format("%02d:%02d", zone / 60, zone % 60);
}

}  // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                          std::initializer_list<LogField> fields) {
  std::string line = "time=";
  appendTime(line, now);
  line += " level=";
  line += levelName(level);
  line += " msg=";
  appendText(line, msg);
  for (const LogField& field : fields) {
    line += ' ';
    appendText(line, field.first);
    line += '=';
    appendValue(line, field.second);
  }
  line += '\n';
  return line;
}

Logger::Logger(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<LogField> fields) {
  if (level < Level::kInfo || !sink_) return;
  try {
    std::string line = FormatLogLine(std::chrono::system_clock::now(), level, msg, fields);
    MutexLock lock(mu_);
    sink_(line);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace vantrel::base
