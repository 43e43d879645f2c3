#pragma once
// The parser of a multipart reply that carries one group of pictures, part by
// part: a response head, then parts of the form "--myboundary" CR LF, header
// lines, a blank line, exactly "Content-Length" bytes of data and a line end.
// A part whose "PbHeader-End" is above 0 is the last of the group.
//
// One step per `checkResponse`, chosen by `state`:
//   0 waiting for the response head (its fields play no part);
//   1 waiting for a part header: from the start of the buffer up to the first
//     blank line, which must come after the first boundary; it replaces the
//     header fields and sets `isLast`;
//   2 waiting for the part's data: once "Content-Length" bytes and the two
//     bytes after them are buffered, the data goes to the delegate (data, then
//     length and header fields), the data and the two bytes (not checked) are
//     removed, and the state becomes 4 after the last part, else 1;
//   4 done: nothing happens.
// `checkResponse` answers `isLast`, which turns true as soon as the last part's
// header has been read, before that part's data.
//
// Bounds: a part header that has not ended within `kMaxPartHeader` (64 KiB)
// buffered bytes, a "Content-Length" below 0 or above `kMaxPartData` (16 MiB),
// and a response head beyond 1 MiB fail the command (`error()`); the
// connection then ends as a failure.
//
// Threads: as `PlaybackCommand`.
#include <cstdint>

#include "cameras/parsers/PlaybackCommand.h"

namespace cameras {

class GopCommand : public PlaybackCommand {
 public:
  static constexpr size_t kMaxPartHeader = 64u << 10;
  static constexpr int64_t kMaxPartData = 16 << 20;

  static constexpr int32_t kStateHead = 0;
  static constexpr int32_t kStatePartHeader = 1;
  static constexpr int32_t kStatePartData = 2;
  static constexpr int32_t kStateDone = 4;

  GopCommand(std::string host, std::string command);

  bool checkResponse(ByteBuffer& buffer) override;

  int32_t state() const { return _state; }
  bool isLast() const { return _isLast; }

 protected:
  void checkGopResponseHeader(ByteBuffer& buffer);
  void checkMultipartHeader(ByteBuffer& buffer);
  void checkMultipartBody(ByteBuffer& buffer);

 private:
  std::vector<uint8_t> HTTP_RESPONSE_MULTIPART_BOUNDARY;
  // Declared for the multipart head; stays empty.
  HeaderMap HTTP_RESPONSE_MULTIPART_HEADERS;
  int32_t _state = kStateHead;
  bool _isLast = false;
  // Where the part header search stands, so a header dribbled in is searched once over.
  Search _boundarySearch;
  Search _partEndSearch;
};

}  // namespace cameras
