#include <gtest/gtest.h>

#include "platform/Log.h"

// Every secret on a line is hidden, and no host.
TEST(LogTest, RedactCredentialsHidesUserAndPassword) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"http://admin:secret@cam/video/mjpg.cgi", "http://***:***@cam/video/mjpg.cgi"},
      {"http://admin:pa/ss@cam/video", "http://***:***@cam/video"},
      {"http://admin:p@ss@cam:8080/a?b=c", "http://***:***@cam:8080/a?b=c"},
      {"admin:secret@10.0.0.2:80", "***:***@10.0.0.2:80"},
      {"http://cam/video?user=x@y", "http://cam/video?user=x@y"},
      {"http://cam:8080/live", "http://cam:8080/live"},
      {"", ""},
      // Passwords holding the characters that end a URL's authority.
      {"http://admin:pa?ss@cam/video", "http://***:***@cam/video"},
      {"http://admin:pa#ss@cam/video", "http://***:***@cam/video"},
      {"http://admin:pa ss@cam/video", "http://***:***@cam/video"},
      {"http://admin:pa\tss@cam/video", "http://***:***@cam/video"},
      {"Connect with: http://admin:a?b#c d@cam:81/x?y=1 now",
       "Connect with: http://***:***@cam:81/x?y=1 now"},
      {"http://admin@cam/video", "http://***:***@cam/video"},
      // Two URLs on one line.
      {"from http://a:b@h1/x to https://c:d@h2/y", "from http://***:***@h1/x to https://***:***@h2/y"},
      {"from http://h1/x to http://c:d@h2/y", "from http://h1/x to http://***:***@h2/y"},
      {"from http://a:b@h1/x to http://h2/y", "from http://***:***@h1/x to http://h2/y"},
      // Without a scheme, inside a line.
      {"Connecting admin:secret@10.0.0.2:80 failed", "Connecting ***:***@10.0.0.2:80 failed"},
      {"Connecting admin:sec ret@10.0.0.2 failed", "Connecting ***:***@10.0.0.2 failed"},
      {"Error to connect: no route", "Error to connect: no route"},
      // Credentials in queries, any letter case.
      {"http://cam/cgi?user=admin&pass=secret", "http://cam/cgi?user=admin&pass=***"},
      {"http://cam/cgi?PWD=a&Password=b&loginpassword=c&LoginPassWord=d#f",
       "http://cam/cgi?PWD=***&Password=***&loginpassword=***&LoginPassWord=***#f"},
      {"/common/authentication.cgi?act=login&username=u&loginpassword=ABCD failed",
       "/common/authentication.cgi?act=login&username=u&loginpassword=*** failed"},
      {"cmd=login&pwd=secret", "cmd=login&pwd=***"},
      {"bypass=1&compass=north&passes=2", "bypass=1&compass=north&passes=2"},
      {"http://u:p@cam/cgi?pass=x", "http://***:***@cam/cgi?pass=***"},
      // Links with three or four slashes, and a password holding "/".
      {"Handling parvaneplus:///admin:pw@192.0.2.1", "Handling parvaneplus:///***:***@192.0.2.1"},
      {"Handling parvaneplus:////admin:p/w@192.0.2.1:81", "Handling parvaneplus:////***:***@192.0.2.1:81"},
      {"CHECK http:///admin:pa/ss@192.0.2.1/x", "CHECK http:///***:***@192.0.2.1/x"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      // Authorization headers.
      {"Authorization: Basic YWRtaW46c2VjcmV0", "Authorization: ***"},
      {"GET / HTTP/1.1\r\nauthorization:Basic YWRtaW46c2VjcmV0\r\nHost: cam",
       "GET / HTTP/1.1\r\nauthorization:***\r\nHost: cam"},
      {"header Authorization = Digest username=\"admin\", response=\"abc\"", "header Authorization = ***"},
      {"sent \"Basic YWRtaW46c2VjcmV0\" to cam", "sent \"Basic ***\" to cam"},
      {"basic settings", "basic settings"},
      // A password holding "://".
      {"Handling parvaneplus://admin:S3c://r3t@host", "Handling parvaneplus://***:***@host"},
      {"parvaneplus://admin:S3c://r3t@192.0.2.1:81/x", "parvaneplus://***:***@192.0.2.1:81/x"},
      {"parvaneplus:///admin:http://x@cam", "parvaneplus:///***:***@cam"},
      {"http://admin:ab/c://x@cam?q=1", "http://***:***@cam?q=1"},
      {"http://admin:p=rtsp://a:b@[2001:db8::1]:554/x", "http://***:***@[2001:db8::1]:554/x"},
      // Several credentials on one line, with or without a scheme.
      {"admin:a@h1 root:b@h2", "***:***@h1 ***:***@h2"},
      {"from admin:a@10.0.0.1:80 to root:b@[2001:db8::1]:81 failed",
       "from ***:***@10.0.0.1:80 to ***:***@[2001:db8::1]:81 failed"},
      {"a:1@h1, b:2@h2, c:3@h3", "***:***@h1, ***:***@h2, ***:***@h3"},
      {"admin:a@h1 then http://root:b@h2/x", "***:***@h1 then http://***:***@h2/x"},
      {"http://admin:a@h1/x then root:b@h2", "http://***:***@h1/x then ***:***@h2"},
      {"http://admin:p/w@h1 and u:p@ss@h2 and x:y@h3", "http://***:***@h1 and ***:***@h2 and ***:***@h3"},
      {"rtsp://[::1]:554/x user:pw@[::1]", "rtsp://[::1]:554/x ***:***@[::1]"},
      // An "@" in a path, query or fragment after the credentials.
      {"http://admin:pw@cam/p@th", "http://***:***@cam/p@th"},
      {"http://admin:pw@cam/cgi?mail=a@b.example", "http://***:***@cam/cgi?mail=a@b.example"},
      {"http://admin:p@ss@cam:81#a@b", "http://***:***@cam:81#a@b"},
      {"parvaneplus://10.0.0.5/a@evil.example", "parvaneplus://10.0.0.5/a@evil.example"},
      // A port, or an IPv6 address, is no password.
      {"http://cam:8080/p@th", "http://cam:8080/p@th"},
      {"http://cam:8080?u=a@b", "http://cam:8080?u=a@b"},
      {"http://[2001:db8::1]:8080/a@b", "http://[2001:db8::1]:8080/a@b"},
      {"http://admin:pw@[::1]/x", "http://***:***@[::1]/x"},
      {"http://admin:p/w@[2001:db8::1]:81/x", "http://***:***@[2001:db8::1]:81/x"},
      // "?" and "#" in passwords.
      {"http://admin:p?w@cam:81?a=1#f", "http://***:***@cam:81?a=1#f"},
      {"http://admin:p#w@cam, retrying", "http://***:***@cam, retrying"},
      {"http://admin:a?b#c@cam/x", "http://***:***@cam/x"},
      // The viewer's links without slashes, read as the link handler reads them.
      {"parvaneplus:admin:S3c r:3t@host", "parvaneplus:***:***@host"},
      {"Handling parvaneplus:admin:S3c r:3t@host", "Handling parvaneplus:***:***@host"},
      {"Handling PARVANEPLUS:admin:a b c@192.0.2.1:81/x", "Handling PARVANEPLUS:***:***@192.0.2.1:81/x"},
      {"Handling parvaneplus:/admin:S3c r:3t@host", "Handling parvaneplus:/***:***@host"},
      {"Handling parvaneplus:admin:S3c r:3t@[::1]:81 failed", "Handling parvaneplus:***:***@[::1]:81 failed"},
      {"Handling parvaneplus:admin:a://b c@host", "Handling parvaneplus:***:***@host"},
      {"Handling parvaneplus:192.0.2.1 then a:b@h", "Handling parvaneplus:192.0.2.1 then ***:***@h"},
      {"Handling parvaneplus:cam:8080/p@th", "Handling parvaneplus:cam:8080/p@th"},
      {"parvaneplus: no link", "parvaneplus: no link"},
  };
  for (const auto& c : cases) {
    const std::string once = platform::redactCredentials(c.text);
    EXPECT_EQ(once, c.expected) << c.text;
    EXPECT_EQ(platform::redactCredentials(once), once) << "applied twice: " << c.text;
  }
}

TEST(LogTest, EveryLineIsRedacted) {
  testing::internal::CaptureStderr();
  platform::log("Error to connect: http://admin:pa ss@cam/x?pwd=1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error to connect: http://***:***@cam/x?pwd=***\n");
}
