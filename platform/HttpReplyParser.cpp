/*
 * Bytes pass through feed, which gathers the head in _buffer until findHeadEnd sees an empty line,
 * then hands it to parseHead to fill _head and choose a framing, and routes the rest through
 * consumeBody into _body. _buffer is reused: it holds head bytes in the Head state and a partial
 * chunk line in a chunked body, and is cleared between uses. Once the state is Done or Failed,
 * feed does nothing more, so later bytes are dropped. takeHead and takeBody swap out what is
 * ready.
 */
#include "platform/HttpReplyParser.h"
#include "platform/PercentEncoding.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// The cap, 2^62, on a Content-Length or a chunk size; anything larger is refused.
constexpr uint64_t kMaxLength = uint64_t(1) << 62;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal length, or none when the text is not one.
std::optional<uint64_t> parseLength(std::string_view text) {
  text = trim(text);
  // At most 19 digits: 9999999999999999999 still fits in 64 bits (the limit is about 1.8e19), so
  // the loop cannot overflow before the 2^62 check.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > kMaxLength) return std::nullopt;
  return value;
}

// The end of the first empty line ("\r\n\r\n" or "\n\n", mixed allowed) at or
// after `from`, as the offset just past it; none when not yet received.
std::optional<size_t> findHeadEnd(const std::vector<uint8_t>& buffer, size_t from) {
  for (size_t i = from; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    // The line that ends here is empty when the previous line ended right before it.
    size_t j = i;
    // Example: in "A\r\n\r\n" the '\n' at index 4 steps back over the '\r' at 3 to j = 3, and
    // buffer[2] is '\n', so the head ends at offset 5.
    if (j > 0 && buffer[j - 1] == '\r') --j;
    if (j == 0 || buffer[j - 1] == '\n') return i + 1;
  }
  return std::nullopt;
}

}  // namespace

// Records the reason and drops buffered bytes; it returns Failed so callers can return its result
// directly.
HttpReplyParser::State HttpReplyParser::fail(std::string why) {
  _state = State::Failed;
  _error = std::move(why);
  _buffer.clear();
  return _state;
}

