#include "base/tempdir.h"

#include "base/fs.h"

namespace vantrel::base {

TempDir::~TempDir() {
  if (!path_.empty()) (void)RemoveAll(path_);  // a destructor has nobody to tell
}

}  // namespace vantrel::base
