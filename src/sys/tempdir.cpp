#include "sys/tempdir.h"

#include "sys/fs.h"

namespace vantrel::sys {

TempDir::~TempDir() {
  if (!path_.empty()) (void)RemoveAll(path_);  // a destructor has nobody to tell
}

}  // namespace vantrel::sys
