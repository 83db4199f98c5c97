#pragma once

// The console's keyed values: the session cookie value and the form token
// are HMAC-SHA-256 digests keyed with the console token, so they need no
// server-side state and survive restarts while the token stays the same.

#include <string>
#include <string_view>

namespace vantrel::console {

// HMAC-SHA-256 of `text` keyed with `token`, as 64 lower-case hex digits.
// Pure; safe on any thread.
std::string mac(std::string_view token, std::string_view text);

// The value of the "vtru_session" cookie: mac(token, "session").
std::string uiSessionValue(std::string_view token);

// The hidden "csrf" form field's value: mac(token, "csrf").
std::string uiFormToken(std::string_view token);

// True when `a` and `b` are equal: lengths first, then a constant-time
// byte comparison, so the time taken does not depend on where they differ.
bool equalSecret(std::string_view a, std::string_view b);

}  // namespace vantrel::console
