/*
 * Turns the operator settings into JSON text and back. Encoding inserts the members one by one
 * into an ordered object, so the order of those statements is the order in the text. Decoding
 * parses the whole text first, then passes each member to a dispatcher that picks the field by its
 * lower-cased key and hands the value to the reader for that field's type. Readers write into a
 * working copy, so a failure gives the caller an error and no half-filled settings. No state is
 * kept between calls.
 */
#include "runnercfg/settings_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::runnercfg {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann writes 2.0 as "2.0"; the file wants the shortest form "2".
Json cpusValue(double v) {
  // The cast to int64_t is undefined for a double out of range, hence the bound. 2^63 is exact as
  // a double, which INT64_MAX is not. So 2.0 becomes 2, while 1.5 and 1e19 stay doubles.
  constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
  if (std::trunc(v) == v && std::fabs(v) < kInt64Bound) return Json(static_cast<int64_t>(v));
  return Json(v);
}

Json stringList(const std::vector<std::string>& list) {
  if (list.empty()) return Json(nullptr);
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// The name is written even when empty. The other members may be left out because readPresets
// starts from blank presets, so an absent member reads back as empty.
Json presetObject(const Preset& p) {
  Json o = Json::object();
  o["name"] = p.Name;
  if (!p.Image.empty()) o["image"] = p.Image;
  if (!p.Dockerfile.empty()) o["dockerfile"] = p.Dockerfile;
  if (!p.From.empty()) o["from"] = p.From;
  if (!p.Note.empty()) o["note"] = p.Note;
  return o;
}

// Strips nlohmann's "[json.exception.parse_error.101] " tag.
std::string libraryMessage(const nlohmann::json::exception& e) {
  // A view into the exception's own text, valid only while `e` lives; the return makes the copy.
  // Text without the tag passes through unchanged.
  std::string_view msg = e.what();
  if (msg.starts_with("[json.exception.")) {
    const size_t close = msg.find("] ");
    if (close != std::string_view::npos) msg.remove_prefix(close + 2);
  }
  return std::string(msg);
}

base::Error typeError(const Json& v, const std::string& field, const char* want) {
  // A number is quoted by value, anything else only by its type: 1.5 gives "1.5", but a text gives
  // "string", so its content stays out of the message.
  const std::string got = v.is_number() ? v.dump() : std::string(v.type_name());
  return base::Errorf("json: field %q: cannot use %s as %s", field, got, want);
}

// Decoders for one field: each keeps the target as it is for null.
base::Error readString(const Json& v, const std::string& field, std::string& out) {
  if (v.is_null()) return base::Error();
  if (!v.is_string()) return typeError(v, field, "a string");
  out = v.get<std::string>();
  return base::Error();
}

base::Error readInt(const Json& v, const std::string& field, int64_t& out) {
  if (v.is_null()) return base::Error();
  // The library counts unsigned values as integers too, so the second test leaves the signed ones.
  // Its parser stores non-negative integers as unsigned: -1 is taken here, 8 by the next branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return base::Error();
  }
  // The range is checked before the cast, so 9223372036854775808 ends in the type error instead of
  // turning negative. A number written as 2.0 is a float and is refused as well.
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return base::Error();
  }
  return typeError(v, field, "an integer");
}

// Integers are accepted too, which the round trip needs: cpusValue writes 2.0 as 2.
base::Error readFloat(const Json& v, const std::string& field, double& out) {
  if (v.is_null()) return base::Error();
  if (!v.is_number()) return typeError(v, field, "a number");
  out = v.get<double>();
  return base::Error();
}

base::Error readBool(const Json& v, const std::string& field, bool& out) {
  if (v.is_null()) return base::Error();
  if (!v.is_boolean()) return typeError(v, field, "a boolean");
  out = v.get<bool>();
  return base::Error();
}

base::Error readStrings(const Json& v, const std::string& field, std::vector<std::string>& out) {
  // Null empties the list instead of keeping the target, since the encoder writes an empty list as
  // null. Otherwise a cleared list would come back as the default one.
  if (v.is_null()) {
    out.clear();
    return base::Error();
  }
  if (!v.is_array()) return typeError(v, field, "a list");
  // Items are gathered apart and moved over at the end, so a bad item leaves `out` as it was. A
  // null item becomes an empty string.
  std::vector<std::string> list;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string item;
    if (auto err = readString(v[i], base::Format("%s[%d]", field, i), item); !err.ok()) return err;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return base::Error();
}

base::Error readPreset(const Json& v, const std::string& field, Preset& out) {
  if (v.is_null()) return base::Error();
  if (!v.is_object()) return typeError(v, field, "an object");
  for (const auto& [key, value] : v.items()) {
    const std::string k = base::ToLower(key);
    // The path keeps the key as spelled in the file, for example "presets[0].Image", so the
    // operator can find it. An unknown key leaves `err` empty and is skipped.
    const std::string f = field + "." + key;
    base::Error err;
    if (k == "name")
      err = readString(value, f, out.Name);
    else if (k == "image")
      err = readString(value, f, out.Image);
    else if (k == "dockerfile")
      err = readString(value, f, out.Dockerfile);
    else if (k == "from")
      err = readString(value, f, out.From);
    else if (k == "note")
      err = readString(value, f, out.Note);
    if (!err.ok()) return err;
  }
  return base::Error();
}

