#include "platform/StreamSilence.h"

#include <algorithm>

namespace platform {

StreamSilence::StreamSilence(std::string limitName, Duration limit)
    : _limitName(std::move(limitName)), _limit(limit) {}

void StreamSilence::bytesArrived() {
  _silent = Duration(0);
  _waitingSince = Duration(-1);
  _bytesDone = 0;
}

Duration StreamSilence::extension(Duration readTimeout, size_t bytesDone) {
  const Timing& timing = *Timing::current();
  const Duration scaledTimeout = timing.delay("socket.read", readTimeout);
  if (bytesDone != _bytesDone) {
    // Some of the read's bytes came within the last period.
    _bytesDone = bytesDone;
    _silent = Duration(0);
  } else {
    _silent += _waitingSince.count() >= 0 ? _waitingSince : scaledTimeout;
  }
  const Duration limit = timing.delay(_limitName, _limit);
  const Duration remaining = limit - _silent;
  if (remaining <= limit * 0.02 || !(scaledTimeout.count() > 0)) {
    _waitingSince = Duration(-1);
    return Duration(0);
  }
  const Duration scaledExtension = std::min(scaledTimeout, remaining);
  _waitingSince = scaledExtension;
  return Duration(readTimeout.count() * scaledExtension.count() / scaledTimeout.count());
}

}  // namespace platform
