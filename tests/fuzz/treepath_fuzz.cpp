// The path rule and the tree-file operations over a job's tree: any path
// text (NUL bytes, "..", "/", "\", long elements) over a scratch tree with
// random directories, files and links (relative, absolute, into the
// container's /workspace, to the host's own path of the tree and of a
// directory beside it). Nothing outside the tree may ever be opened,
// created, changed or removed, and what is read must be a file of the
// tree itself.
//
// The scratch area is /tmp/vantrel-fuzz-treepath-<pid>/a/b/c: `tree` is the
// job's tree; `outside` (beside it) and every level above it hold files
// whose names, contents and modes are checked after every operation.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "runner/tree/treefile.h"
#include "runner/tree/workpath.h"
#include "sys/fs.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

struct Scratch {
  std::string base;  // removed as a whole at exit
  std::string tree;
  std::string outside;
};

// Made once and never destroyed: the exit handler that removes the
// scratch area runs after static objects are gone.
const Scratch& scratch() {
  static const Scratch* s = [] {
    auto* out = new Scratch;
    out->base = "/tmp/vantrel-fuzz-treepath-" + std::to_string(::getpid());
    out->tree = out->base + "/a/b/c/tree";
    out->outside = out->base + "/a/b/c/outside";
    (void)sys::RemoveAll(out->base);
    FUZZ_CHECK(sys::MkdirAll(out->tree, 0755).ok(), "mkdir tree");
    FUZZ_CHECK(sys::MkdirAll(out->outside + "/dir", 0755).ok(), "mkdir outside");
    for (const std::string& p : {out->outside + "/secret", out->base + "/a/b/c/beside", out->base + "/a/top",
                                 out->base + "/root-file", out->outside + "/dir/deep"}) {
      FUZZ_CHECK(sys::WriteFile(p, "host " + p, 0600).ok(), "write sentinel");
    }
    std::atexit([] { (void)sys::RemoveAll(scratch().base); });
    return out;
  }();
  return *s;
}

// Every name below `dir` (links not followed) with its kind, mode and, for
// files, content; `skip` is left out.
using Snapshot = std::map<std::string, std::string>;

void snapshotInto(const std::string& dir, const std::string& skip, Snapshot& out) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      auto data = sys::ReadFile(p);
      what += ":" + (data.ok() ? *data : std::string("?"));
    }
    out[p] = what;
  }
}

Snapshot hostState() {
  Snapshot out;
  snapshotInto(scratch().base, scratch().tree, out);
  // Climbing out of the scratch area entirely would show at the top (/tmp
  // itself is left out: other programs come and go there).
  std::error_code ec;
  for (fs::directory_iterator it("/", ec), end; !ec && it != end; it.increment(ec)) {
    out["top:" + it->path().string()] = "";
  }
  return out;
}

// The inodes of the tree itself (links not followed).
std::set<std::pair<dev_t, ino_t>> treeInodes() {
  std::set<std::pair<dev_t, ino_t>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(scratch().tree, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0) out.insert({st.st_dev, st.st_ino});
  }
  return out;
}

// A link target: a random text, or one of the places a hostile job aims at.
std::string linkTarget(FuzzedDataProvider& in) {
  const Scratch& s = scratch();
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return s.outside;
    case 1:
      return s.outside + "/secret";
    case 2:
      return s.tree + "/" + in.ConsumeRandomLengthString(16);
    case 3:
      return "/workspace/" + in.ConsumeRandomLengthString(16);
    case 4:
      return "../outside/" + in.ConsumeRandomLengthString(8);
    case 5:
      return "/";
    case 6:
      return "..";
    default:
      return in.ConsumeRandomLengthString(32);
  }
}

// Fills the tree with up to 12 random entries made by the host itself
// (the tree's own content as a job would leave it).
void buildTree(FuzzedDataProvider& in) {
  const Scratch& s = scratch();
  (void)sys::RemoveAll(s.tree);
  FUZZ_CHECK(sys::MkdirAll(s.tree, 0755).ok(), "mkdir tree");
  const int entries = in.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < entries && in.remaining_bytes() > 0; ++i) {
    std::string name = in.ConsumeRandomLengthString(24);
    // Made with the host's calls: only names those calls read whole.
    if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/' ||
        name.find("..") != std::string::npos) {
      continue;
    }
    const std::string p = s.tree + "/" + name;
    (void)sys::MkdirAll(sys::Dir(p), 0755);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        (void)::mkdir(p.c_str(), 0755);
        break;
      case 1:
        (void)sys::WriteFile(p, "tree " + name, 0644);
        break;
      default: {
        std::string target = linkTarget(in);
        if (target.find('\0') == std::string::npos) (void)::symlink(target.c_str(), p.c_str());
      }
    }
  }
}

// A resolved place is a clean local path below the tree that passes
// through no link (with FinalLink::keep, its last element is not examined).
void checkResolved(const std::string& path, runner::tree::TreeView view, runner::tree::FinalLink final_link) {
  auto rel = runner::tree::ResolveInTree(scratch().tree, path, view, final_link);
  if (!rel.ok()) return;
  FUZZ_CHECK(rel->find('\0') == std::string::npos, "a resolved path holds a NUL byte");
  FUZZ_CHECK(runner::tree::IsLocalPath(*rel), "a resolved path is not local");
  FUZZ_CHECK(runner::tree::CleanPath(*rel) == *rel, "a resolved path is not clean");
  std::string through = *rel;
  if (final_link == runner::tree::FinalLink::keep) {
    auto slash = through.rfind('/');
    through = slash == std::string::npos ? "." : through.substr(0, slash);
  }
  FUZZ_CHECK(through == "." || !runner::tree::PassesThroughSymlink(scratch().tree, through),
             "a resolved path passes through a link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Scratch& s = scratch();
  buildTree(in);
  const runner::tree::TreeView view =
      in.ConsumeBool() ? runner::tree::kJobWorkspace : runner::tree::kRunnerTree;
  const std::string path = in.ConsumeRandomLengthString(512);
  const Snapshot before = hostState();
  const auto inodes = treeInodes();

  checkResolved(path, view, runner::tree::FinalLink::follow);
  checkResolved(path, view, runner::tree::FinalLink::keep);

  auto opened = runner::tree::OpenRegularInTree(s.tree, path, view);
  if (opened.ok()) {
    FUZZ_CHECK(inodes.count({opened->info.st_dev, opened->info.st_ino}) == 1,
               "opened a file outside the tree");
  }
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      (void)runner::tree::WriteFileInTree(s.tree, path, view, "written", 0644);
      break;
    case 1:
      (void)runner::tree::RemoveInTree(s.tree, path, view);
      break;
    case 2: {
      auto staged = runner::tree::StageInTree(
          s.tree, path, view, 0600,
          [](int fd, const std::string&) {
            (void)!::write(fd, "staged", 6);
            return base::Error();
          },
          runner::tree::Durability::unsynced);
      if (staged.ok()) (void)staged->Commit();
      break;
    }
    default: {
      auto fd = runner::tree::CreateInTree(s.tree, path, view, 0600);
      if (fd.ok()) (void)!::write(fd->get(), "created", 7);
    }
  }
  FUZZ_CHECK(hostState() == before, "something outside the tree changed");
  return 0;
}
