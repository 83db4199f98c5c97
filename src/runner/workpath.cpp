/*
 * Decides where a relative path lands under a directory and refuses it when that place is
 * elsewhere. A lexical check on the cleaned text comes first and needs no file system; the real
 * tree is consulted after it, with resolved paths compared to the resolved root. Reading resolves
 * the complete path, so the target must exist, while writing walks the parents one at a time
 * because the tail may be missing. Refusals carry an Outside detail, which sets them apart from
 * file system errors.
 */
#include "runner/workpath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/fs.h"

namespace vantrel::runner {

namespace {

// The views point into the caller's text, which must outlive the result. Empty elements are
// skipped, so "/a//b/" gives "a" and "b".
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

// realpath(3) with an error value; ENOENT stays recognisable by IsNotExist.
base::Result<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return base::OsError("resolve", path, errno);
  return std::string(buf);
}

// True when the absolute, resolved `path` is `root` or lies below it.
bool within(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // A shared prefix is not enough: with root "/w/a", the path "/w/ab" matches all four characters
  // but has 'b' where a separator must follow.
  return path.size() == root.size() || path[root.size()] == '/';
}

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
      // Only a real name can be cancelled, so "a/../../b" first drops "a", then keeps the second
      // ".." and yields "../b".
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
  std::string cleaned = CleanPath(path);
  return cleaned != ".." && cleaned.rfind("../", 0) != 0;
}

base::Result<std::string> ResolveInside(const std::string& dir, std::string_view path) {
  if (!IsLocalPath(path)) return outside(path);
  auto root = realPath(dir);
  if (!root.ok()) return root.error();
  // Cleaning before joining settles ".." by text, so realpath never applies it to the target of a
  // link.
  auto resolved = realPath(base::JoinPath(*root, CleanPath(path)));
  if (!resolved.ok()) return resolved.error();
  if (!within(*root, *resolved)) return outside(path);
  return std::move(resolved).value();
}

base::Result<std::string> ResolveForWrite(const std::string& dir, std::string_view path) {
  if (!IsLocalPath(path)) return outside(path);
  std::string cleaned = CleanPath(path);
  if (cleaned == ".") {
    return base::Error(base::Format("path %q names the directory itself", path), std::make_shared<Outside>());
  }
  auto root = realPath(dir);
  if (!root.ok()) return root.error();

  std::vector<std::string_view> elems = splitElements(cleaned);
  std::string cur = *root;
  size_t i = 0;
  // Stops before the last element, which is appended unexamined. For "a/b/c" with only "a"
  // present, the walk breaks at "b" and the loop below appends "b" and "c".
  for (; i + 1 < elems.size(); ++i) {
    std::string next = base::JoinPath(cur, elems[i]);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // the rest is created below, as plain directories
      return base::OsError("lstat", next, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      // A dangling link could be made to point anywhere later; refuse it.
      auto target = realPath(next);
      if (!target.ok() || !within(*root, *target)) return outside(path);
      // Continuing from the resolved target keeps `cur` free of links, so later elements are
      // checked where they really are.
      next = std::move(target).value();
    }
    cur = std::move(next);
  }
  for (; i < elems.size(); ++i) cur = base::JoinPath(cur, elems[i]);
  return cur;
}

bool PassesThroughSymlink(const std::string& dir, std::string_view cleaned) {
  // `dir` itself is never examined; the first lstat is on its first child.
  std::string cur = dir;
  for (std::string_view elem : splitElements(cleaned)) {
    cur = base::JoinPath(cur, elem);
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) return false;  // nothing further exists
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

}  // namespace vantrel::runner
