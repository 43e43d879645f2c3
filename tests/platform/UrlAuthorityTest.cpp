// The one reading of a URL's authority that every part of the program uses:
// where it ends, user information, bracketed IPv6 hosts, ports, and hosts
// written as IPv4 numbers in their odd forms.
#include <gtest/gtest.h>

#include "platform/UrlAuthority.h"

namespace {

using platform::UrlAuthority;

// The reading as one line: "user=... pass=... host=... port=... <form> rest=..."
// (the parts a reading lacks left out; "rest" is what follows the authority).
std::string reading(std::string_view text) {
  const UrlAuthority a = UrlAuthority::read(text);
  std::string out;
  if (a.userInformation) out += "user=" + a.user + " ";
  if (a.password) out += "pass=" + *a.password + " ";
  out += "host=" + a.host;
  if (a.port) out += " port=" + *a.port;
  if (a.portNumber()) out += "(" + std::to_string(*a.portNumber()) + ")";
  switch (a.form) {
    case UrlAuthority::HostForm::Name:
      break;
    case UrlAuthority::HostForm::Ipv4:
      out += " ipv4=" + a.dotted;
      break;
    case UrlAuthority::HostForm::Ipv6:
      out += " ipv6";
      break;
    case UrlAuthority::HostForm::BadNumber:
      out += " bad-number";
      break;
  }
  if (!a.wellFormed) out += " malformed";
  if (a.length < text.size()) out += " rest=" + std::string(text.substr(a.length));
  return out;
}

TEST(UrlAuthority, ReadsUserHostAndPortUpToTheFirstSlashQuestionMarkOrHash) {
  struct Case {
    const char* text;
    const char* reading;
  };
  const Case cases[] = {
      {"", "host="},
      {"cam", "host=cam"},
      {"cam.example:8080/video", "host=cam.example port=8080(8080) rest=/video"},
      {"admin:pw@cam", "user=admin pass=pw host=cam"},
      {"admin@cam", "user=admin host=cam"},
      {"admin:@cam:81", "user=admin pass= host=cam port=81(81)"},
      {"@cam", "user= host=cam"},
      // The user information runs to the last "@"; the user name to its first ":".
      {"admin:p@ss@cam", "user=admin pass=p@ss host=cam"},
      {"admin:a:b@@cam:81", "user=admin pass=a:b@ host=cam port=81(81)"},
      {"ad%3Amin:p%2Fw@cam", "user=ad%3Amin pass=p%2Fw host=cam"},
      // An "@" after the first "/", "?" or "#" never names the host.
      {"h/a@other", "host=h rest=/a@other"},
      {"h?a@other", "host=h rest=?a@other"},
      {"h#@other", "host=h rest=#@other"},
      {"h:81#a@other:82", "host=h port=81(81) rest=#a@other:82"},
      {"admin:pw@h?u=a:b@other", "user=admin pass=pw host=h rest=?u=a:b@other"},
      {"admin:pa/ss@h", "host=admin port=pa rest=/ss@h"},
      {"admin:S3c://r3t@h", "host=admin port=S3c: rest=//r3t@h"},
      // Bracketed IPv6 literals: their ":" are no port.
      {"[::1]", "host=::1 ipv6"},
      {"[2001:db8::7]:81/x", "host=2001:db8::7 port=81(81) ipv6 rest=/x"},
      {"admin:pw@[::1]#x@other", "user=admin pass=pw host=::1 ipv6 rest=#x@other"},
      {"[::1]:", "host=::1 port= ipv6"},
      {"[::1", "host=[::1 malformed"},
      {"[::1]x", "host=::1 ipv6 malformed"},
      // Any other host ends at its first ":".
      {"::1:8080", "host= port=:1:8080"},
      {"a:1:2", "host=a port=1:2"},
      {"h:", "host=h port="},
      // Ports: digits only, 1 to 65535.
      {"h:65535", "host=h port=65535(65535)"},
      {"h:00081", "host=h port=00081(81)"},
      {"h:0", "host=h port=0"},
      {"h:65536", "host=h port=65536"},
      {"h:080080", "host=h port=080080"},
      {"h:-1", "host=h port=-1"},
      {"h:80a", "host=h port=80a"},
      // Hosts written as IPv4 numbers: the address they connect to.
      {"127.0.0.3", "host=127.0.0.3 ipv4=127.0.0.3"},
      {"0177.0.0.03", "host=0177.0.0.03 ipv4=127.0.0.3"},
      {"0x7f.0.0.3:81", "host=0x7f.0.0.3 port=81(81) ipv4=127.0.0.3"},
      {"0X7F.0x0.00.0x3", "host=0X7F.0x0.00.0x3 ipv4=127.0.0.3"},
      {"2130706435", "host=2130706435 ipv4=127.0.0.3"},
      {"0x7f000003", "host=0x7f000003 ipv4=127.0.0.3"},
      {"017700000003", "host=017700000003 ipv4=127.0.0.3"},
      {"127.3", "host=127.3 ipv4=127.0.0.3"},
      {"127.0.3", "host=127.0.3 ipv4=127.0.0.3"},
      {"127.0.0.3.", "host=127.0.0.3. ipv4=127.0.0.3"},
      {"0x", "host=0x ipv4=0.0.0.0"},
      {"4294967295", "host=4294967295 ipv4=255.255.255.255"},
      {"admin:pw@0177.1/x", "user=admin pass=pw host=0177.1 ipv4=127.0.0.1 rest=/x"},
      // ... or none: out of range, too many parts, a digit outside its base.
      {"4294967296", "host=4294967296 bad-number"},
      {"127.0.0.256", "host=127.0.0.256 bad-number"},
      {"256.0.0.1", "host=256.0.0.1 bad-number"},
      {"127.0.65536", "host=127.0.65536 bad-number"},
      {"127.16777216", "host=127.16777216 bad-number"},
      {"1.2.3.4.5", "host=1.2.3.4.5 bad-number"},
      {"08.0.0.1", "host=08.0.0.1 bad-number"},
      {"0x1g.1", "host=0x1g.1 bad-number"},
      {"1..1", "host=1..1 bad-number"},
      {"cam.1", "host=cam.1 bad-number"},
      {"99999999999999999999999", "host=99999999999999999999999 bad-number"},
      // Names that merely hold digits are names.
      {"cam1", "host=cam1"},
      {"1.2.3.cam", "host=1.2.3.cam"},
      {"0x1g", "host=0x1g"},
      {"xn--bcher-kva.example:81", "host=xn--bcher-kva.example port=81(81)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading(c.text), c.reading) << c.text;
}

// A device's host text loses its "http://" prefix in any letter case, once;
// nothing else is taken away.
TEST(UrlAuthorityTest, TheHttpPrefixIsTakenAwayOnceInAnyLetterCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cam:81", "cam:81"},
      {"HTTP://cam:81", "cam:81"},
      {"hTtP://[::1]:81/x", "[::1]:81/x"},
      {"http://http://cam", "http://cam"},
      {"cam/http://x", "cam/http://x"},
      {"https://cam", "https://cam"},
      {"http:/cam", "http:/cam"},
      {"http://", ""},
      {"", ""},
      {"user:pw@http://cam", "user:pw@http://cam"},
  };
  for (const auto& [text, without] : cases) EXPECT_EQ(platform::withoutHttpPrefix(text), without) << text;
}

}  // namespace
