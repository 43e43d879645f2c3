#include "platform/MultipartReader.h"

#include <algorithm>
#include <functional>

#include "platform/HttpResponse.h"

namespace platform {
namespace {

constexpr size_t kMaxPadding = 256;  // spaces allowed after a boundary
constexpr size_t kMaxBoundary = 200;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

MultipartReader::Searcher::Searcher(const std::string& boundary)
    : pattern(boundary.begin(), boundary.end()), search(pattern.cbegin(), pattern.cend()) {}

MultipartReader::MultipartReader(std::string boundary)
    : _boundary(std::move(boundary)), _searcher(std::make_unique<const Searcher>(_boundary)) {
  if (_boundary.empty()) fail("the multipart reply has an empty boundary");
}

MultipartReader::State MultipartReader::fail(std::string why) {
  _state = State::Failed;
  _error = std::move(why);
  _buffer.clear();
  _buffer.shrink_to_fit();
  _start = _headStart = _scan = 0;
  return _state;
}

bool MultipartReader::scanForDelimiter() {
  const size_t size = _buffer.size();
  const size_t blen = _boundary.size();
  size_t pos = std::max(_scan, _start);
  for (;;) {
    auto begin = _buffer.begin() + static_cast<std::ptrdiff_t>(pos);
    auto found = std::search(begin, _buffer.end(), _searcher->search);
    if (found == _buffer.end()) {
      _scan = size >= blen ? std::max(_start, size - blen + 1) : _start;
      // The last bytes may yet begin a delimiter line (its line end, "--" and
      // the start of the boundary): only the bytes before them surely belong to
      // the part, so a part of exactly the cap is not refused for the way the
      // bytes after it arrive.
      const size_t undecided = std::min(size - _start, blen - 1 + 4);
      if (size - _start - undecided > kMaxPart)
        fail(_state == State::Preamble ? "no boundary in the first 16 MiB of the multipart reply"
                                       : "a part of the multipart reply is larger than 16 MiB");
      return false;
    }
    const size_t i = static_cast<size_t>(found - _buffer.begin());
    // The line starts at the boundary, or at a "--" right before it.
    size_t lineStart = i;
    if (i >= _start + 2 && _buffer[i - 2] == '-' && _buffer[i - 1] == '-') lineStart = i - 2;
    if (lineStart != _start && _buffer[lineStart - 1] != '\n') {
      pos = i + 1;
      continue;
    }
    const size_t after = i + blen;
    if (size <= after || (_buffer[after] == '-' && size < after + 2)) {
      _scan = i;  // decide when more bytes are here
      return false;
    }
    const bool closing = _buffer[after] == '-' && _buffer[after + 1] == '-';
    size_t lineEnd = 0;
    if (!closing) {
      size_t p = after;
      while (p < size && p - after <= kMaxPadding && (_buffer[p] == ' ' || _buffer[p] == '\t')) ++p;
      if (p - after > kMaxPadding) {
        pos = i + 1;
        continue;
      }
      if (p == size || (_buffer[p] == '\r' && p + 1 == size)) {
        _scan = i;
        return false;
      }
      if (_buffer[p] == '\n') {
        lineEnd = p + 1;
      } else if (_buffer[p] == '\r' && _buffer[p + 1] == '\n') {
        lineEnd = p + 2;
      } else {
        pos = i + 1;  // the boundary text continues: not a delimiter
        continue;
      }
    }
    if (_state == State::Body) {
      size_t end = lineStart;
      if (end > _start && _buffer[end - 1] == '\n') --end;
      if (end > _start && _buffer[end - 1] == '\r') --end;
      if (end - _start > kMaxPart) {
        fail("a part of the multipart reply is larger than 16 MiB");
        return false;
      }
      Event body{Event::Kind::Body, {}, {}};
      body.body.assign(_buffer.begin() + static_cast<std::ptrdiff_t>(_start),
                       _buffer.begin() + static_cast<std::ptrdiff_t>(end));
      _events.push_back(std::move(body));
    } else if (lineStart - _start > kMaxPart) {
      fail("no boundary in the first 16 MiB of the multipart reply");
      return false;
    }
    if (closing) {
      _state = State::Closed;
      _buffer.clear();
      _start = _scan = 0;
      return false;
    }
    _state = State::Head;
    _start = _headStart = _scan = lineEnd;
    return true;
  }
}

bool MultipartReader::readHeadLines() {
  const size_t size = _buffer.size();
  for (;;) {
    size_t from = std::max(_scan, _start);
    auto newline =
        std::find(_buffer.begin() + static_cast<std::ptrdiff_t>(from), _buffer.end(), uint8_t('\n'));
    if (newline == _buffer.end()) {
      _scan = size;
      if (size - _headStart > kMaxPartHead)
        fail("a part head of the multipart reply has no end within 64 KiB");
      return false;
    }
    const size_t nl = static_cast<size_t>(newline - _buffer.begin());
    if (nl + 1 - _headStart > kMaxPartHead) {
      fail("a part head of the multipart reply has no end within 64 KiB");
      return false;
    }
    std::string_view line(reinterpret_cast<const char*>(_buffer.data()) + _start, nl - _start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    _start = _scan = nl + 1;
    if (line.empty()) {
      _longestPartHead = std::max(_longestPartHead, nl + 1 - _headStart);
      _state = State::Body;
      _events.push_back(Event{Event::Kind::Head, std::move(_current.headers), {}});
      _current = Part{};
      return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !_current.headers.empty()) {
      _current.headers.back().second += ' ';
      _current.headers.back().second += trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    _current.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  }
}

MultipartReader::State MultipartReader::feed(std::span<const uint8_t> bytes) {
  if (_state == State::Closed || _state == State::Failed || bytes.empty()) return _state;
  _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
  bool progress = true;
  while (progress) {
    switch (_state) {
      case State::Preamble:
      case State::Body:
        progress = scanForDelimiter();
        break;
      case State::Head:
        progress = readHeadLines();
        break;
      case State::Closed:
      case State::Failed:
        progress = false;
        break;
    }
  }
  // Drop what has been read, keeping the part in progress.
  const size_t keepFrom = _state == State::Head ? _headStart : _start;
  if (keepFrom > 0 && (_state == State::Head || _state == State::Body || _state == State::Preamble)) {
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    _start -= keepFrom;
    _scan = _scan >= keepFrom ? _scan - keepFrom : 0;
    if (_state == State::Head) _headStart = 0;
  }
  return _state;
}

std::optional<MultipartReader::Event> MultipartReader::takeEvent() {
  if (_events.empty()) return std::nullopt;
  Event event = std::move(_events.front());
  _events.pop_front();
  return event;
}

std::optional<MultipartReader::Part> MultipartReader::takePart() {
  // Heads and bodies alternate, a head first.
  if (_events.size() < 2 || _events[0].kind != Event::Kind::Head || _events[1].kind != Event::Kind::Body)
    return std::nullopt;
  Part part{std::move(_events[0].headers), std::move(_events[1].body)};
  _events.pop_front();
  _events.pop_front();
  return part;
}

bool MultipartReader::isMixedReplace(std::string_view contentType) {
  size_t semicolon = contentType.find(';');
  return equalsIgnoringCase(trim(contentType.substr(0, semicolon)), "multipart/x-mixed-replace");
}

std::optional<std::string> MultipartReader::boundaryParameter(std::string_view contentType) {
  size_t pos = contentType.find(';');
  while (pos != std::string_view::npos && pos < contentType.size()) {
    ++pos;  // past the ";"
    size_t eq = contentType.find('=', pos);
    size_t nextSemicolon = contentType.find(';', pos);
    if (eq == std::string_view::npos) return std::nullopt;
    if (nextSemicolon != std::string_view::npos && nextSemicolon < eq) {
      pos = nextSemicolon;  // a parameter without value
      continue;
    }
    std::string_view name = trim(contentType.substr(pos, eq - pos));
    size_t v = eq + 1;
    while (v < contentType.size() && (contentType[v] == ' ' || contentType[v] == '\t')) ++v;
    std::string value;
    size_t next;
    if (v < contentType.size() && contentType[v] == '"') {
      size_t k = v + 1;
      bool closed = false;
      for (; k < contentType.size(); ++k) {
        char c = contentType[k];
        if (c == '\\' && k + 1 < contentType.size()) {
          value += contentType[++k];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
      next = contentType.find(';', k);
    } else {
      next = contentType.find(';', v);
      value = std::string(
          trim(contentType.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
    }
    if (equalsIgnoringCase(name, "boundary")) {
      if (value.empty() || value.size() > kMaxBoundary) return std::nullopt;
      for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
      return value;
    }
    pos = next;
  }
  return std::nullopt;
}

}  // namespace platform
