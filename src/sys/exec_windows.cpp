/*
 * Reports failure on every call, naming the program, and leaves the process running.
 */
#include "base/format.h"
#include "sys/exec.h"

namespace vantrel::sys {

base::Error ReplaceProgram(const std::string& program, const std::vector<std::string>&) {
  return base::Errorf("exec %s: not supported on Windows", program);
}

}  // namespace vantrel::sys
