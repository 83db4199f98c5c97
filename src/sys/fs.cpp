/*
 * Builds the errors and path strings that the per-system file code shares. An errno value becomes
 * message text, and ENOENT and EEXIST also attach a tag type that the predicates look up later, so
 * callers never compare text. The path helpers work on text alone, know only "/" as separator and
 * never touch the disk.
 */
#include "sys/fs.h"

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "sys/errtext.h"
#include "sys/file.h"

namespace vantrel::sys {

using base::Error;
using base::ErrorDetail;
using base::Format;
using base::HasNul;

namespace {

// Mark errors that came from ENOENT and EEXIST so IsNotExist and
// IsExist can find them.
struct NotExist : ErrorDetail {};
struct Exist : ErrorDetail {};

}  // namespace

Error OsError(std::string_view op, std::string_view path, int errnum) {
  std::string msg = Format("%s %s: %s", op, path, LowerErrnoText(errnum));
  if (errnum == ENOENT) return Error(std::move(msg), std::make_shared<NotExist>());
  if (errnum == EEXIST) return Error(std::move(msg), std::make_shared<Exist>());
  return Error(std::move(msg));
}

Error RefuseNul(std::string_view op, std::string_view path) {
  if (!HasNul(path)) return Error();
  return Error(Format("%s %q: path holds a NUL byte", op, path));
}

bool IsNotExist(const Error& err) { return err.As<NotExist>() != nullptr; }

bool IsExist(const Error& err) { return err.As<Exist>() != nullptr; }

// Trailing slashes go first, so "/a//b/" is cut to "/a//b", then "/a/", and gives "/a"; "/" stays
// "/".
std::string Dir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  // Exactly one slash ends up at the joint: "a/" and "//b" give "a/b". An absolute `b` is still
  // placed under `a`.
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

base::Error MakePrivateDir(const std::string& dir) {
  if (auto err = sys::MkdirAll(dir, 0700); !err.ok()) return err;
  return sys::RestrictMode(dir, 0700);
}

}  // namespace vantrel::sys
