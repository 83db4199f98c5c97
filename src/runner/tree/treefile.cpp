// runner/tree/treefile.h, written once: resolving, walking down from the
// root, the order of the steps and their errors. What each step does to
// the file system is the system's own primitive (treefile_internal.h;
// treefile_posix.cpp, treefile_windows.cpp).

#include "runner/tree/treefile.h"

#include <cerrno>
#include <memory>

#include "base/format.h"
#include "runner/tree/treefile_internal.h"
#include "sys/crypto.h"
#include "sys/file.h"
#include "sys/fs.h"

namespace vantrel::runner::tree {

namespace treefile_internal {

namespace {

// Carries what was found inside the error, so that IsNotRegularFile and IsDirectoryNotFile
// recognise it by type and not by its message text.
struct NotRegularDetail : base::ErrorDetail {
  explicit NotRegularDetail(Found f) : found(f) {}
  Found found;
};

}  // namespace

base::Error NotRegular(const std::string& shown, Found found) {
  return base::Error(base::Format("%s: not a regular file", shown),
                     std::make_shared<NotRegularDetail>(found));
}

// "a/b/c" gives {"a/b", "c"} and "c" gives {".", "c"}. PathElements turns that "." into no
// elements, so the parent is then the root itself.
std::pair<std::string, std::string> SplitLast(const std::string& rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string::npos) return {".", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

std::vector<std::string> PathElements(std::string_view rel) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t slash = rel.find('/', pos);
    // The last element has no slash after it and ends with the string; pos then lands one past the
    // end and stops the loop. For "a//b", pos goes 0, 2, 3, 5, and the empty element at 2 is
    // dropped.
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view elem = rel.substr(pos, slash - pos);
    pos = slash + 1;
    if (!elem.empty() && elem != ".") out.emplace_back(elem);
  }
  return out;
}

}  // namespace treefile_internal

namespace {

using treefile_internal::MissingDirs;
using treefile_internal::NotRegular;
using treefile_internal::SplitLast;
using treefile_internal::TreeDir;

// Opens the directory `rel` (clean, relative, "." for the root) below
// `root`, one element at a time without following a link.
base::Result<TreeDir> openTreeDir(const std::string& root, const std::string& rel, MissingDirs missing) {
  auto dir = treefile_internal::OpenRoot(root);
  if (!dir.ok()) return dir.error();
  for (const std::string& elem : treefile_internal::PathElements(rel)) {
    // Extended before the call, because OpenSubdir names dir.shown in its errors and does not add
    // `elem` itself.
    dir->shown = sys::JoinPath(dir->shown, elem);
    if (auto err = treefile_internal::OpenSubdir(*dir, elem, missing); !err.ok()) return err;
  }
  return dir;
}

// The parent directory of a place to create, opened, and the name in it.
struct NewPlace {
  TreeDir dir;
  std::string name;
  std::string shown;
};

// FinalLink::keep leaves a link in the last element unresolved, so the callers act on the link and
// not on its target. Only the parent is opened; nothing is said about whether the name in it
// exists.
base::Result<NewPlace> openParent(const std::string& root, std::string_view path, TreeView view,
                                  MissingDirs missing = MissingDirs::create) {
  auto rel = ResolveInTree(root, path, view, FinalLink::keep);
  if (!rel.ok()) return rel.error();
  auto [parent, name] = SplitLast(*rel);
  auto dir = openTreeDir(root, parent, missing);
  if (!dir.ok()) return dir.error();
  // Built before the return below moves the directory, and its `shown`, out of `dir`.
  std::string shown = sys::JoinPath(dir->shown, name);
  return NewPlace{std::move(dir).value(), name, std::move(shown)};
}

// A name for a temporary file that nobody can guess in advance.
std::string temporaryName() {
  const std::string_view chars = treefile_internal::kTemporaryNameChars;
  // Zeroed so that the name is built from defined bytes even when RandomBytes fails.
  unsigned char bytes[12] = {};
  (void)sys::RandomBytes(bytes, sizeof bytes);  // on failure the exclusive create still holds
  std::string name = ".vantrel-copy-";
  // The remainder keeps the index inside the alphabet: with 62 characters, byte 200 picks index
  // 14, "o".
  for (unsigned char b : bytes) name += chars[b % chars.size()];
  return name;
}

}  // namespace

bool IsNotRegularFile(const base::Error& err) {
  return err.As<treefile_internal::NotRegularDetail>() != nullptr;
}

bool IsDirectoryNotFile(const base::Error& err) {
  const auto* detail = err.As<treefile_internal::NotRegularDetail>();
  return detail != nullptr && detail->found == treefile_internal::Found::directory;
}

base::Result<TreeFile> OpenRegularInTree(const std::string& root, std::string_view path, TreeView view) {
  auto rel = ResolveInTree(root, path, view, FinalLink::follow);
  if (!rel.ok()) return rel.error();
  // The path resolved to the root, which has no parent within the tree to open it from, so it is
  // reported as a directory straight away.
  if (*rel == ".") return NotRegular(root, treefile_internal::Found::directory);
  auto [parent, name] = SplitLast(*rel);
  // Reading must not change the tree, so a missing parent is an error here and is not created.
  auto dir = openTreeDir(root, parent, MissingDirs::fail);
  if (!dir.ok()) return dir.error();
  return treefile_internal::OpenRegularAt(*dir, name, sys::JoinPath(dir->shown, name));
}

