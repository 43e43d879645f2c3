/*
 * Compares the silence with the scaled limit and answers the extension converted back to the
 * caller's units.
 */
#include "platform/StreamSilence.h"

#include <algorithm>

namespace platform {

StreamSilence::StreamSilence(std::string limitName, Duration limit)
    : _limitName(std::move(limitName)), _limit(limit) {}

Duration StreamSilence::extension(Duration readTimeout, SteadyTime lastReceived) const {
  const Timing& timing = *Timing::current();
  const Duration scaledTimeout = timing.delay("socket.read", readTimeout);
  const Duration limit = timing.delay(_limitName, _limit);
  const Duration silent = std::max(Duration(timing.steadyNow() - lastReceived), Duration(0));
  const Duration remaining = limit - silent;
  if (remaining <= limit * 0.02 || !(scaledTimeout.count() > 0)) return Duration(0);
  const Duration scaledExtension = std::min(scaledTimeout, remaining);
  // Scales back by readTimeout/scaledTimeout: a 5 s read scaled to 0.5 s, with 40 s of the limit
  // left, extends by 0.5 s scaled, answered as 5 s.
  return Duration(readTimeout.count() * scaledExtension.count() / scaledTimeout.count());
}

}  // namespace platform
