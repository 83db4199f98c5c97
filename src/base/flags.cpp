/*
 * Defines typed flags and parses command-line words into the callers' variables. The defining
 * methods write the default at once and record an untyped target pointer, whose kind tells set
 * which cast is valid. Parse walks the words from left to right, finds each flag by name and hands
 * its text to set; bad input goes through fail, which writes the message and usage and returns an
 * error with exit code 2. Targets set before a failure keep their new values.
 */
#include "base/flags.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/format.h"

namespace vantrel::base {

Error ExitWith(int code, std::string message) {
  return Error(std::move(message), std::make_shared<ExitRequest>(code));
}

FlagSet::FlagSet(std::string name, std::function<void(std::string_view)> out)
    : name_(std::move(name)), out_(std::move(out)) {
  if (!out_) {
    out_ = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
  }
}

void FlagSet::String(std::string_view name, std::string* target, std::string def, std::string help) {
  *target = def;
  // The default is stored only as display text; an empty text makes Usage leave it out, as for
  // false and 0.
  flags_.push_back(
      {std::string(name), Kind::kString, std::move(help), def.empty() ? "" : Quote(def), target});
}

void FlagSet::Bool(std::string_view name, bool* target, bool def, std::string help) {
  *target = def;
  flags_.push_back({std::string(name), Kind::kBool, std::move(help), def ? "true" : "", target});
}

void FlagSet::Int(std::string_view name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  flags_.push_back({std::string(name), Kind::kInt, std::move(help), def ? std::to_string(def) : "", target});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  // The first definition wins, so a later flag with the same name is listed but never set by
  // Parse.
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string u = "Usage of " + name_ + ":\n";
  for (const Flag* f : sorted) {
    u += "  -" + f->name;
    if (f->kind == Kind::kString) u += " string";
    if (f->kind == Kind::kInt) u += " int";
    u += "\n    \t" + f->help;
    if (!f->def_text.empty()) u += " (default " + f->def_text + ")";
    u += "\n";
  }
  return u;
}

Error FlagSet::fail(std::string message) {
  out_(message + "\n" + Usage());
  return ExitWith(2, std::move(message));
}

Error FlagSet::set(const Flag& f, std::string_view value) {
  switch (f.kind) {
    case Kind::kString:
      *static_cast<std::string*>(f.target) = std::string(value);
      return Error();
    case Kind::kBool: {
      // The spellings Go's strconv.ParseBool accepts.
      static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
      static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
      if (std::find(std::begin(kTrue), std::end(kTrue), value) != std::end(kTrue)) {
        *static_cast<bool*>(f.target) = true;
        return Error();
      }
      if (std::find(std::begin(kFalse), std::end(kFalse), value) != std::end(kFalse)) {
        *static_cast<bool*>(f.target) = false;
        return Error();
      }
      return fail(Format("invalid boolean value %q for -%s: parse error", value, f.name));
    }
    case Kind::kInt: {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // from_chars stops at the first character it can't use, so "12x" is caught by the end check;
      // overflow shows up in ec.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return fail(Format("invalid value %q for flag -%s: parse error", value, f.name));
      }
      *static_cast<int64_t*>(f.target) = v;
      return Error();
    }
  }
  return Error();
}

Error FlagSet::Parse(std::span<const std::string> args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // not a flag (includes a lone "-")
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the flags
      ++i;
      break;
    }
    std::string_view body = a.substr(dashes);
    // "---x" leaves "-x" here and "--=v" leaves "=v"; neither begins with a name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(Format("bad flag syntax: %s", a));
    }
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits: "-x=a=b" gives the value "a=b". "-x=" gives an empty value and
    // does not take the next word.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) {
      // Tested only after the lookup fails, so a command can define its own "h" or "help".
      if (name == "h" || name == "help") {
        out_(Usage());
        return ExitWith(0, "flag: help requested");
      }
      return fail(Format("flag provided but not defined: -%s", name));
    }
    // A switch never takes the next word: after "-x false", x is true and "false" ends the flags.
    if (f->kind == Kind::kBool) {
      if (auto err = set(*f, has_value ? value : "true"); !err.ok()) return err;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail(Format("flag needs an argument: -%s", name));
      // The next word is taken even if it starts with a dash, so "-n -5" sets n to -5.
      value = args[++i];
    }
    if (auto err = set(*f, value); !err.ok()) return err;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

}  // namespace vantrel::base
