// The check of a command's texts that both platforms make before starting
// a program.

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "sys/process.h"

namespace vantrel::sys {

using base::Error;
using base::Errorf;
using base::HasNul;

Error CheckCommandText(const Command& cmd) {
  if (HasNul(cmd.program)) return Errorf("exec: %q: the program name holds a NUL byte", cmd.program);
  for (size_t i = 0; i < cmd.args.size(); ++i) {
    if (HasNul(cmd.args[i])) return Errorf("exec: %s: argument %d holds a NUL byte", cmd.program, i + 1);
  }
  for (const auto& entry : cmd.env) {
    // Only the name: the value may be a secret.
    if (HasNul(entry)) {
      return Errorf("exec: %s: environment entry %q holds a NUL byte", cmd.program,
                    entry.substr(0, std::min(entry.find('='), entry.find('\0'))));
    }
  }
  if (HasNul(cmd.dir)) return Errorf("exec: %s: working directory %q holds a NUL byte", cmd.program, cmd.dir);
  return Error();
}

}  // namespace vantrel::sys
