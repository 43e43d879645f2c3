/*
 * Runs a state machine over a growing byte buffer. It first finds the end of the reply head and
 * checks its status line. Then, on each pass, it reads eight bytes of a frame header to learn the
 * kind and size, waits until the whole frame is buffered, and hands its header and payload to the
 * sink. Consumed bytes are tracked by an offset and erased from the front in one step at the end
 * of a pass.
 */
#include "recorders/ryx/MavStreamParser.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "recorders/ryx/MavFrameHeader.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {
namespace {

constexpr uint8_t kHeadEnd[] = {'\r', '\n', '\r', '\n'};

// Where the search for a pattern begins: after a leading "\r\n\r\n", or else
// after a leading "\r\n".
size_t leadingSkip(std::span<const uint8_t> data) {
  if (data.size() >= 4 && std::equal(kHeadEnd, kHeadEnd + 4, data.begin())) return 4;
  if (data.size() >= 2 && data[0] == '\r' && data[1] == '\n') return 2;
  return 0;
}

// The index just past the first occurrence of `pattern` at or after `from`, or 0.
size_t searchFrom(std::span<const uint8_t> pattern, std::span<const uint8_t> data, size_t from) {
  // 0 can mean none because any match ends at index pattern.size() or later, which is at least 1.
  if (pattern.empty() || data.size() < pattern.size() || from >= data.size()) return 0;
  auto found = std::search(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), pattern.begin(),
                           pattern.end());
  if (found == data.end()) return 0;
  return static_cast<size_t>(found - data.begin()) + pattern.size();
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // Only ASCII letters are folded; every other byte must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

}  // namespace

MavStreamParser::MavStreamParser(Mode mode) : _mode(mode), _buffer(std::make_shared<std::vector<uint8_t>>()) {
  _buffer->reserve(1024 * 1024);
}

void MavStreamParser::reset() {
  _state = State::ReplyHead;
  _buffer->clear();
  _start = 0;
  _scanned = 0;
  _headerSeen = false;
  _statusCode = 0;
  _failure.clear();
  _firstTime.store(0);
  _position.store(0);
}

void MavStreamParser::fail(std::string why) {
  _state = State::Failed;
  _failure = std::move(why);
}

MavStreamParser::State MavStreamParser::feed(std::span<const uint8_t> bytes, Sink& sink) {
  _buffer->insert(_buffer->end(), bytes.begin(), bytes.end());
  return parse(sink);
}

