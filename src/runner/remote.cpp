/*
 * Converts between JSON and the runner's job types. DecodePayload() parses a body, then
 * readObject() walks each object's members and hands them to binders, which call the Reader
 * overload for the field's type; the overloads for lists, services and jobs recurse the same way.
 * The filled payload must then pass refuseNul(), whose error carries the job's ID for
 * RefusedJobID() to recover. EncodeService() and EncodeJob() go the other way, using the member
 * names that the Reader's tables expect, so a field added to one side needs its counterpart on the
 * other.
 */
#include "runner/remote.h"

#include <functional>
#include <sstream>

#include "base/format.h"
#include "base/strings.h"

namespace vantrel::runner {

namespace {

using base::Error;
using nlohmann::ordered_json;

// Go's name of a JSON value's kind, for error texts.
std::string kindOf(const ordered_json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Decodes one JSON value into a field. The path names the field in errors.
class Reader {
 public:
  // For a body {"job":{"ID":"x"}} the text is "json: cannot unmarshal string into field ID of type
  // int64": the path is the innermost member's key, without its parents.
  Error mismatch(const ordered_json& v, std::string_view path, std::string_view type) const {
    return base::Errorf("json: cannot unmarshal %s into field %s of type %s", kindOf(v), path, type);
  }
  // Only integers that int64 holds: the reader keeps numbers above
  // INT64_MAX as unsigned (which is_number_integer also accepts, and
  // get<int64_t> would wrap to a negative), and fractions, exponents and
  // numbers beyond uint64 as floating point.
  Error read(const ordered_json& v, std::string_view path, int64_t& out) const {
    // The parser stores a negative literal as signed and a non-negative one as unsigned, so -5 is
    // taken here and 5 by the next branch. 9223372036854775808, one above INT64_MAX, fails both
    // tests and is a mismatch, as is 3.0.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.get<int64_t>();
      return Error();
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(v.get<uint64_t>());
      return Error();
    }
    return mismatch(v, path, "int64");
  }
  Error read(const ordered_json& v, std::string_view path, std::string& out) const {
    if (!v.is_string()) return mismatch(v, path, "string");
    out = v.get<std::string>();
    return Error();
  }
  Error read(const ordered_json& v, std::string_view path, bool& out) const {
    if (!v.is_boolean()) return mismatch(v, path, "bool");
    out = v.get<bool>();
    return Error();
  }
  Error read(const ordered_json& v, std::string_view path, base::Time& out) const {
    if (!v.is_string()) return mismatch(v, path, "time.Time");
    auto t = base::Time::ParseRFC3339(v.get<std::string>());
    if (!t) return t.error();
    out = *t;
    return Error();
  }
  // Serves lists of strings as well as lists of services, the element type choosing the overload
  // called for each item. Elements report the list's own path, without an index. On an error,
  // `out` keeps the elements read so far.
  template <class T>
  Error read(const ordered_json& v, std::string_view path, std::vector<T>& out) const {
    if (!v.is_array()) return mismatch(v, path, "list");
    // A list can be read twice into one field, when two member names differ only in case; clearing
    // makes the later one replace the earlier instead of extending it.
    out.clear();
    for (const auto& item : v) {
      // The element is added before the null test, so a null keeps its place as a default value:
      // ["a", null] gives two strings, "a" and "".
      out.emplace_back();
      if (item.is_null()) continue;
      if (auto err = read(item, path, out.back()); !err.ok()) return err;
    }
    return Error();
  }
  Error read(const ordered_json& v, std::string_view path, std::map<std::string, std::string>& out) const {
    if (!v.is_object()) return mismatch(v, path, "map");
    out.clear();
    for (const auto& [key, item] : v.items()) {
      // Creates the entry first, so {"A": null} yields key "A" with an empty string instead of
      // dropping it. Keys are data here and are kept exactly as written, unlike the member names
      // that readObject() matches.
      std::string& slot = out[key];
      if (item.is_null()) continue;
      if (auto err = read(item, path, slot); !err.ok()) return err;
    }
    return Error();
  }
  Error read(const ordered_json& v, std::string_view path, Service& out) const;
  Error read(const ordered_json& v, std::string_view path, Job& out) const;
};

// A JSON member name bound to the field it fills.
using Binder = std::function<Error(const ordered_json&)>;
struct Member {
  std::string_view key;
  Binder bind;
};

// The binder holds references to the reader and the field, and `key` is a view, so a Member must
// not outlive any of them. In this code the tables are temporaries that last for one readObject()
// call over string literals. The key also serves as the path in error texts.
template <class T>
Member member(const Reader& r, std::string_view key, T& field) {
  return {key, [&r, key, &field](const ordered_json& v) { return r.read(v, key, field); }};
}

// Fills fields from the members of `obj`, matching names case-insensitively
// in document order; null members leave their fields as they are.
Error readObject(const ordered_json& obj, std::string_view path, std::string_view type,
                 const std::vector<Member>& members, const Reader& r) {
  if (!obj.is_object()) return r.mismatch(obj, path, type);
  // Names that differ only in case are separate members, so {"Timeout": 5, "timeout": 7} sets the
  // field twice and leaves 7. For a nested object the second one fills in over the first, since
  // nothing resets its fields in between.
  for (const auto& [key, value] : obj.items()) {
    if (value.is_null()) continue;
    for (const Member& m : members) {
      // A name that matches no entry in the table falls through the loop and is ignored, so a
      // sender may add members without breaking the decoding.
      if (!base::EqualFold(key, m.key)) continue;
      if (auto err = m.bind(value); !err.ok()) return err;
      break;
    }
  }
  return Error();
}

Error Reader::read(const ordered_json& v, std::string_view path, Service& s) const {
  return readObject(
      v, path, "Service",
      {member(*this, "name", s.Name), member(*this, "alias", s.Alias), member(*this, "command", s.Command),
       member(*this, "entrypoint", s.Entrypoint), member(*this, "variables", s.Variables)},
      *this);
}

// The table ties each JSON name to its field; the field's C++ type picks the overload and thus
// which JSON kinds are accepted. EncodeJob() writes the same names, and the two lists must stay in
// step.
Error Reader::read(const ordered_json& v, std::string_view path, Job& j) const {
  return readObject(v, path, "Job",
                    {member(*this, "ID", j.ID),
                     member(*this, "PipelineID", j.PipelineID),
                     member(*this, "RepoID", j.RepoID),
                     member(*this, "Name", j.Name),
                     member(*this, "Stage", j.Stage),
                     member(*this, "Position", j.Position),
                     member(*this, "Status", j.Status),
                     member(*this, "Image", j.Image),
                     member(*this, "Before", j.Before),
                     member(*this, "Script", j.Script),
                     member(*this, "After", j.After),
                     member(*this, "Needs", j.Needs),
                     member(*this, "Optional", j.Optional),
                     member(*this, "NeedsSet", j.NeedsSet),
                     member(*this, "Variables", j.Variables),
                     member(*this, "ArtifactPaths", j.ArtifactPaths),
                     member(*this, "ArtifactExpire", j.ArtifactExpire),
                     member(*this, "AllowFailure", j.AllowFailure),
                     member(*this, "When", j.When),
                     member(*this, "Timeout", j.Timeout),
                     member(*this, "Tags", j.Tags),
                     member(*this, "CachePaths", j.CachePaths),
                     member(*this, "CacheKey", j.CacheKey),
                     member(*this, "ResourceGroup", j.ResourceGroup),
                     member(*this, "RetryMax", j.RetryMax),
                     member(*this, "RetryWhen", j.RetryWhen),
                     member(*this, "Attempt", j.Attempt),
                     member(*this, "Services", j.Services),
                     member(*this, "Environment", j.Environment),
                     member(*this, "EnvironmentURL", j.EnvironmentURL),
                     member(*this, "Interruptible", j.Interruptible),
                     member(*this, "DoNotInterrupt", j.DoNotInterrupt),
                     member(*this, "Reason", j.Reason),
                     member(*this, "Log", j.Log),
                     member(*this, "CommitSHA", j.CommitSHA),
                     member(*this, "Ref", j.Ref),
                     member(*this, "StartedAt", j.StartedAt),
                     member(*this, "FinishedAt", j.FinishedAt)},
                    *this);
}

// An empty list is written as null, not []. Reading it back gives an empty list again, because
// readObject() skips nulls and leaves a fresh field untouched.
ordered_json listOrNull(const std::vector<std::string>& list) {
  return list.empty() ? ordered_json(nullptr) : ordered_json(list);
}

// Follows the same null rule as listOrNull(). The entries come out sorted by key, since std::map
// iterates in that order and ordered_json keeps insertion order.
ordered_json mapOrNull(const std::map<std::string, std::string>& map) {
  if (map.empty()) return nullptr;
  ordered_json obj = ordered_json::object();
  for (const auto& [k, v] : map) obj[k] = v;
  return obj;
}

// Marks a payload that decoded but carries a value the runner refuses.
struct Refused : base::ErrorDetail {
  // Carries the ID so that a caller can still tell which job was refused when it gets an error
  // instead of a payload.
  explicit Refused(int64_t id) : job_id(id) {}
  int64_t job_id;
};

// The fields whose texts become paths, file names, command-line arguments,
// environment entries, header or URL text on the host: a NUL byte in one
// would be cut off there, so that the host acts on another text than the
// one checked ("..\0" is a name to the path rule and ".." to open).
Error refuseNul(const RemotePayload& p) {
  // Empty means that no NUL was found yet. Only the first offending field is recorded, so the
  // order of the checks below decides which one is named. It is an owned string because many of
  // the names passed in are temporaries.
  std::string field;
  auto text = [&](std::string_view name, std::string_view value) {
    if (field.empty() && base::HasNul(value)) field = name;
  };
  auto list = [&](std::string_view name, const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) text(base::Format("%s[%d]", name, i), values[i]);
  };
  auto map = [&](std::string_view name, const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) {
      // A key is tested as well as its value, and both are quoted with %q in the field name,
      // because the key itself may hold the NUL that is being reported.
      text(base::Format("%s key %q", name, k), k);
      text(base::Format("%s[%q]", name, k), v);
    }
  };
  text("clone_url", p.CloneURL);
  text("sha", p.SHA);
  map("env", p.Env);
  text("job.Image", p.Job.Image);
  list("job.ArtifactPaths", p.Job.ArtifactPaths);
  list("job.CachePaths", p.Job.CachePaths);
  text("job.CacheKey", p.Job.CacheKey);
  for (size_t i = 0; i < p.Job.Services.size(); ++i) {
    const Service& svc = p.Job.Services[i];
    // Builds the prefix of the reported name: a NUL in the second command word of the first
    // service is reported as "job.Services[0].command[1]".
    const std::string at = base::Format("job.Services[%d].", i);
    text(at + "name", svc.Name);
    text(at + "alias", svc.Alias);
    list(at + "command", svc.Command);
    list(at + "entrypoint", svc.Entrypoint);
    map(at + "variables", svc.Variables);
  }
  if (field.empty()) return Error();
  // Names the field but leaves its value out of the message, and attaches the job ID that was
  // decoded earlier.
  return Error(base::Format("payload: field %s holds a NUL byte", field), std::make_shared<Refused>(p.JobID));
}

}  // namespace

