// The server-push client's cutter on arbitrary bytes, driven as its socket
// drives it: every read is served with exactly the length the cutter asks for,
// chunk after chunk, until the bytes run out or the cutter ends. Never a crash,
// an overrun, a read of zero bytes or above the part cap, a buffer beyond its
// bounds or a picture above 16 MiB; and the header helpers on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cameras/http/MyHttpClientParser.h"
#include "fuzz/support/Caps.h"

namespace {

using cameras::MyHttpClientParser;

void check(bool condition) {
  if (!condition) std::abort();
}

fuzzsupport::Cap replyHeadCap("reply head", MyHttpClientParser::kMaxReplyHead);
fuzzsupport::Cap partHeadCap("part head", MyHttpClientParser::kMaxPartHead);
fuzzsupport::Cap partCap("part", MyHttpClientParser::kMaxPart);

// The most the buffer may hold: a reply head that has not ended plus one read,
// or a part head, a whole part and one read.
constexpr size_t kBufferBound =
    MyHttpClientParser::kMaxReplyHead + MyHttpClientParser::kHeadReadLength + MyHttpClientParser::kMaxPart;

void cut(std::span<const uint8_t> stream) {
  MyHttpClientParser parser;
  auto step = parser.start();
  size_t offset = 0;
  size_t pictureBytes = 0;
  while (step.result == MyHttpClientParser::Result::Read) {
    check(step.length > 0 && step.length <= MyHttpClientParser::kMaxPart);
    check(step.tag == MyHttpClientParser::kTagHead || step.tag == MyHttpClientParser::kTagPart ||
          step.tag == MyHttpClientParser::kTagRest);
    if (stream.size() - offset < step.length) return;  // the socket waits for more
    // A part head at the front of what is buffered once this read is in: the
    // buffer always holds the last bytes read.
    if (step.tag == MyHttpClientParser::kTagPart &&
        MyHttpClientParser::findHeaderOfImageLength(stream.subspan(
            offset - parser.buffered(), parser.buffered() + step.length)) == MyHttpClientParser::kMaxPartHead)
      partHeadCap.at();
    auto chunk = stream.subspan(offset, step.length);
    const long tag = step.tag;
    offset += step.length;
    step = parser.didRead(chunk, step.tag, [&](std::span<const uint8_t> picture) {
      check(!picture.empty() && picture.size() <= MyHttpClientParser::kMaxPart);
      if (picture.size() == MyHttpClientParser::kMaxPart) partCap.at();
      pictureBytes += picture.size();
      return true;
    });
    check(parser.buffered() <= kBufferBound);
    // The reply head's end is searched as a search from the start would find it.
    if (tag == MyHttpClientParser::kTagHead && offset <= (64u << 10) &&
        step.result != MyHttpClientParser::Result::HeadTooLong) {
      const bool found = MyHttpClientParser::findHeaderLength(stream.first(offset)) != 0;
      check(found ==
            !(step.result == MyHttpClientParser::Result::Read && step.tag == MyHttpClientParser::kTagHead));
    }
    if (step.result == MyHttpClientParser::Result::Read && step.tag == MyHttpClientParser::kTagPart)
      check(parser.buffered() <= MyHttpClientParser::kMaxPartHead + MyHttpClientParser::kPartReadLength);
    // Pictures are cut out of what arrived, never made up.
    check(pictureBytes <= offset);
  }
  check(step.result != MyHttpClientParser::Result::Stopped);
  if (step.result == MyHttpClientParser::Result::HeadTooLong) replyHeadCap.past();
  if (step.why == "a part is too large") partCap.past();
  if (step.why == "a part head does not end" || step.why == "a part head is too long") partHeadCap.past();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: bit 0 puts a 200 reply head in front (to reach the parts
  // sooner); bits 1 and 2 together repeat the rest 64 + 16 x second byte times
  // (to reach the caps).
  const bool withHead = data[0] & 1;
  const size_t repeats = (data[0] & 6) == 6 ? 64 + size_t(data[1]) * 16 : 1;
  std::span<const uint8_t> rest(data + 2, size - 2);

  std::vector<uint8_t> stream;
  if (withHead) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n";
    stream.assign(head.begin(), head.end());
  }
  for (size_t i = 0; i < repeats && stream.size() < (1u << 20) + (64u << 10); ++i)
    stream.insert(stream.end(), rest.begin(), rest.end());
  if (fuzzsupport::headLength(stream) == MyHttpClientParser::kMaxReplyHead) replyHeadCap.at();
  cut(stream);

  // The helpers on the raw bytes.
  const size_t end = MyHttpClientParser::findHeaderLength(rest);
  check(end <= rest.size());
  auto headers = MyHttpClientParser::getHeaders(rest.first(end));
  (void)MyHttpClientParser::getContentLength(headers);
  (void)MyHttpClientParser::getContentType(headers);
  if (auto status = MyHttpClientParser::getStatusLine(rest)) check(status->size() == 3);
  return 0;
}
