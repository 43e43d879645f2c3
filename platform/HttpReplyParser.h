#pragma once
// Reads one HTTP/1.x reply from the bytes of a connection as they arrive: the
// head (status line and header fields), then the body as framed by
// Content-Length, chunked transfer coding or the end of the connection. Interim
// 1xx replies are skipped. Used by the URL connection; Qt-free so it can be
// tested and fuzzed on its own.
//
// Bounds: the head may take at most `kMaxReplyHead` bytes (1 MiB), a chunk-size
// line or a trailer at most `kMaxChunkLine`; chunk sizes and lengths are read in
// 64 bits and refused above 2^62. The body is handed out as it arrives, never
// collected here. A violation makes the parser fail with a description.
//
// Threads: an object is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HttpResponse.h"

namespace platform {

class HttpReplyParser {
 public:
  static constexpr size_t kMaxReplyHead = 1u << 20;
  static constexpr size_t kMaxChunkLine = 4096;

  enum class State { Head, Body, Done, Failed };

  // `headRequest`: the reply answers a HEAD request, so it has no body.
  explicit HttpReplyParser(bool headRequest = false) : _headRequest(headRequest) {}

  // Feeds received bytes. The head, once complete, waits in `takeHead`; body
  // bytes decoded from this call wait in `takeBody`. Bytes after the end of the
  // reply are ignored.
  State feed(std::span<const uint8_t> bytes);
  // The peer closed the connection: a body read to the end of the connection is
  // complete; any other unfinished reply fails.
  State finishAtClose();

  std::optional<HttpResponse> takeHead();
  std::vector<uint8_t> takeBody();

  State state() const { return _state; }
  // Why the parser failed.
  const std::string& error() const { return _error; }
  // Whether the body runs until the connection ends (no length, not chunked).
  bool bodyEndsAtClose() const { return _framing == Framing::UntilClose; }
  // The longest chunk-size, chunk-end or trailer line read so far, its line end
  // included: how close the peer came to `kMaxChunkLine`.
  size_t longestChunkLine() const { return _longestChunkLine; }

 private:
  enum class Framing { None, Length, Chunked, UntilClose };
  enum class ChunkState { Size, Data, DataEnd, Trailer };

  State fail(std::string why);
  // Parses a complete head of `length` bytes at the start of `_buffer`.
  bool parseHead(size_t length);
  void consumeBody(const uint8_t* data, size_t size);

  bool _headRequest;
  State _state = State::Head;
  std::string _error;
  std::vector<uint8_t> _buffer;  // head bytes, or a partial chunk line
  size_t _scanFrom = 0;
  std::optional<HttpResponse> _head;
  std::vector<uint8_t> _body;
  Framing _framing = Framing::None;
  uint64_t _remaining = 0;
  ChunkState _chunkState = ChunkState::Size;
  size_t _longestChunkLine = 0;
};

}  // namespace platform
