// Opened links as the viewer reads them: slashes, user information, an
// authority that ends at the first "/", "?" or "#", bracketed IPv6 hosts,
// punycode, ports, and which stored host texts name the same host and port.
#include <gtest/gtest.h>

#include "ui/shell/OpenedLink.h"
#include "ui/shell/OpenedUrlServer.h"

using ui::OpenedLink;
using Problem = OpenedLink::Problem;

TEST(OpenedLinkTest, LinksReadIntoUserPasswordHostAndPort) {
  struct Case {
    const char* link;
    Problem problem;
    const char* user;
    const char* password;
    const char* hostPort;
  };
  // A link refused for `problem`: nothing is read from it.
  const auto refused = [](const char* link, Problem problem) { return Case{link, problem, "", "", ""}; };
  const Case cases[] = {
      {"parvaneplus://192.0.2.1", Problem::None, "", "", "192.0.2.1"},
      {"parvaneplus://admin:pw@192.0.2.1:8080", Problem::None, "admin", "pw", "192.0.2.1:8080"},
      {"PARVANEPLUS://cam.example", Problem::None, "", "", "cam.example"},
      // Any number of slashes.
      {"parvaneplus:192.0.2.1", Problem::None, "", "", "192.0.2.1"},
      {"parvaneplus:///admin:pw@192.0.2.1", Problem::None, "admin", "pw", "192.0.2.1"},
      {"parvaneplus:////admin:pw@192.0.2.1:81", Problem::None, "admin", "pw", "192.0.2.1:81"},
      // Passwords holding ":" and "@", and "/", "?" and "#" percent-encoded.
      {"parvaneplus://admin:p@ss@192.0.2.1", Problem::None, "admin", "p@ss", "192.0.2.1"},
      {"parvaneplus://admin:a:b@@192.0.2.1:81", Problem::None, "admin", "a:b@", "192.0.2.1:81"},
      {"parvaneplus://admin:pa%2Fss@192.0.2.1", Problem::None, "admin", "pa/ss", "192.0.2.1"},
      {"parvaneplus:///admin:a%2Fb%3Fc%23d:e@f@192.0.2.1:81/x", Problem::None, "admin", "a/b?c#d:e@f",
       "192.0.2.1:81"},
      {"parvaneplus://ad%20min:p%2Fw@192.0.2.1", Problem::None, "ad min", "p/w", "192.0.2.1"},
      {"parvaneplus://admin:p%40ss@192.0.2.1", Problem::None, "admin", "p@ss", "192.0.2.1"},
      {"parvaneplus://admin@192.0.2.1", Problem::None, "admin", "", "192.0.2.1"},
      // The authority ends at the first "/", "?" or "#": an "@" after it is
      // part of the path, query or fragment and never names the host.
      {"parvaneplus://10.0.0.5/a@evil.example", Problem::None, "", "", "10.0.0.5"},
      {"parvaneplus://10.0.0.5?a@evil.example", Problem::None, "", "", "10.0.0.5"},
      {"parvaneplus://10.0.0.5#a@evil.example", Problem::None, "", "", "10.0.0.5"},
      {"parvaneplus://10.0.0.5:81/a@evil.example:82", Problem::None, "", "", "10.0.0.5:81"},
      {"parvaneplus:///admin:pw@10.0.0.5/x@evil.example", Problem::None, "admin", "pw", "10.0.0.5"},
      {"parvaneplus://admin:pw@10.0.0.5?u=a:b@evil.example", Problem::None, "admin", "pw", "10.0.0.5"},
      {"parvaneplus://[2001:db8::7]:81/a@evil.example", Problem::None, "", "", "[2001:db8::7]:81"},
      {"parvaneplus://admin:pw@[::1]#x@evil.example", Problem::None, "admin", "pw", "[::1]"},
      {"parvaneplus://cam.example/a:b@evil.example", Problem::None, "", "", "cam.example"},
      // A raw "/" in a password ends the authority there: what is left is
      // no host and port.
      refused("parvaneplus://admin:pa/ss@192.0.2.1", Problem::BadPort),
      refused("parvaneplus://admin:S3c://r3t@192.0.2.1", Problem::BadPort),
      refused("parvaneplus://admin:pa?ss@192.0.2.1", Problem::BadPort),
      // Bracketed IPv6 hosts and punycode stay as written; Unicode becomes punycode.
      {"parvaneplus://[::1]:8080", Problem::None, "", "", "[::1]:8080"},
      {"parvaneplus://admin:pw@[2001:db8::7]", Problem::None, "admin", "pw", "[2001:db8::7]"},
      {"parvaneplus://xn--bcher-kva.example:81", Problem::None, "", "", "xn--bcher-kva.example:81"},
      {"parvaneplus://b\xC3\xBC"
       "cher.example",
       Problem::None, "", "", "xn--bcher-kva.example"},
      // A host written as a number is the dotted address it connects to, or
      // no host when it names none.
      {"parvaneplus://0177.0.0.03", Problem::None, "", "", "127.0.0.3"},
      {"parvaneplus://admin:pw@0x7f.0.0.3:81/x", Problem::None, "admin", "pw", "127.0.0.3:81"},
      {"parvaneplus:2130706435", Problem::None, "", "", "127.0.0.3"},
      {"parvaneplus://127.3", Problem::None, "", "", "127.0.0.3"},
      {"parvaneplus://\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x97\xEF\xBC\x97.0.0.3", Problem::None, "", "",
       "127.0.0.3"},
      refused("parvaneplus://127.0.0.256", Problem::BadHost),
      refused("parvaneplus://1.2.3.4.5:81", Problem::BadHost),
      refused("parvaneplus://08.0.0.1", Problem::BadHost),
      refused("parvaneplus://cam.1", Problem::BadHost),
      // An empty port is no port.
      {"parvaneplus://192.0.2.1:", Problem::None, "", "", "192.0.2.1"},
      // Bad ports and hosts.
      refused("parvaneplus://192.0.2.1:99999", Problem::BadPort),
      refused("parvaneplus://192.0.2.1:-1", Problem::BadPort),
      refused("parvaneplus://192.0.2.1:0", Problem::BadPort),
      refused("parvaneplus://192.0.2.1:80a", Problem::BadPort),
      refused("parvaneplus://[::1]:65536", Problem::BadPort),
      refused("parvaneplus://", Problem::BadHost),
      refused("parvaneplus://admin:pw@", Problem::BadHost),
      refused("parvaneplus://bad_host!", Problem::BadHost),
      refused("parvaneplus://[::1", Problem::BadHost),
      refused("http://192.0.2.1", Problem::NotALink),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const OpenedLink link = OpenedLink::parse(c.link);
    EXPECT_EQ(link.problem(), c.problem);
    if (c.problem != Problem::None) continue;
    EXPECT_EQ(link.user(), c.user);
    EXPECT_EQ(link.password(), c.password);
    EXPECT_EQ(link.hostPort(), c.hostPort);
  }
}

