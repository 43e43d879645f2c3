#include <gtest/gtest.h>

#include "platform/Log.h"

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
  };
  for (const auto& c : cases) EXPECT_EQ(platform::redactCredentials(c.text), c.expected) << c.text;
}
