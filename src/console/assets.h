#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vantrel::console {

// One static file of the web console, compiled into the program from
// assets/. Served at "/assets/" + name, whole, with status 200 and only its
// Content-Type (no cache, validator or expiry headers, no compression, no
// ranges, no authentication). The views point into static storage.
struct UIAsset {
  std::string_view name;          // "style.css"
  std::string_view path;          // "/assets/style.css"
  std::string_view content_type;  // "text/css; charset=utf-8"
  std::string_view body;          // the file's bytes
};

// Every console asset, one entry per file under assets/, sorted by name.
// Meant for registering one route per entry.
std::span<const UIAsset> UIAssets();

// The asset served at `path`, which must be "/assets/" followed by an
// asset's exact name; nullopt for any other path (unknown names, other
// directories, "..", query strings).
std::optional<UIAsset> FindUIAsset(std::string_view path);

// The Content-Type for an asset file name, chosen by its extension;
// "application/octet-stream" for an extension the console does not use.
std::string_view UIAssetContentType(std::string_view name);

}  // namespace vantrel::console