base::Result<sys::UniqueFd> CreateInTree(const std::string& root, std::string_view path, TreeView view,
                                         mode_t mode) {
  auto place = openParent(root, path, view);
  if (!place.ok()) return place.error();
  // CreateAt is exclusive and fails on a name that exists, so the name has to be cleared first.
  // "open" is the operation named when a directory stands there.
  if (auto err = treefile_internal::RemoveAt(place->dir, place->name, place->shown, "open"); !err.ok())
    return err;
  return treefile_internal::CreateAt(place->dir, place->name, mode, place->shown);
}

base::Error RemoveInTree(const std::string& root, std::string_view path, TreeView view) {
  auto place = openParent(root, path, view, MissingDirs::fail);
  // When a parent directory is missing, the file is gone too, which counts as success.
  // MissingDirs::fail keeps a removal from creating directories on its way.
  if (!place.ok()) return sys::IsNotExist(place.error()) ? base::Error() : place.error();
  return treefile_internal::RemoveAt(place->dir, place->name, place->shown, "remove");
}

base::Error WriteFileInTree(const std::string& root, std::string_view path, TreeView view,
                            std::string_view data, mode_t mode) {
  auto fd = CreateInTree(root, path, view, mode);
  if (!fd.ok()) return fd.error();
  // The path as the caller gave it, unlike errors from CreateInTree, which name the resolved
  // place.
  std::string shown = sys::JoinPath(root, path);
  if (auto err = sys::WriteAll(fd->get(), data, shown); !err.ok()) return err;
  // Closed explicitly, because a destructor could not report a failed close.
  if (fd->Close() != 0) return sys::OsError("close", shown, errno);
  return base::Error();
}

// A non-empty `tmp` means that a temporary file exists and this object must remove it.
struct StagedFile::Impl {
  TreeDir dir;      // held until the rename
  std::string tmp;  // empty once committed or discarded
  std::string name;
  std::string shown;

  // Runs before the members are destroyed, so `dir` is still open for the removal.
  ~Impl() {
    if (!tmp.empty()) treefile_internal::RemoveQuietly(dir, tmp);
  }
};

StagedFile::StagedFile() = default;
// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from object
// holds no Impl, so the temporary file has one owner; assigning over a staged file removes the one
// it held.
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile& StagedFile::operator=(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

base::Error StagedFile::Commit() {
  // No Impl after default construction or a move; an empty `tmp` after an earlier Commit, whether
  // it succeeded or failed. A second call is therefore an error.
  if (!impl_ || impl_->tmp.empty()) return base::Error("rename: nothing staged");
  Impl& f = *impl_;
  if (auto err = treefile_internal::RenameAt(f.dir, f.tmp, f.name, f.shown); !err.ok()) {
    treefile_internal::RemoveQuietly(f.dir, f.tmp);
    // Already cleaned up, so the destructor must not try that name again.
    f.tmp.clear();
    return err;
  }
  // The rename used up the temporary name; clearing it keeps the destructor from removing whatever
  // might stand there later.
  f.tmp.clear();
  return base::Error();
}

base::Result<StagedFile> StageInTree(const std::string& root, std::string_view path, TreeView view,
                                     mode_t mode, const FillFunc& fill, Durability durability) {
  auto place = openParent(root, path, view);
  if (!place.ok()) return place.error();
  StagedFile staged;
  staged.impl_ = std::make_unique<StagedFile::Impl>();
  StagedFile::Impl& f = *staged.impl_;
  f.dir = std::move(place->dir);
  f.name = place->name;
  f.shown = place->shown;

  std::string tmp;
  std::string tmp_shown;
  // A placeholder that the first pass of the loop overwrites.
  base::Result<sys::UniqueFd> out = base::Error("no attempt");
  // A name that is taken (by chance, or by a file planted to catch ours)
  // is never reused: another random name is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = temporaryName();
    tmp_shown = sys::JoinPath(sys::Dir(f.shown), tmp);
    out = treefile_internal::CreateTemporaryAt(f.dir, tmp, mode, tmp_shown);
    // Only a taken name is worth another try; other errors end the loop at once. After 16 taken
    // names, the last error is returned below.
    if (out.ok() || !treefile_internal::NameTaken(f.dir, tmp, out.error())) break;
  }
  if (!out.ok()) return out.error();
  // Not set earlier, or a failed create would make the destructor remove a file that belongs to
  // someone else.
  f.tmp = tmp;  // from here on, a failure removes it (Impl's destructor)
  if (auto err = fill(out->get(), tmp_shown); !err.ok()) return err;
  // Synced before the close, while the descriptor is open, and so before Commit can give the
  // content its final name.
  if (treefile_internal::MustSync(durability)) {
    if (auto err = treefile_internal::SyncFile(out->get(), tmp_shown); !err.ok()) return err;
  }
  if (out->Close() != 0) return sys::OsError("close", tmp_shown, errno);
  return staged;
}

base::Error ReplaceInTree(const std::string& root, std::string_view path, TreeView view, mode_t mode,
                          const FillFunc& fill) {
  // The name is not touched until Commit, so a failure in `fill`, the sync or the close leaves the
  // old file in place.
  auto staged = StageInTree(root, path, view, mode, fill, Durability::synced);
  if (!staged.ok()) return staged.error();
  return staged->Commit();
}

}  // namespace vantrel::runner::tree
