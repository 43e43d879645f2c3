#pragma once
// Plain console log lines, as the system writes them. Every line goes through
// `redactCredentials` on its way out, so a URL, a connection string or an
// error text that quotes one never shows its user and password.
#include <string>
#include <string_view>

namespace platform {

// Writes one line (redacted) to the console. Safe from any thread.
void log(std::string_view line);

// The text with every secret it may hold replaced by "***":
// - the user information of each URL in it ("http://user:pass@host/..."),
//   however many URLs a line holds; a password may hold "/", "?", "#", "@", a
//   blank or a tab, so where the end is in doubt more is hidden, never less;
// - "user:password@host" without a scheme;
// - the values of the query fields "pass", "pwd", "password" and
//   "loginpassword" (names in any letter case);
// - the value of an "Authorization" header, to the end of its line, and the
//   token after "Basic ".
// A URL's authority starts after every slash that follows its "://", so
// "scheme:///user:password@host" is hidden too.
// Applying it twice changes nothing more.
std::string redactCredentials(std::string_view text);

}  // namespace platform
