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
//   however many URLs a line holds. It ends at the last "@" before the first
//   "/", "?", "#" or blank, so an "@" in a path or query never hides the host;
//   without such an "@", a password (after a ":" that is no port's) may hold
//   "/", "?", "#", "@", "://", a blank or a tab, and runs to the first "@" that
//   a host follows (where none does, more is hidden, never less);
// - every "user:password@host" without a scheme, however many a line holds;
// - the values of the query fields "pass", "pwd", "password" and
//   "loginpassword" (names in any letter case);
// - the value of an "Authorization" header, to the end of its line, and the
//   token after "Basic ".
// A URL's authority starts after every slash that follows its "://", so
// "scheme:///user:password@host" is hidden too, and after the viewer's own
// link scheme with any number of slashes, none included, as the link handler
// reads it (platform/UrlAuthority.h): "parvaneplus:user:pass word@host".
// Applying it twice changes nothing more.
std::string redactCredentials(std::string_view text);

}  // namespace platform
