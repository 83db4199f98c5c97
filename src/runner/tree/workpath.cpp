#include "runner/tree/workpath.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "sys/fs.h"

namespace vantrel::runner::tree {

namespace {

std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view elem = path.substr(0, slash);
    if (!elem.empty()) out.push_back(elem);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string joinElements(const std::vector<std::string>& elems) {
  std::string out;
  for (const auto& e : elems) {
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxLinks = 40;

// Marks errors of paths that break the rule.
struct Outside : base::ErrorDetail {};

base::Error outside(std::string_view path) {
  return base::Error(base::Format("path %q leaves the directory", path), std::make_shared<Outside>());
}

}  // namespace

bool IsOutsidePath(const base::Error& err) { return err.As<Outside>() != nullptr; }

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view elem : splitElements(path)) {
    if (elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // "..\0" is an ordinary name to the rule but ".." to the system call.
  if (base::HasNul(path)) return false;
#if defined(_WIN32)
  // Windows reads "\\" as a separator too, "C:" as a drive, and "name:x" as
  // a file's alternate data stream: none of them may get past the rule.
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
#endif
  std::string cleaned = CleanPath(path);
  return cleaned != ".." && cleaned.rfind("../", 0) != 0;
}

base::Result<std::string> ResolveInTree(const std::string& dir, std::string_view path, TreeView view,
                                        FinalLink final_link) {
  if (!IsLocalPath(path)) return outside(path);
  if (auto err = sys::RefuseNul("resolve", dir); !err.ok()) return err;
  const std::string clean_mount = view.mount.empty() ? std::string() : CleanPath(view.mount);
  const std::string clean_path = CleanPath(path);
  std::vector<std::string> mount;
  for (std::string_view e : splitElements(clean_mount)) mount.emplace_back(e);
  std::deque<std::string> pending;
  for (std::string_view e : splitElements(clean_path)) pending.emplace_back(e);

  std::vector<std::string> cur;  // the place reached so far, below `dir`
  // Above `dir` on the way to the mount point: how many of the mount's
  // elements are still to come back down (an absolute link target starts
  // at "/").
  size_t above = 0;
  // With FinalLink::keep, cur[missing_from...] do not exist yet; they will
  // be created as directories, so they are not examined.
  size_t missing_from = std::string::npos;
  int links = 0;

  while (!pending.empty()) {
    std::string elem = std::move(pending.front());
    pending.pop_front();
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (above > 0 || cur.empty()) {
        if (mount.empty()) return outside(path);
        if (above < mount.size()) ++above;  // the parent of "/" is "/"
        continue;
      }
      cur.pop_back();
      if (missing_from != std::string::npos && cur.size() <= missing_from) missing_from = std::string::npos;
      continue;
    }
    if (above > 0) {
      // Anywhere but down towards the mount point is outside the tree.
      if (elem != mount[mount.size() - above]) return outside(path);
      --above;
      continue;
    }
    cur.push_back(std::move(elem));
    if (missing_from != std::string::npos) continue;
    if (pending.empty() && final_link == FinalLink::keep) break;

    std::string full = sys::JoinPath(dir, joinElements(cur));
    auto type = sys::TypeOf(full);
    if (!type) {
      if (sys::IsNotExist(type.error()) && final_link == FinalLink::keep) {
        missing_from = cur.size() - 1;
        continue;
      }
      return type.error();
    }
    if (*type == sys::EntryType::link) {
      if (++links > kMaxLinks) return sys::OsError("resolve", sys::JoinPath(dir, path), ELOOP);
      auto link = sys::ReadLink(full);
      if (!link) return link.error();
      std::string target = std::move(link).value();
      if (target.empty()) return sys::OsError("readlink", full, ENOENT);
      cur.pop_back();
      if (target.front() == '/') {
        if (mount.empty()) return outside(path);
        cur.clear();
        above = mount.size();
      }
      auto elems = splitElements(target);
      for (auto it = elems.rbegin(); it != elems.rend(); ++it) pending.emplace_front(*it);
      continue;
    }
    if (*type != sys::EntryType::dir && !pending.empty()) {
      return sys::OsError(final_link == FinalLink::keep ? "mkdir" : "stat", full, ENOTDIR);
    }
  }
  if (above > 0) return outside(path);
  if (cur.empty()) {
    if (final_link == FinalLink::follow) return std::string(".");
    return base::Error(base::Format("path %q names the directory itself", path), std::make_shared<Outside>());
  }
  return joinElements(cur);
}

bool PassesThroughSymlink(const std::string& dir, std::string_view cleaned) {
  std::string cur = dir;
  for (std::string_view elem : splitElements(cleaned)) {
    cur = sys::JoinPath(cur, elem);
    auto type = sys::TypeOf(cur);
    if (!type) return false;  // nothing further exists
    if (*type == sys::EntryType::link) return true;
  }
  return false;
}

}  // namespace vantrel::runner::tree