bool HttpReplyParser::parseHead(size_t length) {
  // Only the first `length` bytes are the head; the status line runs to its first '\n'.
  std::string_view text(reinterpret_cast<const char*>(_buffer.data()), length);
  size_t lineEnd = text.find('\n');
  std::string_view statusLine = trim(text.substr(0, lineEnd));
  // "HTTP/1.1 200 OK": the version, a space, three digits, then the reason.
  if (statusLine.size() < 12 || statusLine.substr(0, 5) != "HTTP/" || !isDigit(statusLine[5]) ||
      statusLine[6] != '.' || !isDigit(statusLine[7]) || statusLine[8] != ' ' || !isDigit(statusLine[9]) ||
      !isDigit(statusLine[10]) || !isDigit(statusLine[11]) ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    fail("cannot parse the status line");
    return false;
  }
  HttpResponse response;
  // Example: "HTTP/1.1 404 Not Found" gives 4*100 + 0*10 + 4 = 404. Only the form is checked: any
  // digit pair is taken as the version and any three digits as the code.
  response.statusCode = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');

  size_t pos = lineEnd + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      // An old-style continuation line belongs to the field before it.
      auto& value = response.headers.back().second;
      value += ' ';
      value += trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;  // not a field: skipped
    std::string_view name = line.substr(0, colon);
    // A name holding a space or tab, as in "Content-Length : 5", is dropped too, so it cannot set
    // the framing.
    if (name.find_first_of(" \t") != std::string_view::npos) continue;
    // Values are trimmed, and repeated fields are kept in order, so the framing loop below sees
    // each one.
    response.headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }

  const int status = response.statusCode;
  // Interim replies other than 101 return true without setting _head; feed sees _head unchanged
  // and reads the next head. A 101 hands the connection to another protocol, which this parser
  // does not read.
  if (status >= 100 && status < 200) {
    if (status == 101) {
      fail("the server switched protocols");
      return false;
    }
    return true;  // an interim reply: the real one follows
  }

  // How the body ends.
  std::optional<uint64_t> contentLength;
  bool lengthInvalid = false;
  std::optional<std::string> transferEncoding;
  for (const auto& [name, value] : response.headers) {
    if (equalsIgnoringCase(name, "Content-Length")) {
      auto parsed = parseLength(value);
      // Repeated Content-Length fields must all parse and agree: "5" and "5" keep 5, while "5" and
      // "6", or a lone "five", mark the length invalid.
      if (!parsed || (contentLength && *contentLength != *parsed)) lengthInvalid = true;
      contentLength = parsed;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Several Transfer-Encoding fields are joined with commas, so "gzip" then "chunked" read as
      // "gzip,chunked".
      transferEncoding = transferEncoding ? *transferEncoding + "," + value : value;
    }
  }
  // Precedence: no body for HEAD, 204 and 304 whatever the fields say; then Transfer-Encoding,
  // which wins even over an invalid Content-Length; then Content-Length; otherwise the body runs
  // to the close.
  if (_headRequest || status == 204 || status == 304) {
    _framing = Framing::None;
  } else if (transferEncoding) {
    std::string codings = toLower(*transferEncoding);
    size_t comma = codings.rfind(',');
    std::string_view last = trim(comma == std::string::npos ? std::string_view(codings)
                                                            : std::string_view(codings).substr(comma + 1));
    // Only the last coding decides: "gzip, chunked" is chunked, while "chunked, gzip" runs until
    // the close.
    if (last == "chunked") {
      _framing = Framing::Chunked;
      _chunkState = ChunkState::Size;
    } else {
      _framing = Framing::UntilClose;
    }
  } else if (lengthInvalid) {
    fail("the reply has an invalid Content-Length");
    return false;
  } else if (contentLength) {
    _framing = *contentLength == 0 ? Framing::None : Framing::Length;
    _remaining = *contentLength;
  } else {
    _framing = Framing::UntilClose;
  }
  _head = std::move(response);
  return true;
}

HttpReplyParser::State HttpReplyParser::feed(std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  // One call may carry the end of a head, interim replies and body bytes; the loop runs until the
  // bytes are used or the reply is done or failed.
  while (size > 0 && (_state == State::Head || _state == State::Body)) {
    if (_state == State::Head) {
      if (_buffer.empty() && (*data == '\r' || *data == '\n')) {
        // Empty lines before a status line are ignored.
        ++data;
        --size;
        continue;
      }
      const size_t before = _buffer.size();
      // room keeps the head within kMaxReplyHead bytes; when that much is buffered without an end,
      // the reply fails below.
      const size_t room = kMaxReplyHead - before;
      const size_t take = std::min(size, room);
      _buffer.insert(_buffer.end(), data, data + take);
      // Scanning resumes one byte before where the last feed stopped, so earlier head bytes are
      // not scanned again on every feed.
      auto headEnd = findHeadEnd(_buffer, _scanFrom > 0 ? _scanFrom - 1 : 0);
      if (!headEnd) {
        if (_buffer.size() >= kMaxReplyHead) return fail("the reply head is larger than 1 MiB");
        _scanFrom = _buffer.size();
        data += take;
        size -= take;
        continue;
      }
      // Example: 10 bytes were buffered, 20 were taken and the head ends at offset 25; 15 bytes of
      // this call belong to the head, and the other 5 go on as the next head or the body.
      const size_t used = *headEnd - before;  // bytes of this feed that belong to the head
      data += used;
      size -= used;
      _scanFrom = 0;
      const bool hadHead = _head.has_value();
      if (!parseHead(*headEnd)) return _state;
      _buffer.clear();
      if (_head.has_value() == hadHead) continue;  // an interim reply: read the next head
      _state = _framing == Framing::None ? State::Done : State::Body;
      continue;
    }
    // Body.
    consumeBody(data, size);
    // consumeBody gets every remaining byte at once; what it does not take lies past the end of
    // the reply and is dropped.
    size = 0;
  }
  return _state;
}

