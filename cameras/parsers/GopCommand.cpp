/*
 * Drives the multipart group-of-pictures reply through its states, one step per `checkResponse`:
 * first the inherited head step, then part-header and part-data steps in turn until the last part.
 * The header fields read at a part header stay in `HTTP_RESPONSE_HEADERS` until that part's data
 * is handed on. The two searches keep their progress between calls until a header is consumed.
 */
#include "cameras/parsers/GopCommand.h"

namespace cameras {
namespace {

constexpr std::string_view kBoundary = "--myboundary\r\n";

int64_t fieldInteger(const HeaderMap& fields, const char* name) {
  auto it = fields.find(name);
  // A missing field reads as 0, so no "Content-Length" gives an empty part and no "PbHeader-End"
  // gives a part that is not the last.
  return it == fields.end() ? 0 : PlaybackCommand::integerValue(it->second);
}

}  // namespace

GopCommand::GopCommand(std::string host, std::string command)
    : PlaybackCommand(std::move(host), std::move(command)) {}

bool GopCommand::checkResponse(ByteBuffer& buffer) {
  // After a failure no step runs, and the answer stays where it was.
  if (error()) return _isLast;
  switch (_state) {
    case kStateHead:
      checkGopResponseHeader(buffer);
      break;
    case kStatePartHeader:
      checkMultipartHeader(buffer);
      break;
    case kStatePartData:
      checkMultipartBody(buffer);
      break;
    default:
      break;
  }
  return _isLast;
}

void GopCommand::checkGopResponseHeader(ByteBuffer& buffer) {
  HTTP_RESPONSE_MULTIPART_BOUNDARY.assign(kBoundary.begin(), kBoundary.end());
  if (parseResponseHead(buffer)) _state = kStatePartHeader;
}

void GopCommand::checkMultipartHeader(ByteBuffer& buffer) {
  const auto boundaryAt = _boundarySearch.find(buffer.bytes(), HTTP_RESPONSE_MULTIPART_BOUNDARY);
  const auto endAt = _partEndSearch.find(buffer.bytes(), HTTP_RESPONSE_HEADER_END);
  if (!boundaryAt || !endAt || *endAt <= *boundaryAt) {
    if (buffer.size() > kMaxPartHeader) fail("part header too long");
    return;
  }
  const size_t headerLength = *endAt + HTTP_RESPONSE_HEADER_END.size();
  if (headerLength > kMaxPartHeader) {
    fail("part header too long");
    return;
  }
  auto text = asciiText(std::span(buffer.data(), headerLength));
  HTTP_RESPONSE_HEADERS = text ? fnParseHeader(*text) : HeaderMap();
  _isLast = fieldInteger(HTTP_RESPONSE_HEADERS, "PbHeader-End") > 0;
  const int64_t length = fieldInteger(HTTP_RESPONSE_HEADERS, "Content-Length");
  if (length < 0 || length > kMaxPartData) {
    fail("bad part length");
    return;
  }
  // The searches are reset after consuming, because their offsets were measured from the buffer's
  // old front.
  buffer.consume(headerLength);
  _boundarySearch.reset();
  _partEndSearch.reset();
  _state = kStatePartData;
}

void GopCommand::checkMultipartBody(ByteBuffer& buffer) {
  // Checked against the bounds when the header was read.
  const int64_t length = fieldInteger(HTTP_RESPONSE_HEADERS, "Content-Length");
  // E.g. a Content-Length of 100 waits for 102 buffered bytes, hands on the first 100 and removes
  // all 102.
  const uint64_t needed = static_cast<uint64_t>(length) + HTTP_RESPONSE_MULTIPART_END.size();
  if (buffer.size() < needed) return;
  const auto dataEnd = buffer.begin() + static_cast<std::ptrdiff_t>(length);
  // The data is copied out before `consume`, which may clear the buffer.
  DataParam part(std::vector<uint8_t>(buffer.begin(), dataEnd), HTTP_RESPONSE_HEADERS);
  buffer.consume(static_cast<size_t>(needed));
  const bool last = fieldInteger(HTTP_RESPONSE_HEADERS, "PbHeader-End") > 0;
  _state = last ? kStateDone : kStatePartHeader;
  HTTP_RESPONSE_HEADERS.clear();
  onReceiveData(part);
}

}  // namespace cameras
