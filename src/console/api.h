#pragma once

// The local JSON API under "/api": status, jobs, settings (read and
// change) and pause/resume, for scripts on the build host. Callers
// authenticate with "Authorization: Bearer <console token>" or a session
// cookie; no form token is asked for.

#include <nlohmann/json.hpp>

#include "console/httpmessage.h"
#include "console/router.h"

namespace vantrel::console {

struct Handler;

// Largest PUT body read: the first JSON value must end within it.
inline constexpr size_t kAPIMaxBody = 1 << 20;

// Writes `value` as compact JSON plus a newline with `status`,
// Content-Type "application/json; charset=utf-8" and Cache-Control
// "no-store". Inside strings <, > and & are written as \u003c, \u003e and
// \u0026, U+2028 and U+2029 as \u2028 and \u2029, so a reply can never be
// read as markup. Invalid UTF-8 becomes U+FFFD.
void writeJSON(Response& res, int status, const nlohmann::ordered_json& value);

// The JSON text writeJSON sends, without the newline.
std::string encodeJSON(const nlohmann::ordered_json& value);

// Registers the API routes of `h` on `r`: the six for scripts and
// GET /api/overview, the overview's live parts for the page itself.
void mountAPI(const Handler& h, UIRouter& r);

}  // namespace vantrel::console
