#include "tests/support/Decoding.h"

#include "tests/support/EventLoop.h"

namespace testsupport {

bool waitForDecoding(const core::Channel& channel, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return channel.decodingIdle(); }, timeout);
}

}  // namespace testsupport