// Gives an ID only for a payload that decoded and was then refused. Malformed JSON and mismatched
// types produce errors without the Refused detail, and so nullopt.
std::optional<int64_t> RefusedJobID(const base::Error& err) {
  const auto* refused = err.As<Refused>();
  if (refused == nullptr) return std::nullopt;
  return refused->job_id;
}

base::Result<RemotePayload> DecodePayload(std::string_view body) {
  ordered_json doc;
  try {
    // Stream extraction reads one JSON value and leaves the rest unread.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const ordered_json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
  // Starts from a default payload, so members that are absent or null keep their defaults. After a
  // failure the partly filled payload is dropped and only the error is returned.
  RemotePayload p;
  Reader r;
  Error err =
      readObject(doc, "", "RemotePayload",
                 {member(r, "job_id", p.JobID), member(r, "pipeline_id", p.PipelineID),
                  member(r, "repo_id", p.RepoID), member(r, "job", p.Job), member(r, "clone_url", p.CloneURL),
                  member(r, "sha", p.SHA), member(r, "script", p.Script), member(r, "env", p.Env),
                  member(r, "mask", p.Mask), member(r, "timeout_seconds", p.Timeout)},
                 r);
  if (!err.ok()) return err;
  // Has to follow the decoding, since it inspects the filled fields and needs the job ID for its
  // error. A payload with both a type mismatch and a NUL byte therefore fails with the mismatch.
  if (Error refused = refuseNul(p); !refused.ok()) return refused;
  return p;
}

// Name and alias are written even when empty, while an empty command, entrypoint or variables
// member is left out altogether, unlike the nulls that EncodeJob() writes. The Reader treats both
// forms alike: the field stays empty.
nlohmann::ordered_json EncodeService(const Service& s) {
  ordered_json out = ordered_json::object();
  out["name"] = s.Name;
  out["alias"] = s.Alias;
  if (!s.Command.empty()) out["command"] = s.Command;
  if (!s.Entrypoint.empty()) out["entrypoint"] = s.Entrypoint;
  if (!s.Variables.empty()) out["variables"] = mapOrNull(s.Variables);
  return out;
}

nlohmann::ordered_json EncodeJob(const Job& j) {
  // Starts as JSON null and becomes an array only when there is a service to put in it, which
  // matches what listOrNull() does for lists of strings.
  ordered_json services = nullptr;
  if (!j.Services.empty()) {
    services = ordered_json::array();
    for (const auto& s : j.Services) services.push_back(EncodeService(s));
  }
  // ordered_json keeps insertion order, so the sequence of the assignments below is the order of
  // the members in the output.
  ordered_json out = ordered_json::object();
  out["ID"] = j.ID;
  out["PipelineID"] = j.PipelineID;
  out["RepoID"] = j.RepoID;
  out["Name"] = j.Name;
  out["Stage"] = j.Stage;
  out["Position"] = j.Position;
  out["Status"] = j.Status;
  out["Image"] = j.Image;
  out["Before"] = j.Before;
  out["Script"] = j.Script;
  out["After"] = j.After;
  out["Needs"] = listOrNull(j.Needs);
  out["Optional"] = listOrNull(j.Optional);
  out["NeedsSet"] = j.NeedsSet;
  out["Variables"] = mapOrNull(j.Variables);
  out["ArtifactPaths"] = listOrNull(j.ArtifactPaths);
  out["ArtifactExpire"] = j.ArtifactExpire;
  out["AllowFailure"] = j.AllowFailure;
  out["When"] = j.When;
  out["Timeout"] = j.Timeout;
  out["Tags"] = listOrNull(j.Tags);
  out["CachePaths"] = listOrNull(j.CachePaths);
  out["CacheKey"] = j.CacheKey;
  out["ResourceGroup"] = j.ResourceGroup;
  out["RetryMax"] = j.RetryMax;
  out["RetryWhen"] = listOrNull(j.RetryWhen);
  out["Attempt"] = j.Attempt;
  out["Services"] = services;
  out["Environment"] = j.Environment;
  out["EnvironmentURL"] = j.EnvironmentURL;
  out["Interruptible"] = j.Interruptible;
  out["DoNotInterrupt"] = j.DoNotInterrupt;
  out["Reason"] = j.Reason;
  out["Log"] = j.Log;
  out["CommitSHA"] = j.CommitSHA;
  out["Ref"] = j.Ref;
  // Times travel as RFC 3339 text, the form that the Reader's overload for times parses.
  out["StartedAt"] = j.StartedAt.FormatRFC3339Nano();
  out["FinishedAt"] = j.FinishedAt.FormatRFC3339Nano();
  return out;
}

}  // namespace vantrel::runner
