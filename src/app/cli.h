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
// the exit status.
int Main(std::span<const std::string> args, const Streams& io);

}  // namespace vantrel::app
