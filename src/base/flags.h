#pragma once

// Command-line flags with Go's conventions: "-x", "--x", "-x=v", "--x=v",
// "-x v" (not for switches), parsing stops at the first non-flag argument
// or after "--". "-h", "-help" and "--help" ask for the flag list.
//
// Each command owns one FlagSet named after it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantrel::base {

// Attached to the error a command returns when the program should exit
// with `code` without writing its own error line (the flag parser has
// already written its message).
struct ExitRequest : ErrorDetail {
  explicit ExitRequest(int c) : code(c) {}
  int code;
};

// An error that asks the program to exit with `code` quietly.
Error ExitWith(int code, std::string message);

class FlagSet {
 public:
  // `out` receives messages and the flag list (standard error by default).
  explicit FlagSet(std::string name, std::function<void(std::string_view)> out = nullptr);

  // Defines flags. Targets must outlive Parse; they are set to their
  // defaults at once.
  void String(std::string_view name, std::string* target, std::string def, std::string help);
  void Bool(std::string_view name, bool* target, bool def, std::string help);
  void Int(std::string_view name, int64_t* target, int64_t def, std::string help);

  // Parses `args` (the words after the command). Returns an empty Error on
  // success; for -h/-help/--help writes the flag list and returns
  // ExitWith(0, ...); for an unknown flag or a bad value writes the message
  // and the flag list and returns ExitWith(2, message).
  Error Parse(std::span<const std::string> args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:" followed by each flag, sorted by name, with its
  // type, help text and non-empty default.
  std::string Usage() const;

 private:
  enum class Kind { kString, kBool, kInt };
  struct Flag {
    std::string name;
    Kind kind;
    std::string help;
    std::string def_text;
    void* target;
  };
  const Flag* find(std::string_view name) const;
  Error fail(std::string message);
  Error set(const Flag& f, std::string_view value);

  std::string name_;
  std::function<void(std::string_view)> out_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace vantrel::base
