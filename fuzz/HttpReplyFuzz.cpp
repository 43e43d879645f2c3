// The HTTP reply parser and the multipart reader on arbitrary bytes, cut into
// pieces at places the input chooses: never a crash, an overrun or growth
// beyond the caps, and the same outcome however the bytes arrive.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/support/Caps.h"
#include "platform/HttpReplyParser.h"
#include "platform/MultipartReader.h"

namespace {

// Aborts, so the fuzzer records any broken expectation as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", platform::HttpReplyParser::kMaxReplyHead);
fuzzsupport::Cap chunkLineCap("chunk line", platform::HttpReplyParser::kMaxChunkLine);
fuzzsupport::Cap partHeadCap("part head", platform::MultipartReader::kMaxPartHead);
fuzzsupport::Cap partCap("part", platform::MultipartReader::kMaxPart);

// Counts the caps an outcome met (once per input: the whole run only).
void countCaps(const std::string& error, bool multipart) {
  if (multipart) {
    if (error.find("larger than 16 MiB") != std::string::npos ||
        error.find("first 16 MiB") != std::string::npos)
      partCap.past();
    if (error.find("within 64 KiB") != std::string::npos) partHeadCap.past();
  } else {
    if (error.find("larger than 1 MiB") != std::string::npos) replyHeadCap.past();
    if (error.find("chunk line") != std::string::npos) chunkLineCap.past();
  }
}

// Collects what one run yields, so a run fed whole can be compared with the same bytes fed in
// pieces.
struct Outcome {
  int state = 0;
  int status = 0;
  std::vector<uint8_t> body;
  std::vector<std::vector<uint8_t>> parts;
  std::string error;
  bool atCap = false;
  size_t longestLine = 0;  // chunk line or part head
};

// Takes the head and the body after each feed rather than only at the end, as a socket reader
// would; finishAtClose then ends a body that runs until the connection closes, and its last bytes
// are taken too.
Outcome replyOutcome(std::span<const uint8_t> bytes, size_t piece) {
  platform::HttpReplyParser parser;
  Outcome out;
  // The last piece is shortened to what remains, e.g. 10 bytes with piece 4 feed 4, 4, then 2.
  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    parser.feed(bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
    if (auto head = parser.takeHead()) out.status = head->statusCode;
    auto body = parser.takeBody();
    out.body.insert(out.body.end(), body.begin(), body.end());
  }
  parser.finishAtClose();
  auto body = parser.takeBody();
  out.body.insert(out.body.end(), body.begin(), body.end());
  out.state = int(parser.state());
  out.error = parser.error();
  out.longestLine = parser.longestChunkLine();
  return out;
}

// No close is signalled here; parts still incomplete after the last feed are never taken.
Outcome multipartOutcome(const std::string& boundary, std::span<const uint8_t> bytes, size_t piece) {
  platform::MultipartReader reader(boundary);
  Outcome out;
  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    reader.feed(bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
    // One feed can complete several parts, so all are drained before the next feed.
    while (auto part = reader.takePart()) {
      check(part->body.size() <= platform::MultipartReader::kMaxPart);
      if (part->body.size() == platform::MultipartReader::kMaxPart) out.atCap = true;
      out.parts.push_back(std::move(part->body));
    }
  }
  out.state = int(reader.state());
  out.error = reader.error();
  out.longestLine = reader.longestPartHead();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the piece size, the second the boundary's length.
  const size_t piece = 1 + data[0] % 64;
  const size_t boundaryLength = 1 + data[1] % 8;
  std::span<const uint8_t> rest(data + 2, size - 2);

  // A piece one longer than the input makes a single feed, and an empty input still gets the
  // close.
  const Outcome whole = replyOutcome(rest, rest.size() + 1);
  const Outcome pieces = replyOutcome(rest, piece);
  check(whole.state == pieces.state && whole.status == pieces.status && whole.body == pieces.body);
  // The body is cut from the input and may only shrink it, never grow.
  check(whole.body.size() <= rest.size());
  countCaps(whole.error, false);
  if (fuzzsupport::headLength(rest) == platform::HttpReplyParser::kMaxReplyHead) replyHeadCap.at();
  check(whole.longestLine <= platform::HttpReplyParser::kMaxChunkLine);
  if (whole.longestLine == platform::HttpReplyParser::kMaxChunkLine) chunkLineCap.at();

  if (rest.size() < boundaryLength) return 0;
  // The same bytes that served as a reply give the boundary, and what follows it is the multipart
  // body.
  std::string boundary(reinterpret_cast<const char*>(rest.data()), boundaryLength);
  std::span<const uint8_t> body = rest.subspan(boundaryLength);
  const Outcome partsWhole = multipartOutcome(boundary, body, body.size() + 1);
  const Outcome partsPieces = multipartOutcome(boundary, body, piece);
  // Only the state and the parts must agree; the error texts are not compared.
  check(partsWhole.state == partsPieces.state && partsWhole.parts == partsPieces.parts);
  countCaps(partsWhole.error, true);
  if (partsWhole.atCap) partCap.at();
  check(partsWhole.longestLine <= platform::MultipartReader::kMaxPartHead);
  if (partsWhole.longestLine == platform::MultipartReader::kMaxPartHead) partHeadCap.at();
  return 0;
}