void HttpReplyParser::consumeBody(const uint8_t* data, size_t size) {
  if (_framing == Framing::UntilClose) {
    _body.insert(_body.end(), data, data + size);
    return;
  }
  if (_framing == Framing::Length) {
    // Bytes past the announced length are not taken.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(_remaining, size));
    _body.insert(_body.end(), data, data + take);
    _remaining -= take;
    if (_remaining == 0) _state = State::Done;
    return;
  }
  // Chunked.
  while (size > 0 && _state == State::Body) {
    switch (_chunkState) {
      case ChunkState::Size:
      case ChunkState::DataEnd:
      case ChunkState::Trailer: {
        // Line-oriented states: collect one line.
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
        // Takes through the '\n', or everything when no line end has arrived yet; the partial line
        // waits in _buffer for the next feed.
        const size_t take = newline ? size_t(newline - data) + 1 : size;
        // The cap counts the whole line, its line end included: at most 4096 bytes.
        if (_buffer.size() + take > kMaxChunkLine) {
          fail("a chunk line of the reply has no end");
          return;
        }
        _buffer.insert(_buffer.end(), data, data + take);
        data += take;
        size -= take;
        if (!newline) return;
        _longestChunkLine = std::max(_longestChunkLine, _buffer.size());
        std::string_view line(reinterpret_cast<const char*>(_buffer.data()), _buffer.size() - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only an empty line may follow a chunk's data; anything else means the chunk held more
        // bytes than its size said.
        if (_chunkState == ChunkState::DataEnd) {
          if (!line.empty()) {
            fail("a chunk of the reply is longer than announced");
            return;
          }
          _chunkState = ChunkState::Size;
        } else if (_chunkState == ChunkState::Trailer) {
          // Trailer fields are read and discarded; the empty line ends the reply.
          if (line.empty()) _state = State::Done;
        } else {
          // Chunk extensions after ';' are ignored. Example: "1a;x=y" gives the digits "1a", a
          // chunk of 26 bytes.
          size_t semicolon = line.find(';');
          std::string_view digits = trim(line.substr(0, semicolon));
          // At most 16 hex digits, 64 bits, so the value cannot overflow before the 2^62 check.
          if (digits.empty() || digits.size() > 16) {
            fail("cannot parse a chunk size of the reply");
            return;
          }
          uint64_t chunk = 0;
          for (char c : digits) {
            int v = hexValue(c);
            if (v < 0) {
              fail("cannot parse a chunk size of the reply");
              return;
            }
            chunk = chunk * 16 + uint64_t(v);
          }
          if (chunk > kMaxLength) {
            fail("a chunk of the reply is too large");
            return;
          }
          _remaining = chunk;
          // A zero size is the last chunk: trailer lines follow.
          _chunkState = chunk == 0 ? ChunkState::Trailer : ChunkState::Data;
        }
        _buffer.clear();
        break;
      }
      case ChunkState::Data: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(_remaining, size));
        _body.insert(_body.end(), data, data + take);
        data += take;
        size -= take;
        _remaining -= take;
        if (_remaining == 0) _chunkState = ChunkState::DataEnd;
        break;
      }
    }
  }
}

HttpReplyParser::State HttpReplyParser::finishAtClose() {
  // Only a body framed by the close ends cleanly; a close inside a head or a sized or chunked body
  // fails. Done and Failed stay as they are.
  if (_state == State::Body && _framing == Framing::UntilClose) {
    _state = State::Done;
  } else if (_state == State::Head || _state == State::Body) {
    // Nothing buffered and no head means no reply line arrived at all, which also holds after only
    // interim replies.
    fail(_state == State::Head && _buffer.empty() && !_head ? "the connection closed before a reply"
                                                            : "the connection closed inside the reply");
  }
  return _state;
}

std::optional<HttpResponse> HttpReplyParser::takeHead() {
  std::optional<HttpResponse> head;
  // Swapping leaves the parser's copy empty, so each head is handed out once.
  head.swap(_head);
  return head;
}

std::vector<uint8_t> HttpReplyParser::takeBody() {
  std::vector<uint8_t> body;
  body.swap(_body);
  return body;
}

}  // namespace platform
