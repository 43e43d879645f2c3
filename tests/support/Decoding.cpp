/*
 * Test helpers that wait for a channel's decoding to go idle by turning the event loop, and hand a
 * channel encoded bytes with a 200 reply carrying a chosen Content-Type.
 */
#include "tests/support/Decoding.h"

#include "tests/support/EventLoop.h"

namespace testsupport {

bool waitForDecoding(const core::Channel& channel, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return channel.decodingIdle(); }, timeout);
}

platform::HttpResponse contentType(const std::string& type) {
  platform::HttpResponse response;
  response.statusCode = 200;
  response.setHeader("Content-Type", type);
  return response;
}

void handDeviceStream(core::Channel& channel, std::span<const uint8_t> bytes, const std::string& type) {
  const auto response = contentType(type);
  // The response is a local, so the channel may use it only during this call.
  channel.didReceiveDeviceStream(bytes, &response);
}

}  // namespace testsupport
