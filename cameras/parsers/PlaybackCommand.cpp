/*
 * Implements the reply-parsing pieces the commands share: byte searching (one-shot and resumable),
 * an ASCII check, header-text parsing, and the response-head step that subclasses run first.
 * `parseResponseHead` finds "HTTP" and the first blank line with two resumable searches, parses
 * the head's fields and consumes the head. Parts that subclasses find later reach the delegate
 * through `onReceiveData`, which calls `onResponse` after handing over the data.
 */
#include "cameras/parsers/PlaybackCommand.h"
#include "platform/NumberText.h"

#include <limits>

namespace cameras {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool isSpaceOrLineEnd(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view view(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

PlaybackCommand::PlaybackCommand()
    : HTTP_RESPONSE_KEY(bytesOf("HTTP")),
      HTTP_RESPONSE_HEADER_END(bytesOf("\r\n\r\n")),
      HTTP_RESPONSE_MULTIPART_END(bytesOf("\r\n")) {}

// Delegates to the default constructor first, so the fixed search patterns are set.
PlaybackCommand::PlaybackCommand(std::string host, std::string command) : PlaybackCommand() {
  _host = std::move(host);
  _command = std::move(command);
}

std::optional<size_t> PlaybackCommand::find(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern,
                                            size_t from) {
  // A start past the end finds nothing instead of searching.
  if (from > bytes.size()) return std::nullopt;
  const size_t at = view(bytes).find(view(pattern), from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::optional<size_t> PlaybackCommand::Search::find(std::span<const uint8_t> bytes,
                                                    std::span<const uint8_t> pattern) {
  // A position already found is returned again without searching, since the front of the buffer
  // has not moved.
  if (_found) return _found;
  // A pattern may straddle the end of what was searched before.
  const size_t from = _scanned >= pattern.size() ? _scanned - pattern.size() + 1 : 0;
  _found = PlaybackCommand::find(bytes, pattern, from);
  _scanned = bytes.size();
  return _found;
}

std::optional<std::string> PlaybackCommand::asciiText(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes)
    if (byte > 0x7f) return std::nullopt;
  return std::string(view(bytes));
}

int64_t PlaybackCommand::integerValue(std::string_view text) {
  return platform::integerValue(text);
}

std::string PlaybackCommand::fnTrimString(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpaceOrLineEnd(text[begin])) ++begin;
  while (end > begin && isSpaceOrLineEnd(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

HeaderMap PlaybackCommand::fnParseHeader(std::string_view text) {
  HeaderMap fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t colon = line.find(':');
    // Exactly two tokens: one colon, no second one.
    if (colon != std::string_view::npos && line.find(':', colon + 1) == std::string_view::npos)
      fields[fnTrimString(line.substr(0, colon))] = fnTrimString(line.substr(colon + 1));
    // A last line with no line end is still read before the loop stops.
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return fields;
}

bool PlaybackCommand::parseResponseHead(ByteBuffer& buffer) {
  if (_error) return false;
  const auto keyAt = _keySearch.find(buffer.bytes(), HTTP_RESPONSE_KEY);
  const auto endAt = _headEndSearch.find(buffer.bytes(), HTTP_RESPONSE_HEADER_END);
  if (!keyAt || !endAt || *endAt <= *keyAt) {
    // The first blank line never moves: once it lies before "HTTP" (or nothing
    // ends the head within the bound) no head can come.
    if (buffer.size() > kMaxReplyHead) fail("reply head too long");
    return false;
  }
  // The head runs from the buffer's front through the blank line, so any bytes before "HTTP" are
  // consumed with it.
  const size_t headLength = *endAt + HTTP_RESPONSE_HEADER_END.size();
  if (headLength > kMaxReplyHead) {
    fail("reply head too long");
    return false;
  }
  auto text = asciiText(std::span(buffer.data(), headLength));
  HTTP_RESPONSE_HEADERS = text ? fnParseHeader(*text) : HeaderMap();
  buffer.consume(headLength);
  // The searches restart, because consuming moved the front that their offsets were measured from.
  _keySearch.reset();
  _headEndSearch.reset();
  return true;
}

bool PlaybackCommand::checkResponse(ByteBuffer& buffer) {
  return parseResponseHead(buffer);
}

void PlaybackCommand::onReceiveData(const DataParam& param) {
  if (_delegate) _delegate->onReceiveData(param.data());
  // `onResponse` is called even without a delegate, because it checks for one itself.
  onResponse(static_cast<int64_t>(param.data().size()), param.headers());
}

void PlaybackCommand::onResponse(int64_t length, const HeaderMap& headers) {
  if (_delegate) _delegate->onResponse(length, headers);
}

}  // namespace cameras
