#pragma once

// The command line: dispatches the command word to its handler, prints the
// usage text and the version, and maps errors to exit statuses
// (0 success, 1 a failed command, 2 a usage or flag error).

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::app {

// Where a command writes its results and the program its errors.
struct Streams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  static Streams Standard();
};

// The five-line usage text, without a final line break.
std::string UsageText();

// Runs the program with the arguments after the program name and returns
// the exit status, or kStartAgain.
int Main(std::span<const std::string> args, const Streams& io);

// What Main returns when the command asks for the program to start again
// in this process (`run` after a restart that keeps jobs, SIGHUP): no
// exit status, main() calls StartAgain.
inline constexpr int kStartAgain = 256;

// Replaces the program with `program` (the name it was started by) and
// `args`, the arguments after it (sys::ReplaceProgram). Returns only when
// that fails: it writes the error and returns exit status 1.
int StartAgain(const std::string& program, std::span<const std::string> args, const Streams& io);

}  // namespace vantrel::app
