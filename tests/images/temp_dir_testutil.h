#pragma once

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/fs.h"

namespace vantrel::testing {

class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("TMPDIR");
    std::string tmpl = std::string(root != nullptr && *root != '\0' ? root : "/tmp") +
                       "/vantrel-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { (void)base::RemoveAll(path_); }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

}  // namespace vantrel::testing
