#include "console/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vantrel::console {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UIAssets, ServesEveryAssetWithItsContentType) {
  struct Case {
    std::string_view path;
    std::string_view content_type;
    std::string_view marker;  // a text the file must contain
  };
  const Case cases[] = {
      {"/assets/style.css", "text/css; charset=utf-8", "--ink: #142033;"},
      {"/assets/logo.svg", "image/svg+xml", "viewBox=\"0 0 24 24\""},
      {"/assets/confirm.js", "text/javascript; charset=utf-8", "window.VTModal"},
      {"/assets/tip.js", "text/javascript; charset=utf-8", "var GAP = 8;"},
      {"/assets/langpick.js", "text/javascript; charset=utf-8", "[data-langpick]"},
      {"/assets/live.js", "text/javascript; charset=utf-8", "/api/overview"},
      {"/assets/formkeep.js", "text/javascript; charset=utf-8", "sessionStorage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<UIAsset> asset = FindUIAsset(c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->path, c.path);
    EXPECT_EQ("/assets/" + std::string(asset->name), c.path);
    EXPECT_EQ(asset->content_type, c.content_type);
    EXPECT_NE(asset->body.find(c.marker), std::string_view::npos);
  }
}

// Every file in assets/ is compiled in byte for byte, and nothing else is.
TEST(UIAssets, EmbedsEveryFileUnderAssetsUnchanged) {
  const fs::path dir = fs::path(VANTREL_SOURCE_DIR) / "assets";
  std::set<std::string> onDisk;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    // The listing does not go into subdirectories, so only files directly in assets/ are compared.
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    onDisk.insert(name);
    SCOPED_TRACE(name);
    const std::optional<UIAsset> asset = FindUIAsset("/assets/" + name);
    ASSERT_TRUE(asset.has_value()) << "not embedded";
    EXPECT_EQ(asset->body, readFile(e.path()));
  }
  std::set<std::string> served;
  std::string previous;
  for (const UIAsset& a : UIAssets()) {
    // Strictly less, so a repeated name fails as well as a wrong order; the empty start value lets
    // the first entry pass.
    EXPECT_LT(previous, std::string(a.name)) << "table not sorted by name";
    previous = std::string(a.name);
    served.insert(previous);
  }
  EXPECT_EQ(served, onDisk);
  // Adding or removing an asset means changing this count. It also catches the case where both
  // sets are empty and therefore equal.
  EXPECT_EQ(served.size(), 7u);
}

TEST(UIAssets, RefusesPathsThatAreNotAnAsset) {
  // Lookup does not normalise: case, doubled slashes, dot segments, a trailing blank or a query
  // all make a path unknown. A caller has to cut off "?v=1" before asking.
  for (std::string_view path : {
           "/assets/",
           "/assets",
           "/assets/missing.css",
           "/assets/style.cs",
           "/assets/style.css/",
           "/assets/style.css?v=1",
           "/assets/STYLE.CSS",
           "/assets//style.css",
           "/assets/../assets/style.css",
           "/assets/./tip.js",
           "/style.css",
           "style.css",
           "assets/style.css",
           "/static/style.css",
           "/assets/style.css ",
           "",
       }) {
    EXPECT_FALSE(FindUIAsset(path).has_value()) << '"' << path << '"';
  }
}

TEST(UIAssets, ContentTypeFollowsTheExtension) {
  struct Case {
    std::string_view name, type;
  };
  // The extension has to match whole and with its dot: "a.json" is not taken for ".js", and "css"
  // alone has no extension, so both get the general binary type.
  for (const Case& c :
       {Case{"a.css", "text/css; charset=utf-8"}, Case{"a.svg", "image/svg+xml"},
        Case{"a.js", "text/javascript; charset=utf-8"}, Case{"a.json", "application/octet-stream"},
        Case{"css", "application/octet-stream"}, Case{"a.html", "application/octet-stream"}}) {
    EXPECT_EQ(UIAssetContentType(c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::console
