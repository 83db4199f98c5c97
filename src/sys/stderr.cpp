/*
 * Builds a logger that passes each line to descriptor 2.
 */
#include "sys/stderr.h"

#include "sys/file.h"

namespace vantrel::sys {

base::Logger StderrLogger() {
  return base::Logger([](std::string_view line) { (void)WriteAll(2, line, "stderr"); });
}

}  // namespace vantrel::sys
