#pragma once

// The service log: one key=value text line per record, in the form
//   time=2026-12-14T05:04:50.123+01:00 level=INFO msg="vantrel-runner started" url=https://x
// Records below INFO are not written. Values that are empty or hold a
// blank, "=", a double quote or an unprintable character are quoted with
// backslash escapes; numbers and booleans are written plainly, an error as
// its text.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/mutex.h"

namespace vantrel::base {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

using LogField = std::pair<std::string_view, Arg>;

class Logger {
 public:
  // Writes whole lines to `sink` (one call per line, newline included).
  explicit Logger(std::function<void(std::string_view)> sink);

  void Log(Level level, std::string_view msg, std::initializer_list<LogField> fields = {});
  void Debug(std::string_view msg, std::initializer_list<LogField> fields = {}) {
    Log(Level::kDebug, msg, fields);
  }
  void Info(std::string_view msg, std::initializer_list<LogField> fields = {}) {
    Log(Level::kInfo, msg, fields);
  }
  void Warn(std::string_view msg, std::initializer_list<LogField> fields = {}) {
    Log(Level::kWarn, msg, fields);
  }
  void Error(std::string_view msg, std::initializer_list<LogField> fields = {}) {
    Log(Level::kError, msg, fields);
  }

 private:
  std::function<void(std::string_view)> sink_;
  Mutex mu_;  // keeps lines whole when tasks log at once
};

// Formats one record as a line (newline included); `now` is the local time.
std::string FormatLogLine(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                          std::initializer_list<LogField> fields);

}  // namespace vantrel::base
