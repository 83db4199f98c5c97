#pragma once

// The process's standard error as the service log's sink.

#include "base/log.h"

namespace vantrel::sys {

// A logger writing to standard error: one write per line, so that lines
// of several processes sharing it do not mix; what cannot be written is
// lost.
base::Logger StderrLogger();

}  // namespace vantrel::sys
