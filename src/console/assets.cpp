/*
 * Turns the files embedded in the program into a name-sorted table of console assets, built on
 * first use and kept until the program ends. Listing and lookup both read that one table, and each
 * entry's Content-Type is picked from its extension while the table is built. Lookup compares the
 * whole path, so "/assets/style.css?v=1" finds nothing.
 */
#include "console/assets.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/embedded.h"

// Generated from assets/ by cmake/embed.cmake (src/app/CMakeLists.txt).
namespace vantrel::console::assets {
std::span<const vantrel::base::EmbeddedFile> EmbeddedFiles();
}

namespace vantrel::console {
namespace {

constexpr std::string_view kPrefix = "/assets/";

struct Table {
  std::vector<std::string> paths;  // owns the "/assets/<name>" strings
  std::vector<UIAsset> assets;
};

const Table& table() {
  static const Table t = [] {
    Table built;
    const auto files = assets::EmbeddedFiles();
    std::vector<base::EmbeddedFile> sorted(files.begin(), files.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const base::EmbeddedFile& a, const base::EmbeddedFile& b) { return a.name < b.name; });
    built.paths.reserve(sorted.size());
    for (const base::EmbeddedFile& f : sorted)
      built.paths.push_back(std::string(kPrefix) + std::string(f.name));
    // Views into paths are taken only now that the vector is complete. A reallocation after this
    // point would move the strings and leave the views of short ones, whose characters sit inside
    // the string object, dangling.
    for (size_t i = 0; i < sorted.size(); ++i) {
      built.assets.push_back(
          UIAsset{sorted[i].name, built.paths[i], UIAssetContentType(sorted[i].name), sorted[i].data});
    }
    // Returning moves the vector's buffer at most, so the views into paths stay valid; a copied
    // Table would still point into the original.
    return built;
  }();
  return t;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view UIAssetContentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTypes{{
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".js", "text/javascript; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (endsWith(name, ext)) return type;
  }
  return "application/octet-stream";
}

std::span<const UIAsset> UIAssets() { return table().assets; }

std::optional<UIAsset> FindUIAsset(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  for (const UIAsset& a : table().assets) {
    if (a.path == path) return a;
  }
  return std::nullopt;
}

}  // namespace vantrel::console
