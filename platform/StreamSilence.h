#pragma once
// Ends a stream that has sent nothing for too long. A socket delegate tells it
// when bytes arrive and asks it at each read time-out how far to extend the
// read; once the silence reaches the limit it answers zero, so the socket ends
// the connection with an error and the owner's usual reconnect follows.
//
// The limit is a named delay of the injectable timing. The socket's own read
// timers run on the timing's "socket.read" scale; the silence is counted on the
// same scale, so tests may shrink both.
//
// Threads: used on the socket's thread only.
#include <cstddef>
#include <string>

#include "platform/Timing.h"

namespace platform {

class StreamSilence {
 public:
  // `limitName`: the timing name of the limit; `limit`: its production value.
  StreamSilence(std::string limitName, Duration limit);

  // Some bytes arrived: the silence starts again.
  void bytesArrived();
  // A read given `readTimeout` (production units, as passed to the socket)
  // timed out, holding `bytesDone` of its bytes. Answers the extension in the
  // same units, or zero once the stream has been silent for the limit.
  Duration extension(Duration readTimeout, size_t bytesDone);

 private:
  std::string _limitName;
  Duration _limit;
  Duration _silent{0};         // on the socket's scale
  Duration _waitingSince{-1};  // what the socket waited before this time-out, on its scale
  size_t _bytesDone = 0;
};

}  // namespace platform
