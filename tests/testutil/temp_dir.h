#pragma once

// A fresh private directory under the system's temporary directory
// ($TMPDIR or /tmp; the user's temporary folder on Windows), removed with
// everything in it when the object goes away.

#include <stdexcept>
#include <string>
#include <string_view>

#include "sys/tempdir.h"

namespace vantrel::testutil {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantrel-test-") {
    if (base::Error err = dir_.Create(prefix); !err.ok()) throw std::runtime_error(err.Message());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  // "<dir>/<rel>": Windows takes the forward slash as a separator too.
  std::string operator/(const std::string& rel) const { return path() + "/" + rel; }

 private:
  sys::TempDir dir_;
};

}  // namespace vantrel::testutil
