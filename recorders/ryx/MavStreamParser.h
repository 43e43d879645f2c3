#pragma once
// Cuts the byte stream of a recorder's live or playback stream connection into
// frames: first the reply head (up to "\r\n\r\n"), whose status line must say
// 200, then frames of a 128-byte video or 48-byte audio header and a payload
// (MavFrameHeader.h). It works on bytes however they arrive (one at a time or
// many frames at once), without a socket: a client appends what its socket read
// to `buffer()` and calls `parse`; a test or a fuzzer calls `feed`.
//
// Bounds: a reply head that has not ended within 1 MiB, a start code of neither
// kind, a header length other than 128 (video) or 48 (audio), and a payload
// over 16 MiB each make the stream fail; every frame consumes at least its
// header, so parsing always progresses. The buffer holds at most one reply head
// or one frame beyond what the caller appended last.
//
// Playback mode also follows the time field of the video headers (the first
// time and the position since it, signed) and ends the stream at a video header
// that ends the recording (MavVideoFrameHeader::endsRecording), before its
// payload. This is the one place that tells the end of a recording: the
// playback client reports it to its session, which takes the way back to live;
// a frame routed to the channels never ends a playback by itself.
//
// Threads: one thread uses a parser at a time; `firstTime` and `position` may
// be read from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace recorders {

class MavStreamParser {
 public:
  enum class Mode { Live, Playback };
  enum class State {
    ReplyHead,     // waiting for the end of the reply head
    Frames,        // cutting frames
    Unauthorized,  // the status line is well formed and its code is not 200
    Failed,        // the stream broke the format (see `failure`)
    Ended,         // playback: the recording has ended
  };

  static constexpr size_t kMaxReplyHead = 1024u * 1024u;

  // Receives the frames. Spans are valid until the call returns; the sink may
  // call `reset` from inside. Answer false to stop cutting (the frames still in
  // the buffer stay there for the next `parse`).
  class Sink {
   public:
    virtual ~Sink() = default;
    // `header` is the 128- or 48-byte header, `infoType` 0 for video, 1 for audio.
    virtual bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                   int32_t infoType) = 0;
  };

  explicit MavStreamParser(Mode mode);

  Mode mode() const { return _mode; }
  // Where received bytes go: append them, then call `parse`. Made with room for
  // 1 MiB.
  const std::shared_ptr<std::vector<uint8_t>>& buffer() const { return _buffer; }
  // Cuts every frame the buffer completes; answers the state after it.
  State parse(Sink& sink);
  // Appends `bytes` to the buffer, then `parse`.
  State feed(std::span<const uint8_t> bytes, Sink& sink);

  State state() const { return _state; }
  // Why the stream failed, for logs.
  const std::string& failure() const { return _failure; }
  // The code of a well-formed status line, else 0.
  int statusCode() const { return _statusCode; }
  // Playback: the time of the first video frame that had one (0 until then),
  // and the time of the latest one minus it.
  int64_t firstTime() const { return _firstTime.load(); }
  int64_t position() const { return _position.load(); }

  // Back to the start: an empty buffer, waiting for a reply head, times 0.
  void reset();

  // The index just past the first occurrence of `pattern` in `data`, skipping a
  // leading "\r\n\r\n" (or else "\r\n") first; 0 when there is none.
  static size_t findPos(std::span<const uint8_t> pattern, std::span<const uint8_t> data);
  // `findPos` for "\r\n\r\n": the length of a reply head, or 0.
  static size_t findHeaderLength(std::span<const uint8_t> data);
  // The first line of a reply head (up to and including its "\r\n") split at
  // every blank: the parts when there are exactly three and the line contains
  // "HTTP/1." in any letter case, else none.
  static std::optional<std::vector<std::string>> getStatusLine(std::span<const uint8_t> head);

 private:
  void fail(std::string why);
  void compact();

  Mode _mode;
  State _state = State::ReplyHead;
  std::shared_ptr<std::vector<uint8_t>> _buffer;
  size_t _start = 0;         // bytes of the buffer already consumed
  size_t _scanned = 0;       // reply head: bytes already searched for its end
  bool _headerSeen = false;  // playback: the time of the frame at the start was taken
  int _statusCode = 0;
  std::string _failure;
  std::atomic<int64_t> _firstTime{0};
  std::atomic<int64_t> _position{0};
};

}  // namespace recorders
