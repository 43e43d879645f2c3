#pragma once
// Splits the body of a "multipart/x-mixed-replace" reply (a server-push stream,
// one picture per part) into parts: each part's header fields and its bytes.
// Qt-free, so it can be tested and fuzzed on its own.
//
// Grammar, as cameras write it: a delimiter line is the boundary at the start of
// a line, with or without the "--" in front (servers disagree about whether the
// boundary parameter already holds it), followed by optional spaces and a line
// end; "--" right after the boundary closes the stream. The line end before a
// delimiter belongs to the delimiter. Bytes before the first delimiter are
// skipped. A part's header fields end at an empty line.
//
// A part is reported twice: its header fields as soon as its head is complete
// (`takeEvent` gives a head event), and its bytes once the next delimiter ends
// it (a body event). `takePart` gives both together, for readers that want
// whole parts.
//
// Bounds: at most `kMaxPart` (16 MiB) of bytes before the first delimiter or in
// one part, at most `kMaxPartHead` (64 KiB) in one part's header block. Beyond
// that the reader fails with a description: an endless reply without boundary,
// a part without end or a head without end never grows the buffer further.
//
// Threads: an object is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class MultipartReader {
 public:
  static constexpr size_t kMaxPart = 16u << 20;
  static constexpr size_t kMaxPartHead = 64u << 10;

  struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::vector<uint8_t> body;
  };

  // One step of the reply, in the order read: a part's head, then its body.
  struct Event {
    enum class Kind { Head, Body };
    Kind kind = Kind::Head;
    std::vector<std::pair<std::string, std::string>> headers;  // a head's fields
    std::vector<uint8_t> body;                                 // a body's bytes
  };

  enum class State { Preamble, Head, Body, Closed, Failed };

  // `boundary`: the boundary parameter of the reply's Content-Type, not empty.
  explicit MultipartReader(std::string boundary);

  // Feeds bytes of the body; what has been read waits in `takeEvent` (or
  // `takePart`), oldest first. Bytes after the closing delimiter are ignored.
  State feed(std::span<const uint8_t> bytes);
  // The oldest head or body read and not yet taken.
  std::optional<Event> takeEvent();
  // The oldest complete part not yet taken (its head and body events together);
  // a head whose body is still incomplete stays for later.
  std::optional<Part> takePart();

  State state() const { return _state; }
  const std::string& error() const { return _error; }
  // The longest part head read so far, from the end of its delimiter line to the
  // end of its empty line: how close the peer came to `kMaxPartHead`.
  size_t longestPartHead() const { return _longestPartHead; }

  // Whether the media type of a Content-Type value is multipart/x-mixed-replace.
  static bool isMixedReplace(std::string_view contentType);
  // The boundary parameter of a Content-Type value (quotes removed); none when it
  // is missing, empty, longer than 200 characters or holds a control character.
  static std::optional<std::string> boundaryParameter(std::string_view contentType);

 private:
  State fail(std::string why);
  // Looks for the next delimiter line in the preamble or body; true when the
  // state moved on, false when more bytes are needed.
  bool scanForDelimiter();
  bool readHeadLines();

  // The boundary's searcher, made once: it builds a table of every byte value,
  // which would cost more than the search itself for a stream fed in small
  // pieces. Held apart so that the searcher's view of the pattern stays valid
  // when the reader moves.
  struct Searcher {
    explicit Searcher(const std::string& boundary);
    std::vector<uint8_t> pattern;
    std::boyer_moore_horspool_searcher<std::vector<uint8_t>::const_iterator> search;
  };

  std::string _boundary;
  std::unique_ptr<const Searcher> _searcher;
  State _state = State::Preamble;
  std::string _error;
  std::vector<uint8_t> _buffer;
  size_t _start = 0;      // start of the preamble, head or body being read
  size_t _headStart = 0;  // start of the current header block
  size_t _scan = 0;       // where the next search starts
  size_t _longestPartHead = 0;
  Part _current;
  std::deque<Event> _events;
};

}  // namespace platform
