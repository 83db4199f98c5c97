#pragma once

// A fresh private directory under the system's temporary directory,
// removed with everything in it when the object goes.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantrel::sys {

class TempDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // Creates "<tmp>/<prefix>XXXXXX" with mode 0700 ($TMPDIR, else /tmp).
  base::Error Create(std::string_view prefix);
  // The directory; empty before Create succeeded.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantrel::sys
