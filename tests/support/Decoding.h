#pragma once
// Waiting for a channel's decode queue: pictures are decoded on decoding-pool
// threads, so a test that hands a channel frames waits until every one of them
// has been decoded (and its viewers called) or dropped before it looks.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "core/Channel.h"
#include "platform/HttpResponse.h"

namespace testsupport {

// Turns the event loop until every frame the channel has received is decoded
// or dropped; false on time-out.
bool waitForDecoding(const core::Channel& channel,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A reply of status 200 with that Content-Type ("video/h264", "image/jpeg", ...).
platform::HttpResponse contentType(const std::string& type);
// Hands the channel encoded bytes as its device's stream of that Content-Type.
void handDeviceStream(core::Channel& channel, std::span<const uint8_t> bytes, const std::string& type);

}  // namespace testsupport
