/*
 * Checks the translation tables against each other and against the code that looks keys up.
 * English is the reference: the other tables must have its keys and its placeholders. scanKeys
 * walks the src and assets trees for quoted literals shaped like keys, and each one it finds must
 * exist in every table. The families it accepts are taken from the English keys, so a literal
 * whose first segment starts no English key is ignored. The scanner itself is tested on a small
 * temporary tree.
 */
#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/catalog_families.h"

namespace vantrel::i18n {
namespace {

namespace fs = std::filesystem;

// A missing table records a failure but does not stop the test: the caller gets an empty table,
// static so that the returned reference stays valid, and its loops run zero times.
const Table& table(std::string_view lang) {
  const Table* t = catalogTable(lang);
  EXPECT_NE(t, nullptr) << lang;
  static const Table empty;
  return t != nullptr ? *t : empty;
}

// The printf placeholders of a text, in order.
std::vector<std::string> placeholders(std::string_view text) {
  // Matches either "%%" or flags, an optional index such as "[1]", width, precision and one
  // letter. A blank counts as a flag, so "100% sure" yields the placeholder "% s".
  static const std::regex re(R"(%(?:%|[#0\-+ ]*(?:\[\d+\])?\d*(?:\.\d+)?[A-Za-z]))");
  std::vector<std::string> out;
  // The regex iterators point into this copy, so it has to outlive the loop.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(Catalog, OnlyTableLanguagesHaveTables) {
  for (std::string_view lang : kTableLanguages) EXPECT_NE(catalogTable(lang), nullptr) << lang;
  // The lookup is exact: neither upper case nor a region suffix is mapped to a known language.
  for (const char* lang : {"cuneiform", "es", "", "EN", "nl-NL"}) {
    EXPECT_EQ(catalogTable(lang), nullptr) << lang;
  }
}

TEST(Catalog, AllTablesHoldTheSameKeys) {
  const Table& en = table("en");
  // With an empty reference the comparisons below would have nothing to check.
  ASSERT_FALSE(en.empty());
  for (std::string_view lang : kTableLanguages) {
    const Table& t = table(lang);
    // Equal sizes alone would miss one key swapped for another, so both directions are checked and
    // the failure names the key.
    EXPECT_EQ(t.size(), en.size()) << lang;
    for (const auto& [key, text] : en) EXPECT_TRUE(t.contains(key)) << lang << " lacks " << key;
    for (const auto& [key, text] : t) EXPECT_TRUE(en.contains(key)) << "en lacks " << key;
  }
}

TEST(Catalog, KeysAreDottedLowerCamelCase) {
  // Needs at least one dot and a first segment of lower-case letters only: "rui.hw.diskVal"
  // passes, "rui.Bad" does not. The later segments follow the same pattern scanKeys uses, so a key
  // outside it would be invisible to the scan.
  static const std::regex re(R"([a-z]+(\.[a-z][A-Za-z0-9]*)+)");
  for (const auto& [key, text] : table("en")) {
    EXPECT_TRUE(std::regex_match(std::string(key), re)) << key;
  }
}

TEST(Catalog, TranslationsAreCompleteAndKeepPlaceholders) {
  const Table& en = table("en");
  for (std::string_view lang : kTableLanguages) {
    for (const auto& [key, text] : table(lang)) {
      EXPECT_FALSE(text.empty()) << lang << " " << key;
      // A text equal to its key is an entry nobody has filled in.
      EXPECT_NE(text, key) << lang << " " << key;
      // The order counts too: a translation that turns "%s ... %d" into "%d ... %s" fails, since
      // arguments are matched to placeholders by position.
      EXPECT_EQ(placeholders(text), placeholders(en.at(key))) << lang << " " << key;
    }
  }
}

TEST(Catalog, KeysHaveTheirFixedEnglishTexts) {
  const std::map<std::string_view, std::string_view> want = {
      {"ago.minutes", "%d minutes ago"},
      {"lang.pick", "Language"},
      {"modal.title", "Are you sure?"},
      {"tip.info", "More information"},
      {"rdoc.pause.h", "Pause (drain)"},
      {"rui.hw.diskVal", "%d GB free of %d GB"},
      {"rui.recLead", "★ shows the recommended value for the detected hardware. Empty means no limit."},
      {"rui.tip.pull",
       "Whether the runner downloads images again. “When missing” is the fastest and right for "
       "almost everyone."},
      {"rui.err.preset", "Preset %s is invalid: %s"},
  };
  for (const auto& [key, text] : want) EXPECT_EQ(table("en").at(key), text) << key;
  EXPECT_EQ(table("de").at("rui.state.draining"), "läuft aus");
  EXPECT_EQ(table("fr").at("ago.just"), "à l’instant");
}

// Collects the string literals under `root` that look like catalogue keys of
// one of `families`: a quoted, dotted name whose first segment is a family
// and whose other segments are lower camel case, not ending in a file
// extension ("tip.js" is an asset, not a key). Quoting is what tells a key
// from prose, so keys built at run time ("rdoc." + section) are not seen.
std::map<std::string, std::string> scanKeys(const fs::path& root, const std::set<std::string>& families) {
  static const std::set<std::string> kExtensions = {"js",   "css", "svg", "html", "json", "yml",
                                                    "yaml", "txt", "md",  "png",  "ico",  "h",
                                                    "cpp",  "go",  "py",  "sh",   "tmpl", "xml"};
  static const std::regex segment("[a-z][A-Za-z0-9]*");
  const auto looksLikeKey = [&](const std::string& s) {
    const auto dot = s.find('.');
    if (dot == std::string::npos || !families.contains(s.substr(0, dot))) return false;
    std::vector<std::string> rest;
    std::stringstream in(s.substr(dot + 1));
    for (std::string part; std::getline(in, part, '.');) rest.push_back(part);
    // getline yields no empty part after a final dot, so "rui.job." would otherwise pass as
    // "rui.job". For "ago." nothing follows the dot and rest stays empty. A double dot does give
    // an empty part, which the segment pattern rejects.
    if (rest.empty() || s.back() == '.') return false;
    for (const std::string& part : rest) {
      if (!std::regex_match(part, segment)) return false;
    }
    return !kExtensions.contains(rest.back());
  };

  std::map<std::string, std::string> found;  // key -> first file naming it
  // recursive_directory_iterator would throw on a missing root; here it gives an empty result.
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    // The catalogue's own tables define keys rather than look them up.
    if (path.parent_path().filename() == "i18n" && path.filename().string().starts_with("catalog_")) {
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Each quote character is tried as an opener, even one that has just closed a literal.
    // Skipping past the match would let a lone apostrophe in prose put all later pairs out of
    // step; the text between two literals is tried as well and dropped by looksLikeKey.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char quote = text[i];
      if (quote != '"' && quote != '\'' && quote != '`') continue;
      const std::size_t end = text.find(quote, i + 1);
      // Caps a candidate at 79 bytes, so an unpaired quote does not pull in a long stretch of the
      // file.
      if (end == std::string::npos || end - i > 80) continue;
      const std::string candidate = text.substr(i + 1, end - i - 1);
      // emplace keeps an existing entry, so the path is that of the first file met, in the
      // unspecified order of directory iteration.
      if (looksLikeKey(candidate)) found.emplace(candidate, path.string());
    }
  }
  return found;
}

TEST(Catalog, EveryKeyTheCodeNamesExists) {
  const Table& en = table("en");
  std::set<std::string> families;
  // "rui.hw.diskVal" contributes "rui".
  for (const auto& [key, text] : en) families.insert(std::string(key.substr(0, key.find('.'))));

  const fs::path source = VANTREL_SOURCE_DIR;
  std::map<std::string, std::string> keys = scanKeys(source / "src", families);
  // merge leaves keys already present alone, so one named in both trees is reported with its path
  // under src.
  keys.merge(scanKeys(source / "assets", families));

  // The scan must see the lookups it is here to guard.
  ASSERT_TRUE(keys.contains("lang.pick")) << "scan found no key of the language picker";
  ASSERT_TRUE(keys.contains("ago.minutes")) << "scan found no key of Ago";
  for (const auto& [key, file] : keys) {
    for (std::string_view lang : kTableLanguages) {
      EXPECT_TRUE(table(lang).contains(key)) << key << " (named in " << file << ") missing in " << lang;
    }
  }
}

TEST(KeyScan, PicksKeysAndSkipsLookAlikes) {
  const fs::path dir = fs::path(::testing::TempDir()) / "i18n_keyscan";
  // Files left by an aborted run would add keys to the result.
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  // Each look-alike fails for its own reason: "rui.job." ends in a dot, "tip.js" in an extension,
  // "rui" has no dot, "rui.Bad" has a capital after the dot, "other.key" has an unknown family and
  // "ago.days %d" contains a blank. The temporary stream closes at the end of the statement, so
  // the content is on disk before the scan.
  std::ofstream(dir / "a.cpp") << R"(T(lang, "rui.save"); T(lang, "rui.job." + status);
    "/assets/tip.js"; "tip.js"; "rui.tip.name" "ago."; "rui"; "rui.Bad"; "other.key";
    "rdoc." + s + ".h"; "ago.days %d"; "rui.f.maxImages")";
  // Together with the backticks in x.js this covers the three kinds of quote, and the subdirectory
  // shows that the scan descends.
  std::ofstream(dir / "sub" / "page.html") << R"(<b>{{T "rdoc.title"}}</b> {{T 'modal.ok'}})";
  std::ofstream(dir / "x.js") << "t(`lang.pick`); const f = 'style.css';";

  const std::map<std::string, std::string> keys =
      scanKeys(dir, {"rui", "rdoc", "modal", "lang", "ago", "tip"});
  std::set<std::string> names;
  for (const auto& [key, file] : keys) names.insert(key);
  EXPECT_EQ(names, (std::set<std::string>{"rui.save", "rui.tip.name", "rui.f.maxImages", "rdoc.title",
                                          "modal.ok", "lang.pick"}));
  fs::remove_all(dir);
}

TEST(Catalog, FamiliesDoNotRepeatKeys) {
  // A repeated key would silently take the later family's texts.
  std::set<std::string_view> seen;
  for (std::span<const Entry> family : catalogFamilies()) {
    for (const Entry& e : family) EXPECT_TRUE(seen.insert(e.key).second) << e.key;
  }
  // Every entry was distinct, so equal counts mean the merged table neither lost nor gained one.
  EXPECT_EQ(seen.size(), table("en").size());
}

}  // namespace
}  // namespace vantrel::i18n