MavStreamParser::State MavStreamParser::parse(Sink& sink) {
  // Everything is read from the members on each pass: the sink may reset the
  // parser from inside its call.
  while (true) {
    const std::vector<uint8_t>& buffer = *_buffer;
    const size_t available = buffer.size() - _start;
    const std::span<const uint8_t> data(buffer.data() + _start, available);

    if (_state == State::ReplyHead) {
      const size_t skip = leadingSkip(data);
      // The search resumes three bytes before where the last one ended, so a "\r\n\r\n" split
      // between two reads is still found: after 10 bytes without it, the next search starts at 7.
      const size_t from = std::max(skip, _scanned > 3 ? _scanned - 3 : size_t(0));
      const size_t headLength = searchFrom(kHeadEnd, data, from);
      if (headLength == 0) {
        _scanned = available;
        // The head stays whole in the buffer until its end arrives, so a head that never ends is
        // bounded by this check.
        if (available > kMaxReplyHead) fail("the reply head has not ended within 1 MiB");
        break;
      }
      // A head without a three-part status line containing "HTTP/1." is not refused: it is
      // consumed with status code 0, and frames follow.
      if (auto parts = getStatusLine(data.first(headLength))) {
        _statusCode = RyxCommand::intValue((*parts)[1]);
        if (_statusCode != 200) {
          // The head stays unconsumed; with the state Unauthorized, every later pass stops at the
          // state check below until reset.
          _state = State::Unauthorized;
          break;
        }
      }
      _start += headLength;
      _scanned = 0;
      _state = State::Frames;
      continue;
    }
    // Eight bytes already give the start code and the header length, so a wrong kind or length
    // fails before the rest of the header arrives.
    if (_state != State::Frames || available < 8) break;

    const uint32_t startCode = mavRead32(data, 0);
    const uint32_t headerLength = mavRead32(data, 4);
    size_t headerSize = 0;
    int32_t infoType = 0;
    if (startCode == MavVideoFrameHeader::kStartCode) {
      headerSize = MavVideoFrameHeader::kSize;
    } else if (startCode == MavAudioFrameHeader::kStartCode) {
      headerSize = MavAudioFrameHeader::kSize;
      infoType = 1;
    } else {
      char why[64];
      std::snprintf(why, sizeof why, "a frame begins with the start code %08X", unsigned(startCode));
      fail(why);
      break;
    }
    if (headerLength != headerSize) {
      fail("a frame header gives the header length " + std::to_string(headerLength));
      break;
    }
    if (available < headerSize) break;
    const uint32_t payloadLength = mavRead32(data, 8);
    if (payloadLength > kMavMaxPayload) {
      fail("a frame announces a payload of " + std::to_string(payloadLength) + " bytes");
      break;
    }
    // _headerSeen makes the time and end check run once per frame, even when the payload needs
    // several parses to arrive.
    if (_mode == Mode::Playback && infoType == 0 && !_headerSeen) {
      _headerSeen = true;
      // Always a value here: at least 128 bytes are buffered and the start code is the video one.
      const auto header = MavVideoFrameHeader::parse(data);
      if (header->time != 0) {
        if (_firstTime.load() == 0) _firstTime.store(header->time);
        // Example: first time 1000, then a header with time 1012, gives position 12; a header with
        // time 0 moves neither value.
        _position.store(int64_t(header->time) - _firstTime.load());
      }
      if (header->endsRecording()) {
        // The ending header is not consumed, and the state Ended stops every later pass until
        // reset.
        _state = State::Ended;
        break;
      }
    }
    // Example: a video payload of 1000 bytes needs 1128 buffered bytes; the sum cannot overflow
    // because payloadLength is at most 16 MiB here.
    const size_t frameLength = headerSize + size_t(payloadLength);
    if (available < frameLength) break;
    // _start moves and _headerSeen clears before the sink runs, so a reset from inside the sink is
    // not undone afterwards.
    _start += frameLength;
    _headerSeen = false;
    if (!sink.parserDidCutFrame(data.subspan(headerSize, payloadLength), data.first(headerSize), infoType))
      return _state;
  }
  compact();
  return _state;
}

void MavStreamParser::compact() {
  std::vector<uint8_t>& buffer = *_buffer;
  if (_start == 0) return;
  if (_start >= buffer.size()) {
    buffer.clear();
  } else {
    // After this, offsets count from 0 again for the next pass.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(_start));
  }
  _start = 0;
}

size_t MavStreamParser::findPos(std::span<const uint8_t> pattern, std::span<const uint8_t> data) {
  return searchFrom(pattern, data, leadingSkip(data));
}

size_t MavStreamParser::findHeaderLength(std::span<const uint8_t> data) {
  return findPos(kHeadEnd, data);
}

std::optional<std::vector<std::string>> MavStreamParser::getStatusLine(std::span<const uint8_t> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  const size_t lineEnd = text.find("\r\n");
  // The line keeps its "\r\n", so "HTTP/1.1 200 OK\r\n" splits into "HTTP/1.1", "200" and
  // "OK\r\n"; a head with no "\r\n" is taken whole.
  const std::string_view line = lineEnd == std::string_view::npos ? text : text.substr(0, lineEnd + 2);
  if (!containsIgnoringCase(line, "HTTP/1.")) return std::nullopt;
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t blank = line.find(' ', begin);
    parts.emplace_back(
        line.substr(begin, blank == std::string_view::npos ? std::string_view::npos : blank - begin));
    // Splitting stops once a fourth part is taken, so a reason phrase with a blank, such as "Not
    // Found", gives four parts and no status line.
    if (blank == std::string_view::npos || parts.size() > 3) break;
    begin = blank + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  return parts;
}

}  // namespace recorders