TEST(OpenedLinkTest, AStoredHostTextNamesTheSameHostAndPort) {
  struct Case {
    const char* link;
    const char* stored;
    bool same;
  };
  const Case cases[] = {
      {"parvaneplus://admin:pw@cam.example:8080", "cam.example:8080", true},
      {"parvaneplus://CAM.example:8080", "http://cam.EXAMPLE:8080/video", true},
      {"parvaneplus://cam.example", "cam.example:80", true},
      // The "http://" prefix in any letter case, taken away once, as every
      // driver reads the host text.
      {"parvaneplus://cam.example:81", "HTTP://cam.example:81", true},
      {"parvaneplus://cam.example:81", "hTtP://cam.example:81/x", true},
      {"parvaneplus://cam.example:80", "http://http://cam.example", false},
      {"parvaneplus://http", "http://http://cam.example", true},
      {"parvaneplus://[::1]:8080", "[::1]:8080", true},
      {"parvaneplus://cam.example:8080", "cam.example:8081", false},
      {"parvaneplus://cam.example", "cam.example.net", false},
      {"parvaneplus://[::1]:8080", "::1:8080", false},
      // An "@" past the stored host's authority is not its host.
      {"parvaneplus://cam.example", "http://cam.example/x@evil.example", true},
      {"parvaneplus://evil.example", "http://cam.example/x@evil.example", false},
      {"parvaneplus://evil.example:81", "cam.example?x@evil.example:81", false},
      {"parvaneplus://192.0.2.1", "", false},
      // A stored host written as a number stays as it is and is the address it names.
      {"parvaneplus://127.0.0.3:81", "0177.0.0.03:81", true},
      {"parvaneplus://0x7f.3", "http://2130706435/x", true},
      {"parvaneplus://127.0.0.3", "127.0.0.256", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenedLink::parse(c.link).sameEndpoint(c.stored), c.same) << c.link << " / " << c.stored;
}

// The log line of a link shows it as this reading finds it, with all of its
// user information hidden however the password is written: the log's general
// redaction, which ends a URL at a blank, would show a password's end.
TEST(OpenedLinkTest, TheLoggedLinkHidesAllOfItsUserInformation) {
  struct Case {
    const char* link;
    const char* logged;
  };
  const Case cases[] = {
      {"parvaneplus://admin:S@c r3t@192.0.2.1:81/x", "parvaneplus://***:***@192.0.2.1:81/x"},
      {"parvaneplus:admin:a b:c@d@cam.example", "parvaneplus:***:***@cam.example"},
      {"PARVANEPLUS:///ad min:p%40ss%20w@[::1]:8080", "PARVANEPLUS:///***:***@[::1]:8080"},
      {"parvaneplus://admin@cam.example", "parvaneplus://***:***@cam.example"},
      {"parvaneplus://cam.example/a@b", "parvaneplus://cam.example/a@b"},
      {"parvaneplus://0177.0.0.1", "parvaneplus://0177.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenedLink::parse(c.link).loggedText(), c.logged) << c.link;
}

// What no link may hold, whatever it names: the check the start makes before
// it hands a link over or opens a window, and the instance makes on every
// line a client sends. A byte that is not UTF-8 would reach the device as
// another character; separators and direction marks make a link read
// otherwise than it is.
TEST(OpenedLinkTest, LinksThatAreNotUtf8OrHoldSeparatorsOrDirectionMarksAreRefused) {
  const QString notUtf8 = "it is not valid UTF-8 text";
  const QString separator = "it holds a line or paragraph separator";
  const QString direction = "it holds a mark that changes the writing direction";
  struct Case {
    const char* what;
    QByteArray link;
    QString refusal;
  };
  const Case cases[] = {
      {"letters beyond ASCII", "parvaneplus://admin:p\xc3\xa4ss@k\xc3\xa4mera.example", {}},
      {"Arabic and Hebrew letters", "parvaneplus://admin:\xd8\xb3\xd7\x90@192.0.2.1", {}},
      {"a raw 0x85", "parvaneplus://admin:S3c\x85r3t@192.0.2.1", notUtf8},
      {"a raw 0xff", "parvaneplus://192.0.2.1/\xff", notUtf8},
      {"a cut sequence", "parvaneplus://192.0.2.1/\xc3", notUtf8},
      {"an overlong slash", "parvaneplus://192.0.2.1\xc0\xaf", notUtf8},
      {"an encoded surrogate", "parvaneplus://192.0.2.1/\xed\xa0\x80", notUtf8},
      {"U+2028", "parvaneplus://admin:S3c\xe2\x80\xa8r3t@192.0.2.1", separator},
      {"U+2029", "parvaneplus://192.0.2.1\xe2\x80\xa9", separator},
      {"U+200E",
       "parvaneplus://\xe2\x80\x8e"
       "192.0.2.1",
       direction},
      {"U+200F", "parvaneplus://192.0.2.1\xe2\x80\x8f", direction},
      {"U+202A", "parvaneplus://192.0.2.1\xe2\x80\xaa", direction},
      {"U+202E",
       "parvaneplus://admin:\xe2\x80\xae"
       "drow@192.0.2.1",
       direction},
      {"U+2066", "parvaneplus://192.0.2.1\xe2\x81\xa6", direction},
      {"U+2069", "parvaneplus://192.0.2.1\xe2\x81\xa9", direction},
      {"U+061C", "parvaneplus://192.0.2.1\xd8\x9c", direction},
      {"a C1 next line", "parvaneplus://admin:S3c\xc2\x85r3t@192.0.2.1",
       "it holds a line break or another control character"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::OpenedUrlServer::refusal(c.link), c.refusal) << c.what;
}
