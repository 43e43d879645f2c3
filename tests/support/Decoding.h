#pragma once
// Waiting for a channel's decode queue: pictures are decoded on decoding-pool
// threads, so a test that hands a channel frames waits until every one of them
// has been decoded (and its viewers called) or dropped before it looks.
#include <chrono>

#include "core/Channel.h"

namespace testsupport {

// Turns the event loop until every frame the channel has received is decoded
// or dropped; false on time-out.
bool waitForDecoding(const core::Channel& channel,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