base::Error readPresets(const Json& v, const std::string& field, std::vector<Preset>& out) {
  if (v.is_null()) {
    out.clear();
    return base::Error();
  }
  if (!v.is_array()) return typeError(v, field, "a list");
  // The list replaces the default presets as a whole; nothing is merged by name. A null element
  // stays a blank preset.
  std::vector<Preset> list(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (auto err = readPreset(v[i], base::Format("%s[%d]", field, i), list[i]); !err.ok()) return err;
  }
  out = std::move(list);
  return base::Error();
}

// The keys here and in EncodeSettings must stay in step: one missing here is silently ignored on
// load, one missing there is lost on save.
base::Error decodeField(const std::string& key, const Json& v, Settings& s) {
  const std::string k = base::ToLower(key);
  if (k == "name") return readString(v, key, s.Name);
  if (k == "concurrency") return readInt(v, key, s.Concurrency);
  if (k == "max_images") return readInt(v, key, s.MaxImages);
  if (k == "cpus") return readFloat(v, key, s.CPUs);
  if (k == "memory_mb") return readInt(v, key, s.MemoryMB);
  if (k == "pids_limit") return readInt(v, key, s.PidsLimit);
  if (k == "max_disk_gb") return readInt(v, key, s.MaxDiskGB);
  if (k == "pull_policy") return readString(v, key, s.PullPolicy);
  if (k == "cleanup_work") return readBool(v, key, s.CleanupWork);
  if (k == "prune_dangling") return readBool(v, key, s.PruneDangling);
  if (k == "prune_cache_gb") return readInt(v, key, s.PruneCacheGB);
  if (k == "cache_directories") return readBool(v, key, s.CacheDirectories);
  if (k == "adopt_jobs") return readBool(v, key, s.AdoptJobs);
  if (k == "job_timeout_min") return readInt(v, key, s.JobTimeoutMin);
  if (k == "labels") return readStrings(v, key, s.Labels);
  if (k == "presets") return readPresets(v, key, s.Presets);
  if (k == "paused") return readBool(v, key, s.Paused);
  return base::Error();  // unknown keys are ignored
}

}  // namespace

base::Result<std::string> EncodeSettings(const Settings& s) {
  // Checked up front because the library would write NaN or infinity as null, and null reads back
  // as the default, changing the value without an error.
  if (!std::isfinite(s.CPUs)) {
    return base::Errorf("json: unsupported value for \"cpus\": %v", s.CPUs);
  }
  Json j = Json::object();
  j["name"] = s.Name;
  j["concurrency"] = s.Concurrency;
  j["max_images"] = s.MaxImages;
  j["cpus"] = cpusValue(s.CPUs);
  j["memory_mb"] = s.MemoryMB;
  j["pids_limit"] = s.PidsLimit;
  j["max_disk_gb"] = s.MaxDiskGB;
  j["pull_policy"] = s.PullPolicy;
  j["cleanup_work"] = s.CleanupWork;
  j["prune_dangling"] = s.PruneDangling;
  j["prune_cache_gb"] = s.PruneCacheGB;
  j["cache_directories"] = s.CacheDirectories;
  j["adopt_jobs"] = s.AdoptJobs;
  j["job_timeout_min"] = s.JobTimeoutMin;
  j["labels"] = stringList(s.Labels);
  if (s.Presets.empty()) {
    j["presets"] = nullptr;
  } else {
    Json presets = Json::array();
    for (const auto& p : s.Presets) presets.push_back(presetObject(p));
    j["presets"] = std::move(presets);
  }
  j["paused"] = s.Paused;
  try {
    // With the library's default handler, invalid UTF-8 would throw. The `false` leaves non-ASCII
    // characters unescaped.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return base::Error("json: " + libraryMessage(e));
  }
}

base::Result<Settings> DecodeSettings(std::string_view text, const Settings& defaults) {
  Json j;
  try {
    // Empty text is a parse error too, not a request for the defaults.
    j = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Error("json: " + libraryMessage(e));
  }
  Settings s = defaults;
  if (j.is_null()) return s;
  if (!j.is_object()) {
    return base::Errorf("json: cannot use %s as the settings object", std::string(j.type_name()));
  }
  // Members come in file order, so "CPUs": 2 followed by "cpus": 4 gives 4. A later null would
  // leave the 2 in place.
  for (const auto& [key, value] : j.items()) {
    if (auto err = decodeField(key, value, s); !err.ok()) return err;
  }
  return s;
}

}  // namespace vantrel::runnercfg
