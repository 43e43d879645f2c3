/*
 * Cuts a multipart picture stream into pictures over one growing byte buffer. `start` and
 * `didRead` return a `Step` that names the next read (a length and a tag) or an end. The tag
 * records whether the bytes answer the reply head, a part, or the rest of a part begun earlier.
 * The reply head is searched across reads and must not carry a status other than 200. Each part
 * head must end within `kMaxPartHead` bytes and give a positive "content-length" no larger than
 * `kMaxPart`. Pictures reach the sink as spans into the buffer, which the next drop or clear
 * invalidates.
 */
#include "cameras/http/MyHttpClientParser.h"

#include <limits>
#include <string_view>

#include "platform/NumberText.h"
#include "platform/Utf8.h"

namespace cameras {
namespace {

constexpr uint8_t kHeadEnd[] = {'\r', '\n', '\r', '\n'};
constexpr uint8_t kLineEnd[] = {'\r', '\n'};

// Tests the prefix byte by byte; the answer is false when the data is shorter than the prefix.
bool beginsWith(std::span<const uint8_t> data, std::span<const uint8_t> prefix) {
  if (data.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (data[i] != prefix[i]) return false;
  return true;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keeps empty tokens and always returns at least one: "a::b" split on ":" gives "a", "", "b", and
// text without the separator comes back whole. The separator must not be empty.
std::vector<std::string> splitAll(std::string_view text, std::string_view separator) {
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    tokens.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return tokens;
    start = end + separator.size();
  }
}

}  // namespace

MyHttpClientParser::MyHttpClientParser() {
  // Capacity is reserved once; `clear` and `erase` keep it, so the same storage serves every part.
  _imgBuffer.reserve(kReservedBuffer);
}

// --- helpers ------------------------------------------------------------------

size_t MyHttpClientParser::findPos(std::span<const uint8_t> pattern, std::span<const uint8_t> data) {
  // Returns the index just past the first match, or 0 when there is none, so 0 means "not found".
  // For example, "HTTP/1.0 200 OK\r\n\r\n" gives 19.
  const size_t n = pattern.size();
  if (n == 0 || data.size() < n) return 0;
  size_t start = 0;
  // A leading "\r\n\r\n" or "\r\n" is skipped, so a line end at the front of the data does not
  // count toward the match.
  if (beginsWith(data, kHeadEnd))
    start = 4;
  else if (beginsWith(data, kLineEnd))
    start = 2;
  size_t matched = 0;
  // Counts pattern bytes matched in a row; a mismatch sets the count back to zero.
  for (size_t i = start; i < data.size(); ++i) {
    if (data[i] == pattern[matched]) {
      if (++matched == n) return i + 1;
    } else {
      matched = 0;
    }
  }
  return 0;
}

size_t MyHttpClientParser::findHeaderLength(std::span<const uint8_t> data) {
  return findPos(kHeadEnd, data);
}

size_t MyHttpClientParser::findHeaderOfImageLength(std::span<const uint8_t> data) {
  return findPos(kHeadEnd, data);
}

std::map<std::string, std::string> MyHttpClientParser::getHeaders(std::span<const uint8_t> head) {
  std::map<std::string, std::string> headers;
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // A head that is not valid UTF-8 yields no fields, which gives a part a length of 0.
  if (!platform::isValidUtf8(text)) return headers;
  for (const auto& line : splitAll(text, "\r\n")) {
    auto tokens = splitAll(line, ":");
    // A line with no colon, or with more than one, is skipped. The name is lowered, and the value
    // is kept as written after the colon, leading blank included.
    if (tokens.size() != 2) continue;
    headers[lowerAscii(tokens[0])] = tokens[1];
  }
  return headers;
}

std::optional<std::vector<std::string>> MyHttpClientParser::getStatusLine(std::span<const uint8_t> head) {
  const size_t end = findPos(kLineEnd, head);
  // `end` lies past the "\r\n", so the third token carries the line end. With no line end, `end`
  // is 0 and the empty line yields no status.
  std::string_view line(reinterpret_cast<const char*>(head.data()), end);
  if (!platform::isValidUtf8(line)) return std::nullopt;
  auto tokens = splitAll(line, " ");
  // Requires exactly three blank-separated tokens, and "http/1." anywhere in the line, in any
  // letter case.
  if (tokens.size() != 3) return std::nullopt;
  if (lowerAscii(line).find("http/1.") == std::string::npos) return std::nullopt;
  return tokens;
}

int64_t MyHttpClientParser::integerValue(const std::string& text) {
  return platform::integerValue(text);
}

int64_t MyHttpClientParser::getContentLength(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  // A missing field counts as length 0, which `cutParts` rejects.
  return it == headers.end() ? 0 : integerValue(it->second);
}

std::optional<std::string> MyHttpClientParser::getContentType(
    const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-type");
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// --- cutting ------------------------------------------------------------------

void MyHttpClientParser::dropFront(size_t count) {
  // `count` must not exceed the buffer size; the bytes after it move to the front.
  _imgBuffer.erase(_imgBuffer.begin(), _imgBuffer.begin() + static_cast<std::ptrdiff_t>(count));
}

size_t MyHttpClientParser::findReplyHeadEnd() {
  // Searches the growing buffer the way `findPos` does, but across reads. `_headScanned` and
  // `_headMatched` carry the position and the partial match between reads, so each byte is
  // examined once. A `_headScanned` of 0 means the search has not begun.
  if (_headScanned == 0) {
    // The first search decides where searching starts, as `findPos` does.
    if (_imgBuffer.size() < sizeof kHeadEnd) return 0;
    if (beginsWith(_imgBuffer, kHeadEnd))
      _headScanned = 4;
    else if (beginsWith(_imgBuffer, kLineEnd))
      _headScanned = 2;
    else
      _headScanned = 0;
    _headMatched = 0;
    if (_headScanned == 0) {
      // Start at byte 0: mark the search begun with a first step done by hand.
      if (_imgBuffer[0] == kHeadEnd[0]) _headMatched = 1;
      _headScanned = 1;
    }
  }
  for (size_t i = _headScanned; i < _imgBuffer.size(); ++i) {
    if (_imgBuffer[i] == kHeadEnd[_headMatched]) {
      if (++_headMatched == sizeof kHeadEnd) return i + 1;
    } else {
      _headMatched = 0;
    }
  }
  // A partial match at the end stays in `_headMatched`, so a head end split across two reads, such
  // as "\r\n" then "\r\n", is still found.
  _headScanned = _imgBuffer.size();
  return 0;
}

MyHttpClientParser::Step MyHttpClientParser::start() {
  _imgBuffer.clear();
  _headScanned = 0;
  _headMatched = 0;
  // Clears the buffer and the search state, so each new request starts from nothing.
  return read(kHeadReadLength, kTagHead);
}

MyHttpClientParser::Step MyHttpClientParser::didRead(std::span<const uint8_t> bytes, long tag,
                                                     const PictureSink& sink) {
  _imgBuffer.insert(_imgBuffer.end(), bytes.begin(), bytes.end());
  switch (tag) {
    case kTagHead: {
      const size_t headLength = findReplyHeadEnd();
      if (headLength == 0) {
        // Once the buffer holds more than `kMaxReplyHead` bytes without a head end, the reply is
        // given up; until then another chunk is read.
        if (_imgBuffer.size() > kMaxReplyHead)
          return fail(Result::HeadTooLong, "the reply head does not end");
        return read(kHeadReadLength, kTagHead);
      }
      auto status = getStatusLine(std::span<const uint8_t>(_imgBuffer.data(), headLength));
      // Only a readable status other than 200 refuses. For example, "HTTP/1.0 401 Unauthorized"
      // splits into three tokens and ends with `Refused`.
      if (status && integerValue((*status)[1]) != 200) return fail(Result::Refused, "status " + (*status)[1]);
      // Bytes past the head stay in the buffer and are cut together with the next part read.
      dropFront(headLength);
      return read(kPartReadLength, kTagPart);
    }
    case kTagPart:
      return cutParts(sink);
    case kTagRest: {
      // The buffer now holds exactly the part begun before.
      if (sink && !sink(_imgBuffer)) return fail(Result::Stopped, {});
      _imgBuffer.clear();
      return read(kPartReadLength, kTagPart);
    }
    default:
      // A tag this parser never issues.
      return fail(Result::BadPart, "unknown read");
  }
}

MyHttpClientParser::Step MyHttpClientParser::cutParts(const PictureSink& sink) {
  for (;;) {
    // A part head is found only once its blank line is in the buffer; until then more bytes are
    // read, up to `kMaxPartHead`.
    const size_t headEnd = findHeaderOfImageLength(_imgBuffer);
    if (headEnd == 0) {
      if (_imgBuffer.size() > kMaxPartHead) return fail(Result::BadPart, "a part head does not end");
      return read(kPartReadLength, kTagPart);
    }
    if (headEnd > kMaxPartHead) return fail(Result::BadPart, "a part head is too long");
    // Only "content-length" is used from the part head; the content type is not checked here.
    const int64_t length = getContentLength(getHeaders(std::span<const uint8_t>(_imgBuffer.data(), headEnd)));
    if (length <= 0) return fail(Result::BadPart, "a part without length");
    if (static_cast<uint64_t>(length) > kMaxPart) return fail(Result::BadPart, "a part is too large");
    const size_t partLength = static_cast<size_t>(length);
    const size_t available = _imgBuffer.size() - headEnd;
    // For an incomplete part, the head is dropped and exactly the missing bytes are asked for
    // under `kTagRest`. For example, with 5000 bytes buffered, the head ending at 100 and a length
    // of 6000: 4900 are available, 1100 more are read, and the buffer then holds the 6000 picture
    // bytes.
    if (available < partLength) {
      dropFront(headEnd);
      return read(partLength - available, kTagRest);
    }
    // The sink returns false when the client was stopped inside it; cutting then ends without
    // touching the buffer again.
    if (sink && !sink(std::span<const uint8_t>(_imgBuffer.data() + headEnd, partLength)))
      return fail(Result::Stopped, {});
    // The head and the picture are dropped together, and the loop goes on to any further complete
    // part already buffered.
    dropFront(headEnd + partLength);
  }
}

}  // namespace cameras
