
#include <atomic>
#include <string>

#include "base/format.h"
#include "images/text.h"
#include "runnercfg/settings.h"
#include "sys/fs.h"
#include "sys/host.h"

namespace vantrel::runnercfg {

namespace {

// The directory of a preset's Dockerfile below <dir>/presets: the name
// with every "/" replaced by "__". Names that would leave that directory
// or not name a directory of their own are refused.
base::Result<std::string> presetDirName(const std::string& name) {
  std::string dir = images::ReplaceAll(name, "/", "__");
  if (dir.empty() || dir == "." || dir == ".." || dir.find('\0') != std::string::npos ||
      dir.find('\\') != std::string::npos) {
    return base::Errorf("preset %q: the name cannot be used as a directory name", name);
  }
  return dir;
}

// A temporary file name in the Dockerfile's directory that no other writer
// in this or another process uses at the same time.
std::string tempPath(const std::string& dir) {
  static std::atomic<uint64_t> counter{0};
  return base::Format("%s/.Dockerfile.tmp-%d-%d", dir, sys::ProcessId(), counter.fetch_add(1));
}

}  // namespace

base::Result<images::OverrideMap> Settings::Overrides(const std::string& dir,
                                                      const images::OverrideMap& baseMap) const {
  images::OverrideMap out = baseMap;
  for (const Preset& p : Presets) {
    images::Override ov{.Image = p.Image, .Dockerfile = "", .From = p.From};
    if (!p.Dockerfile.empty()) {
      auto sub = presetDirName(p.Name);
      if (!sub) return sub.error();
      const std::string presetDir = sys::JoinPath(sys::JoinPath(dir, "presets"), *sub);
      if (auto err = sys::MkdirAll(presetDir, 0755); !err.ok()) return err;
      const std::string path = presetDir + "/Dockerfile";
      if (auto err = sys::WriteFileAtomic(path, tempPath(presetDir), p.Dockerfile + "\n", 0644); !err.ok()) {
        return err;
      }
      ov.Dockerfile = path;
    }
    out[p.Name] = std::move(ov);
  }
  return out;
}

}  // namespace vantrel::runnercfg
