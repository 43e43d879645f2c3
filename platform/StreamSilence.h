#pragma once
// Ends a stream that has sent nothing for too long. A socket delegate asks it
// at each read time-out how far to extend the read; the silence runs from the
// last byte the socket received (however far the current read got), and once
// it reaches the limit the answer is zero, so the socket ends the connection
// with an error and the owner's usual reconnect follows.
//
// The limit is a named delay of the injectable timing, measured on the
// timing's steady clock. The socket's read timers run on the timing's
// "socket.read" scale; extensions are converted back to the socket's units.
//
// Threads: used on the socket's thread only.
#include <string>

#include "platform/Timing.h"

namespace platform {

class StreamSilence {
 public:
  // `limitName`: the timing name of the limit; `limit`: its production value.
  StreamSilence(std::string limitName, Duration limit);

  // A read given `readTimeout` (production units, as passed to the socket)
  // timed out; the socket last received bytes at `lastReceived`. Answers the
  // extension in the read's units, or zero once the stream has been silent for
  // the limit.
  Duration extension(Duration readTimeout, SteadyTime lastReceived) const;

 private:
  std::string _limitName;
  Duration _limit;
};

}  // namespace platform
