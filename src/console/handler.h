#pragma once

// The settings handler: the six HTML forms that change the operator
// settings, the settings page and the local JSON API, all on one save path
// (validate, write the settings file, apply). It knows nothing of cookies,
// tokens or page chrome: the shell fills the request hooks, the run command
// fills the rest.
//
// Thread-safe once mounted: the fields are not changed after Mount, the
// settings file and the tracker guard themselves, and no lock spans a
// load-change-save sequence (of two concurrent changes the later save wins).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "console/httpmessage.h"
#include "console/router.h"
#include "console/shell.h"
#include "i18n/lang.h"
#include "runnercfg/hardware.h"
#include "runnercfg/settings.h"
#include "runnercfg/settings_file.h"
#include "runnercfg/status.h"
#include "runnercfg/tracker.h"

namespace vantrel::console {

struct Handler {
  // Filled by the run command.
  runnercfg::File* File = nullptr;        // where settings are loaded and saved
  runnercfg::Settings Default;            // used when the file cannot be loaded
  runnercfg::Tracker* Tracker = nullptr;  // active and recent jobs
  std::string WorkDir;                    // its disk is measured for the hardware card
  // Called after every successful save; the run command's sends one
  // heartbeat (10-second limit) and reports no error.
  std::function<base::Error(const runnercfg::Settings&)> Apply;
  std::function<runnercfg::Status()> Status;
  // Hardware detection; runnercfg::Detect unless a test replaces it.
  std::function<runnercfg::Hardware(const std::string& dir)> Detect;

  // Filled by the shell before Mount: its sign-in gate, form token,
  // language and page layout.
  UIHooks Hooks;

  // The settings file's settings (decoded onto Default), or Default itself
  // when loading fails.
  runnercfg::Settings Current() const;

  // The single save path: validates (normalising `s` in place), writes the
  // file, then calls Apply. Returns the first error; nothing is written
  // when validation fails.
  base::Error save(runnercfg::Settings& s) const;

  // Registers GET /, the six form posts and the six API routes on `r`.
  // The handler must outlive the router's use.
  void Mount(UIRouter& r) const;

  runnercfg::Hardware detect() const;

  // Status() (empty without it), its server URL redacted: whatever the
  // hook hands over, the page and the API never show credentials.
  runnercfg::Status status() const;
};

// A shell mount that copies the shell's hooks into `h` and mounts it.
UIMount MountHandler(std::shared_ptr<Handler> h);

// One form step: changes the working copy in place and returns the
// success key ("rui.ok.*") or an error.
using FormStep = std::function<base::Result<std::string>(const Request&, runnercfg::Settings&)>;

// Redirects 303 to "/" plus "?ok=" and `okKey` when set, else "?err=" and
// `problem` (already query-escaped) when set, else nothing.
void back(Response& res, std::string_view okKey, std::string_view problem);

// The redirect's problem value for `err`: a settings validation error's key
// and arguments (texts as they are, other values as JSON; "|" in an
// argument becomes "/") joined by "|" and query-escaped; "rui.err.save"
// for any other error.
std::string errKey(const base::Error& err);

// Form field `field` as an integer: trimmed; empty gives `def`; anything
// but a whole decimal number (or one out of range) gives -1.
int64_t atoi(const Request& req, std::string_view field, int64_t def);

// The form steps of the six form routes.
base::Result<std::string> postSettings(const Request& req, runnercfg::Settings& s);
base::Result<std::string> postPreset(const Request& req, runnercfg::Settings& s);
base::Result<std::string> postPresetDelete(const Request& req, runnercfg::Settings& s);

}  // namespace vantrel::console
